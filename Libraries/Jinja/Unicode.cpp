/*
 * Walks UTF-8 text one code point at a time with utf8proc and builds splitting, counting, case
 * mapping and white space tests on that walk. A single visitor loop does the decoding and hands
 * over the code point with its raw bytes, or -1 for a byte that does not decode, so malformed text
 * is carried along rather than rejected. No state outlives a call.
 */
#include "Libraries/Jinja/Unicode.hpp"

#include <utf8proc.h>

namespace jinja {

namespace {

template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t codePoint = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &codePoint);
        if (length <= 0) {
            // Invalid bytes travel through unchanged, one at a time.
            visit(-1, std::string_view(reinterpret_cast<const char*>(bytes), 1));
            length = 1;
        } else {
            visit(codePoint, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
        }
        bytes += length;
        remaining -= length;
    }
}

// Four bytes is the longest UTF-8 sequence. The encoder does not reject surrogates, so callers
// with unchecked numbers must filter them first.
void appendCodePoint(std::string& out, utf8proc_int32_t codePoint) {
    utf8proc_uint8_t buffer[4];
    auto length = utf8proc_encode_char(codePoint, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

template <typename Map>
std::string mapped(std::string_view text, Map map) {
    std::string out;
    // Only a starting capacity: a mapped character can take more or fewer bytes than its source.
    out.reserve(text.size());
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, std::string_view raw) {
        if (codePoint < 0) out.append(raw);
        else appendCodePoint(out, map(codePoint));
    });
    return out;
}

bool isLetter(utf8proc_int32_t codePoint) {
    auto category = utf8proc_category(codePoint);
    // Relies on utf8proc numbering its letter categories consecutively, from upper case (LU) to
    // other letters (LO).
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

}  // namespace

std::vector<std::string> codePoints(std::string_view text) {
    std::vector<std::string> out;
    forEachCodePoint(text, [&](utf8proc_int32_t, std::string_view raw) { out.emplace_back(raw); });
    return out;
}

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    forEachCodePoint(text, [&](utf8proc_int32_t, std::string_view) { ++count; });
    return count;
}

std::string upperCased(std::string_view text) { return mapped(text, utf8proc_toupper); }
std::string lowerCased(std::string_view text) { return mapped(text, utf8proc_tolower); }

std::string titleCased(std::string_view text) {
    bool previousIsLetter = false;
    return mapped(text, [&](utf8proc_int32_t codePoint) {
        utf8proc_int32_t result = previousIsLetter ? utf8proc_tolower(codePoint) : utf8proc_totitle(codePoint);
        // Records the source character after its case is chosen, so it affects only the next one:
        // "don't" becomes "Don'T", since the apostrophe is no letter.
        previousIsLetter = isLetter(codePoint);
        return result;
    });
}

// Expects one character. Empty text gives false, because nothing is visited.
bool isPythonWhitespace(std::string_view character) {
    if (character.size() == 1) {
        char c = character[0];
        return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
    }
    bool result = false;
    forEachCodePoint(character, [&](utf8proc_int32_t codePoint, std::string_view) {
        if (codePoint < 0) return;
        auto category = utf8proc_category(codePoint);
        // U+0085 is named separately because its category is control, not separator.
        result = codePoint == 0x85 || category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
                 category == UTF8PROC_CATEGORY_ZP;
    });
    return result;
}

std::string codePointText(std::uint32_t codePoint) {
    std::string out;
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return out;
    appendCodePoint(out, static_cast<utf8proc_int32_t>(codePoint));
    return out;
}

}  // namespace jinja
