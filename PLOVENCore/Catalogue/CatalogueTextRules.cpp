/*
 * Tests catalogue strings one byte at a time against fixed ASCII ranges.
 */
#include "PLOVENCore/Catalogue/CatalogueTextRules.hpp"

#include <algorithm>

namespace ploven::catalogueText {

namespace {

bool isASCIIHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isHexadecimal(std::string_view text, std::size_t length) {
    // Empty text with length 0 passes, as `all_of` holds for an empty range.
    return text.size() == length && std::all_of(text.begin(), text.end(), isASCIIHexDigit);
}

bool mentionsNonCommercial(std::string_view text) {
    constexpr std::string_view needle = "non-commercial";
    const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                [](char a, char b) { return asciiLower(a) == b; });
    return it != text.end();
}

bool isSafePathComponent(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where `char` is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace ploven::catalogueText
