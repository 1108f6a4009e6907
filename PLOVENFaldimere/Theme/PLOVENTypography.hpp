#pragma once

// Turns a text style into a font at the user's font size, in the skin's typeface. An immutable value:
// views call `typography.font("headline")`, `typography.font("caption2", Font.Bold)` or
// `typography.font("body", -1, "monospaced")`.
//
// Sizes are in points, which are device-independent pixels (1/96 inch) here. The base size and weight
// of each style are this application's own table; proportional text uses "Avenir Next" where the
// skin asks for the space-era typeface and it is installed, else the desktop's sans-serif face
// (Noto Sans, then DejaVu Sans, then the system font).

#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <optional>

namespace ploven {

class PLOVENTypography {
    Q_GADGET
    QML_VALUE_TYPE(plovenTypography)
    QML_UNCREATABLE("A typography is made by the themed root.")
    Q_PROPERTY(double scale READ scale CONSTANT)
    Q_PROPERTY(bool usesSpaceEraProportionalTypography MEMBER usesSpaceEraProportionalTypography CONSTANT)

public:
    static constexpr const char* spaceEraFamily = "Avenir Next";

    // The style's unscaled size in points and its own weight.
    static double preferredPointSize(PLOVENTextStyle style);
    static QFont::Weight defaultWeight(PLOVENTextStyle style);
    // True for both tech skins under either scheme; for the standard skin exactly under the light one.
    static bool shouldUseSpaceEraProportionalTypography(PLOVENInterfaceSkin skin, PLOVENColorScheme colorScheme);
    // The typography of a skin at a font size, the space-era flag taken for the skin's fixed scheme.
    static PLOVENTypography forSkin(PLOVENInterfaceSkin skin, PLOVENFontSize size);

    double scale() const { return scaleFactor(size); }
    // The style's size at this font size.
    double pointSize(PLOVENTextStyle style) const { return preferredPointSize(style) * scale(); }
    // The family proportional text is set in: the space-era family when the flag is set and it is
    // installed, else the desktop's face. Needs a QGuiApplication.
    QString proportionalFamily() const;

    // `weight` none keeps the style's own weight. `monospacedDigits` keeps the face: the faces used here
    // draw digits of equal width already.
    QFont font(PLOVENTextStyle style, std::optional<QFont::Weight> weight = std::nullopt,
               PLOVENFontVariant variant = PLOVENFontVariant::proportional) const;

    // For views: the style and variant by name (an unknown name is the body style, proportional), the
    // weight as a Font.Weight value or -1 for none.
    Q_INVOKABLE QFont font(const QString& style, int weight = -1,
                           const QString& variant = QStringLiteral("proportional")) const;
    Q_INVOKABLE double pointSize(const QString& style) const;

    PLOVENFontSize size = PLOVENFontSize::standard;
    PLOVENInterfaceSkin skin = PLOVENInterfaceSkin::standard;
    bool usesSpaceEraProportionalTypography = false;

    friend bool operator==(const PLOVENTypography&, const PLOVENTypography&) = default;
};

}  // namespace ploven
