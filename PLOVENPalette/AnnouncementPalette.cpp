/*
 * Supplies the three built-in palettes and works out the text colours, fonts and hash of any
 * palette. Each built-in is a constant local to its function, created on the first call and
 * returned by reference from then on; `presets()` copies them into a fixed order. Text colours
 * follow from the colour scheme alone, and a font from the text style, the palette's scale and the
 * installed faces. Equality is generated from the struct's fields while the hash lists them by
 * hand, so the two have to be kept in step.
 */
#include "PLOVENPalette/AnnouncementPalette.hpp"

#include <QFontDatabase>
#include <QHash>

namespace ploven {

namespace {

// QColor takes floats, so the doubles are narrowed here in one place. Channels and opacity run
// from 0 to 1, and leaving out the opacity gives an opaque colour.
QColor rgb(double red, double green, double blue, double opacity = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

// The desktop's light separator, black at 0.1, drawn at 0.55 of its own opacity.
QColor standardBorder() {
    QColor separator = rgb(0, 0, 0, 0.1);
    // 0.1 times 0.55 leaves black at an opacity of about 0.055.
    separator.setAlphaF(separator.alphaF() * 0.55F);
    return separator;
}

}  // namespace

// The desktop's light window, control and text backgrounds, separator, accent and indigo: the values
// the application's standard theme uses under the light scheme.
const AnnouncementPalette& AnnouncementPalette::standard() {
    // Designated initialisers must follow the struct's declaration order, and a field left out
    // would silently take its default.
    static const AnnouncementPalette palette{.skinName = QStringLiteral("Standard"),
                                             .colorScheme = PLOVENColorScheme::light,
                                             .canvas = rgb(0.925, 0.925, 0.925),
                                             .surface = rgb(1, 1, 1),
                                             .raisedSurface = rgb(1, 1, 1),
                                             .border = standardBorder(),
                                             .accent = rgb(0.0, 0.478, 1.0),
                                             .secondaryAccent = rgb(0.345, 0.337, 0.839),
                                             .cornerRadius = 14,
                                             .panelPadding = 20,
                                             .usesSpaceEraTypography = true,
                                             .fontScale = 1.0};
    return palette;
}

// The only built-in for which `isDark()` is true, so it alone gets the light text colours. The
// backgrounds brighten from canvas through surface to raised surface, with red going 0.018, 0.06,
// 0.09; the border is translucent and so takes on some of what lies beneath it.
const AnnouncementPalette& AnnouncementPalette::techDark() {
    static const AnnouncementPalette palette{.skinName = QStringLiteral("Tech-Dark"),
                                             .colorScheme = PLOVENColorScheme::dark,
                                             .canvas = rgb(0.018, 0.014, 0.014),
                                             .surface = rgb(0.06, 0.044, 0.042),
                                             .raisedSurface = rgb(0.09, 0.065, 0.06),
                                             .border = rgb(0.8, 0.73, 0.68, 0.32),
                                             .accent = rgb(1.0, 0.25, 0.025),
                                             .secondaryAccent = rgb(0.78, 0.02, 0.01),
                                             .cornerRadius = 18,
                                             .panelPadding = 22,
                                             .usesSpaceEraTypography = true,
                                             .fontScale = 1.0};
    return palette;
}

// Shares Tech-Dark's metrics, but being a light scheme it gets dark text.
const AnnouncementPalette& AnnouncementPalette::techLight() {
    static const AnnouncementPalette palette{.skinName = QStringLiteral("Tech-Light"),
                                             .colorScheme = PLOVENColorScheme::light,
                                             .canvas = rgb(0.965, 0.937, 0.898),
                                             .surface = rgb(0.98, 0.96, 0.929),
                                             .raisedSurface = rgb(0.993, 0.98, 0.958),
                                             .border = rgb(0.16, 0.1, 0.09, 0.3),
                                             .accent = rgb(0.631, 0.106, 0.133),
                                             .secondaryAccent = rgb(0.851, 0.467, 0.341),
                                             .cornerRadius = 18,
                                             .panelPadding = 22,
                                             .usesSpaceEraTypography = true,
                                             .fontScale = 1.0};
    return palette;
}

QColor AnnouncementPalette::primaryText() const { return isDark() ? rgb(0.96, 0.94, 0.92) : rgb(0.1, 0.1, 0.1); }

// The dark scheme reuses the primary text's colour at 0.62 opacity, while the light one uses pure
// black at 0.55, not the primary's 0.1 grey.
QColor AnnouncementPalette::secondaryText() const { return isDark() ? rgb(0.96, 0.94, 0.92, 0.62) : rgb(0, 0, 0, 0.55); }

double AnnouncementPalette::preferredPointSize(const QString& style) {
    static const QHash<QString, double> sizes{{QStringLiteral("largeTitle"), 28}, {QStringLiteral("title"), 23},
                                              {QStringLiteral("title2"), 19},     {QStringLiteral("title3"), 16},
                                              {QStringLiteral("headline"), 14},   {QStringLiteral("subheadline"), 12},
                                              {QStringLiteral("callout"), 13},    {QStringLiteral("footnote"), 12},
                                              {QStringLiteral("caption"), 12},    {QStringLiteral("caption2"), 11}};
    // "body" has no entry and reaches its 14 through this default, as does any unknown style. That
    // equals the headline's size, so `font` sets the two apart by weight.
    return sizes.value(style, 14);
}

QFont AnnouncementPalette::font(const QString& style, int weight) const {
    // The installed families are read once, on the first call, so a font added later goes
    // unnoticed. Qt's font database needs the GUI application object, which must therefore exist
    // before that call.
    static const bool avenirInstalled = QFontDatabase::families().contains(QStringLiteral("Avenir Next"));
    QFont result = usesSpaceEraTypography && avenirInstalled ? QFont(QStringLiteral("Avenir Next"))
                                                             : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A "title" at a scale of 1.15 comes to 23 * 1.15 = 26.45 points. Qt rejects a size that is
    // not above zero, so the scale must be positive.
    result.setPointSizeF(preferredPointSize(style) * fontScale);
    // An explicit weight wins, even for a headline. With -1 a headline becomes demi-bold and the
    // other styles keep the weight of the chosen face.
    if (weight >= 0) {
        result.setWeight(static_cast<QFont::Weight>(weight));
    } else if (style == QStringLiteral("headline")) {
        result.setWeight(QFont::DemiBold);
    }
    return result;
}

const std::array<AnnouncementPalette, 3>& AnnouncementPalette::presets() {
    // The array holds copies, equal to the named palettes but not the same objects, so compare by
    // value and not by address.
    static const std::array<AnnouncementPalette, 3> palettes{standard(), techDark(), techLight()};
    return palettes;
}

// Equal palettes must hash alike, so this may use only what equality compares. A field added to
// the struct joins the generated equality by itself but has to be added here by hand. Colours go
// in as 16 bits per channel including opacity, so a change of opacity alone alters the hash input.
std::size_t qHash(const AnnouncementPalette& palette, std::size_t seed) {
    return qHashMulti(seed, palette.skinName, static_cast<int>(palette.colorScheme), palette.canvas.rgba64(),
                      palette.surface.rgba64(), palette.raisedSurface.rgba64(), palette.border.rgba64(),
                      palette.accent.rgba64(), palette.secondaryAccent.rgba64(), palette.cornerRadius,
                      palette.panelPadding, palette.usesSpaceEraTypography, palette.fontScale);
}

}  // namespace ploven
