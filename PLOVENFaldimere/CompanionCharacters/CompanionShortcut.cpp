/*
 * Validates a shortcut, names it for display, translates its modifiers and converts it to and from
 * JSON. Parsing checks kinds and number ranges only, so a shortcut read from text can still fail
 * isValid(), for example with no modifier at all.
 */
#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <QChar>

namespace ploven {

namespace {

constexpr std::uint32_t escapeKeyCode = 53;
// The upper end of the range of codes that isValid() refuses, both ends included. F17, with code
// 64, lies just above it.
constexpr std::uint32_t functionKeyCode = 63;

bool hasControlOrFormatCharacter(std::string_view text) {
    const auto scalars = unicodeScalars(text);
    // Text that yields no scalars counts as unacceptable.
    if (!scalars) return true;
    for (const char32_t scalar : *scalars) {
        const QChar::Category category = QChar::category(static_cast<char32_t>(scalar));
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

std::optional<std::uint32_t> unsigned32(const Json& value) {
    // Fractional number types are refused here, so 8.0 is no key code.
    if (!value.is_number_integer()) return std::nullopt;
    // Large unsigned values are compared before any signed conversion, which could turn them
    // negative. 4294967296 is refused and does not wrap to 0, the code of 'a'.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > INT64_C(0xffffffff)) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

}  // namespace

bool CompanionShortcut::isValid() const {
    if (keyCode > 127) return false;
    if (keyCode >= escapeKeyCode && keyCode <= functionKeyCode) return false;
    if (modifiers >= 16) return false;
    // Shift alone is not enough: 8 & 7 is 0, while Control with Option, 6, passes.
    if ((modifiers & (command | option | control)) == 0) return false;
    if (keyLabel.empty()) return false;
    // The encoding is tested first, so characters are counted only in well-formed text.
    if (!isValidUTF8(keyLabel) || characterCount(keyLabel) > 20) return false;
    return !hasControlOrFormatCharacter(keyLabel);
}

std::string CompanionShortcut::displayName() const {
    std::string name;
    // The order of these tests fixes the order of the names, whatever the bit values: modifiers 10
    // with "C" give "Alt+Shift+C".
    if (modifiers & control) name += "Ctrl+";
    if (modifiers & option) name += "Alt+";
    if (modifiers & shift) name += "Shift+";
    if (modifiers & command) name += "Super+";
    return name + keyLabel;
}

std::uint32_t CompanionShortcut::carbonModifiers() const {
    std::uint32_t masks = 0;
    // Each bit is translated by itself, as the two numberings share no order. Control with Option,
    // 6, becomes 4096 + 2048 = 6144, equal to `sessionCarbonModifiers`.
    if (modifiers & command) masks |= 256;
    if (modifiers & option) masks |= 2048;
    if (modifiers & control) masks |= 4096;
    if (modifiers & shift) masks |= 512;
    return masks;
}

std::string CompanionShortcut::jsonText() const {
    Json json = Json::object();
    json["keyCode"] = keyCode;
    json["modifiers"] = modifiers;
    json["keyLabel"] = keyLabel;
    return plainText(json);
}

std::optional<CompanionShortcut> CompanionShortcut::fromJSONText(std::string_view text) {
    Json json;
    try {
        json = parseJSON(text);
    } catch (const std::exception&) {
        // Malformed text is an ordinary outcome for callers, so the parser's exception ends here.
        return std::nullopt;
    }
    if (!json.is_object()) return std::nullopt;
    const auto keyCode = json.find("keyCode");
    const auto modifiers = json.find("modifiers");
    const auto label = json.find("keyLabel");
    // The presence tests come first, because an end iterator must not be dereferenced.
    if (keyCode == json.end() || modifiers == json.end() || label == json.end() || !label->is_string()) {
        return std::nullopt;
    }
    const auto code = unsigned32(*keyCode);
    const auto bits = unsigned32(*modifiers);
    if (!code || !bits) return std::nullopt;
    return CompanionShortcut{*code, *bits, label->get<std::string>()};
}

}  // namespace ploven
