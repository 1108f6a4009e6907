#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <algorithm>
#include <utility>

namespace ploven {

namespace {

template <typename Value, std::size_t count>
using NameTable = std::array<std::pair<Value, std::string_view>, count>;

template <typename Value, std::size_t count>
std::string_view lookUp(const NameTable<Value, count>& table, Value value) {
    const auto* entry = std::find_if(table.begin(), table.end(), [&](const auto& item) { return item.first == value; });
    return entry != table.end() ? entry->second : std::string_view();
}

// Exact, case-sensitive match: a display name or an upper-cased raw value is no value.
template <typename Value, std::size_t count>
std::optional<Value> reverseLookUp(const NameTable<Value, count>& table, std::string_view text) {
    const auto* entry = std::find_if(table.begin(), table.end(), [&](const auto& item) { return item.second == text; });
    return entry != table.end() ? std::optional<Value>(entry->first) : std::nullopt;
}

constexpr NameTable<PLOVENInterfaceSkin, 3> skinRawValues{{
    {PLOVENInterfaceSkin::standard, "standard"},
    {PLOVENInterfaceSkin::techDark, "tech-dark"},
    {PLOVENInterfaceSkin::techLight, "tech-light"},
}};
constexpr NameTable<PLOVENInterfaceSkin, 3> skinDisplayNames{{
    {PLOVENInterfaceSkin::standard, "Standard"},
    {PLOVENInterfaceSkin::techDark, "Tech-Dark"},
    {PLOVENInterfaceSkin::techLight, "Tech-Light"},
}};
constexpr NameTable<PLOVENFontSize, 4> fontSizeRawValues{{
    {PLOVENFontSize::small, "small"},
    {PLOVENFontSize::standard, "standard"},
    {PLOVENFontSize::large, "large"},
    {PLOVENFontSize::extraLarge, "extra-large"},
}};
constexpr NameTable<PLOVENFontSize, 4> fontSizeDisplayNames{{
    {PLOVENFontSize::small, "Small"},
    {PLOVENFontSize::standard, "Standard"},
    {PLOVENFontSize::large, "Large"},
    {PLOVENFontSize::extraLarge, "Extra Large"},
}};
constexpr NameTable<PLOVENColorMode, 3> colorModeRawValues{{
    {PLOVENColorMode::system, "System"},
    {PLOVENColorMode::light, "Light"},
    {PLOVENColorMode::dark, "Dark"},
}};
constexpr NameTable<PLOVENTextStyle, 11> textStyleNames{{
    {PLOVENTextStyle::largeTitle, "largeTitle"},
    {PLOVENTextStyle::title, "title"},
    {PLOVENTextStyle::title2, "title2"},
    {PLOVENTextStyle::title3, "title3"},
    {PLOVENTextStyle::headline, "headline"},
    {PLOVENTextStyle::subheadline, "subheadline"},
    {PLOVENTextStyle::body, "body"},
    {PLOVENTextStyle::callout, "callout"},
    {PLOVENTextStyle::footnote, "footnote"},
    {PLOVENTextStyle::caption, "caption"},
    {PLOVENTextStyle::caption2, "caption2"},
}};
constexpr NameTable<PLOVENFontVariant, 3> fontVariantNames{{
    {PLOVENFontVariant::proportional, "proportional"},
    {PLOVENFontVariant::monospaced, "monospaced"},
    {PLOVENFontVariant::monospacedDigits, "monospacedDigits"},
}};

}  // namespace

std::string_view rawValue(PLOVENInterfaceSkin skin) { return lookUp(skinRawValues, skin); }
std::optional<PLOVENInterfaceSkin> interfaceSkinFromRawValue(std::string_view raw) {
    return reverseLookUp(skinRawValues, raw);
}
std::string_view displayName(PLOVENInterfaceSkin skin) { return lookUp(skinDisplayNames, skin); }
PLOVENColorScheme fixedColorScheme(PLOVENInterfaceSkin skin) {
    return skin == PLOVENInterfaceSkin::techDark ? PLOVENColorScheme::dark : PLOVENColorScheme::light;
}

std::string_view rawValue(PLOVENFontSize size) { return lookUp(fontSizeRawValues, size); }
std::optional<PLOVENFontSize> fontSizeFromRawValue(std::string_view raw) { return reverseLookUp(fontSizeRawValues, raw); }
std::string_view displayName(PLOVENFontSize size) { return lookUp(fontSizeDisplayNames, size); }
double scaleFactor(PLOVENFontSize size) {
    switch (size) {
        case PLOVENFontSize::small: return 0.9;
        case PLOVENFontSize::standard: return 1.0;
        case PLOVENFontSize::large: return 1.15;
        case PLOVENFontSize::extraLarge: return 1.3;
    }
    return 1.0;
}

std::string_view rawValue(PLOVENColorMode mode) { return lookUp(colorModeRawValues, mode); }
std::optional<PLOVENColorMode> colorModeFromRawValue(std::string_view raw) {
    return reverseLookUp(colorModeRawValues, raw);
}
PLOVENColorMode forcedColorMode(PLOVENInterfaceSkin skin) {
    return skin == PLOVENInterfaceSkin::techDark ? PLOVENColorMode::dark : PLOVENColorMode::light;
}

std::string_view name(PLOVENTextStyle style) { return lookUp(textStyleNames, style); }
std::optional<PLOVENTextStyle> textStyleFromName(std::string_view text) { return reverseLookUp(textStyleNames, text); }

std::string_view name(PLOVENFontVariant variant) { return lookUp(fontVariantNames, variant); }
std::optional<PLOVENFontVariant> fontVariantFromName(std::string_view text) {
    return reverseLookUp(fontVariantNames, text);
}

}  // namespace ploven
