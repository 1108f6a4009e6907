#pragma once

// The appearance vocabulary of the application: interface skins, font sizes, colour modes, text
// styles and font variants, with their persisted raw values and display names.

#include "PLOVENPalette/PLOVENColorScheme.hpp"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace ploven {

// The names and raw values below as texts for views.
inline QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

enum class PLOVENInterfaceSkin { standard, techDark, techLight };
inline constexpr std::array allInterfaceSkins{PLOVENInterfaceSkin::standard, PLOVENInterfaceSkin::techDark,
                                              PLOVENInterfaceSkin::techLight};
std::string_view rawValue(PLOVENInterfaceSkin skin);
std::optional<PLOVENInterfaceSkin> interfaceSkinFromRawValue(std::string_view raw);
std::string_view displayName(PLOVENInterfaceSkin skin);
// The scheme a skin is always drawn in: dark for tech-dark, light for the others.
PLOVENColorScheme fixedColorScheme(PLOVENInterfaceSkin skin);

enum class PLOVENFontSize { small, standard, large, extraLarge };
inline constexpr std::array allFontSizes{PLOVENFontSize::small, PLOVENFontSize::standard, PLOVENFontSize::large,
                                         PLOVENFontSize::extraLarge};
std::string_view rawValue(PLOVENFontSize size);
std::optional<PLOVENFontSize> fontSizeFromRawValue(std::string_view raw);
std::string_view displayName(PLOVENFontSize size);
// Multiplies every point size the typography makes.
double scaleFactor(PLOVENFontSize size);

// Which appearance a window is forced into; `system` forces none.
enum class PLOVENColorMode { system, light, dark };
inline constexpr std::array allColorModes{PLOVENColorMode::system, PLOVENColorMode::light, PLOVENColorMode::dark};
std::string_view rawValue(PLOVENColorMode mode);
std::optional<PLOVENColorMode> colorModeFromRawValue(std::string_view raw);
// The mode the themed root forces for a skin: dark for tech-dark, light otherwise.
PLOVENColorMode forcedColorMode(PLOVENInterfaceSkin skin);

enum class PLOVENTextStyle {
    largeTitle, title, title2, title3, headline, subheadline, body, callout, footnote, caption, caption2
};
inline constexpr std::array allTextStyles{
    PLOVENTextStyle::largeTitle, PLOVENTextStyle::title,       PLOVENTextStyle::title2, PLOVENTextStyle::title3,
    PLOVENTextStyle::headline,   PLOVENTextStyle::subheadline, PLOVENTextStyle::body,   PLOVENTextStyle::callout,
    PLOVENTextStyle::footnote,   PLOVENTextStyle::caption,     PLOVENTextStyle::caption2};
// The case's own name ("largeTitle", "caption2"): how views name a style.
std::string_view name(PLOVENTextStyle style);
std::optional<PLOVENTextStyle> textStyleFromName(std::string_view name);

// `proportional` is ordinary text, `monospaced` a fixed-pitch face, `monospacedDigits` the same face
// with digits of equal width.
enum class PLOVENFontVariant { proportional, monospaced, monospacedDigits };
std::string_view name(PLOVENFontVariant variant);
std::optional<PLOVENFontVariant> fontVariantFromName(std::string_view name);

}  // namespace ploven
