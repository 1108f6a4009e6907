/*
 * Chooses font families, sizes and weights for text styles. The family lookups are cached in
 * function-local statics, while size and weight are computed on each call from the style table and
 * the scale of the chosen font size. The overloads that take names translate them to enum values
 * and hand over to the typed ones, which keeps the rules in one place.
 */
#include "PLOVENFaldimere/Theme/PLOVENTypography.hpp"

#include <QFontDatabase>
#include <QStringList>

namespace ploven {

namespace {

// The first installed of `candidates`, else `fallback`'s family. Looked up once per process.
QString firstInstalledFamily(const QStringList& candidates, QFontDatabase::SystemFont fallback) {
    const QStringList families = QFontDatabase::families();
    for (const QString& candidate : candidates) {
        if (families.contains(candidate)) {
            return candidate;
        }
    }
    return QFontDatabase::systemFont(fallback).family();
}

const QString& desktopSansFamily() {
    // Initialised on the first call and kept until the process ends, so a font installed later is
    // not picked up. The same holds for the two lookups below.
    static const QString family =
        firstInstalledFamily({QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")}, QFontDatabase::GeneralFont);
    return family;
}

const QString& desktopMonospacedFamily() {
    static const QString family = firstInstalledFamily(
        {QStringLiteral("Noto Sans Mono"), QStringLiteral("DejaVu Sans Mono")}, QFontDatabase::FixedFont);
    return family;
}

bool spaceEraFamilyInstalled() {
    static const bool installed = QFontDatabase::families().contains(QLatin1String(PLOVENTypography::spaceEraFamily));
    return installed;
}

// Font point sizes are typographic points (1/72 inch); the sizes here are device-independent pixels.
constexpr double typographicPointsPerPixel = 72.0 / 96.0;

}  // namespace

double PLOVENTypography::preferredPointSize(PLOVENTextStyle style) {
    switch (style) {
        case PLOVENTextStyle::largeTitle: return 28;
        case PLOVENTextStyle::title: return 23;
        case PLOVENTextStyle::title2: return 19;
        case PLOVENTextStyle::title3: return 16;
        case PLOVENTextStyle::headline: return 14;
        case PLOVENTextStyle::subheadline: return 12;
        case PLOVENTextStyle::body: return 14;
        case PLOVENTextStyle::callout: return 13;
        case PLOVENTextStyle::footnote: return 12;
        case PLOVENTextStyle::caption: return 12;
        case PLOVENTextStyle::caption2: return 11;
    }
    // Reached only by a value outside the listed styles, which gets the same size as body.
    return 14;
}

QFont::Weight PLOVENTypography::defaultWeight(PLOVENTextStyle style) {
    return style == PLOVENTextStyle::headline ? QFont::DemiBold : QFont::Normal;
}

bool PLOVENTypography::shouldUseSpaceEraProportionalTypography(PLOVENInterfaceSkin skin, PLOVENColorScheme colorScheme) {
    return skin != PLOVENInterfaceSkin::standard || colorScheme == PLOVENColorScheme::light;
}

PLOVENTypography PLOVENTypography::forSkin(PLOVENInterfaceSkin skin, PLOVENFontSize size) {
    return {.size = size,
            .skin = skin,
            .usesSpaceEraProportionalTypography =
                shouldUseSpaceEraProportionalTypography(skin, fixedColorScheme(skin))};
}

QString PLOVENTypography::proportionalFamily() const {
    if (usesSpaceEraProportionalTypography && spaceEraFamilyInstalled()) {
        return QLatin1String(spaceEraFamily);
    }
    return desktopSansFamily();
}

QFont PLOVENTypography::font(PLOVENTextStyle style, std::optional<QFont::Weight> weight,
                             PLOVENFontVariant variant) const {
    // Only the monospaced variant leaves the skin's typeface; any other variant takes the
    // proportional family.
    QFont font(variant == PLOVENFontVariant::monospaced ? desktopMonospacedFamily() : proportionalFamily());
    if (variant == PLOVENFontVariant::monospaced) {
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    // QFont counts in 1/72 inch, so the pixel-based size is converted: body at scale 1 is 14
    // pixels, which gives 14 * 0.75 = 10.5 points. Without the factor the text would come out a
    // third too large.
    font.setPointSizeF(pointSize(style) * typographicPointsPerPixel);
    font.setWeight(weight.value_or(defaultWeight(style)));
    return font;
}

QFont PLOVENTypography::font(const QString& style, int weight, const QString& variant) const {
    const auto textStyle = textStyleFromName(style.toStdString()).value_or(PLOVENTextStyle::body);
    const auto fontVariant = fontVariantFromName(variant.toStdString()).value_or(PLOVENFontVariant::proportional);
    // Any negative weight means none, not just -1, and lets the style's own weight apply. Other
    // numbers are cast as they are, without a range check.
    const std::optional<QFont::Weight> fontWeight =
        weight < 0 ? std::nullopt : std::optional(static_cast<QFont::Weight>(weight));
    return font(textStyle, fontWeight, fontVariant);
}

double PLOVENTypography::pointSize(const QString& style) const {
    return pointSize(textStyleFromName(style.toStdString()).value_or(PLOVENTextStyle::body));
}

}  // namespace ploven
