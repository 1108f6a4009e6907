/*
 * Checks, decodes, splits, repairs and encodes UTF-8, one sequence at a time. validSequence
 * decides which bytes are well formed, and decoding, validation, repair and the search for a cut
 * all rest on its two results, the length and the unfinished prefix. When the length is 0 each
 * caller picks its own step: decoding moves on one byte, while repair and the cut skip the whole
 * prefix. No state is kept between calls, and a position passed in must lie inside the text.
 */
#include "Libraries/Tokenizers/Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tokenizers {

namespace {

// Length of the valid sequence at `at` (0 when invalid), and in `prefix` how many bytes form a
// valid but unfinished start of one.
std::size_t validSequence(std::string_view bytes, std::size_t at, std::size_t& prefix) {
    auto b0 = static_cast<unsigned char>(bytes[at]);
    prefix = 0;
    if (b0 < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only spell values below 0x80 in two bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // The narrowed bounds apply to the second byte only: E0 and F0 would otherwise allow
        // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    std::size_t i = 1;
    for (; i < length; ++i) {
        // The text ends too early: E2 82 at the end leaves prefix 2.
        if (at + i >= bytes.size()) {
            prefix = i;
            return 0;
        }
        auto b = static_cast<unsigned char>(bytes[at + i]);
        if (b < low || b > high) break;
        low = 0x80;
        high = 0xBF;
    }
    if (i == length) return length;
    // E2 82 41 gives prefix 2, but E0 80 gives 1, because 80 is already below the bound for E0.
    prefix = i;  // the maximal subpart, followed by a byte that breaks it
    return 0;
}

}  // namespace

std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // F5 to FF also get here, hence the upper check.
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

std::size_t nextMultiByteCodePoint(std::string_view text, std::size_t at, char32_t& codePoint) {
    auto b0 = static_cast<unsigned char>(text[at]);
    std::size_t prefix = 0;
    std::size_t length = validSequence(text, at, prefix);
    if (length == 0) {
        codePoint = invalidCodePoint;
        // One byte even when the prefix is longer, so every byte of a broken sequence is reported
        // separately.
        return 1;
    }
    // Indexed by length. The entry for length 1 is 0, so ASCII has to be handled before this call,
    // as nextCodePoint does. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
    static constexpr unsigned char leadMasks[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t c = b0 & leadMasks[length];
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    codePoint = c;
    return length;
}

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> splitCodePoints(std::string_view text) {
    std::vector<std::string_view> out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t ignored = 0;
        std::size_t length = nextCodePoint(text, at, ignored);
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

bool isValidUTF8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Eight ASCII bytes at a time: most text is mostly ASCII.
        if (at + 8 <= bytes.size()) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes.data() + at, 8);
            // The mask tests the top bit of each byte, so byte order does not matter.
            if ((chunk & 0x8080808080808080ull) == 0) {
                at += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t prefix = 0;
        std::size_t length = validSequence(bytes, at, prefix);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string lossyUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t prefix = 0;
        std::size_t length = validSequence(bytes, at, prefix);
        if (length > 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out += "\xEF\xBF\xBD";
            // E2 82 41 becomes one U+FFFD and then "A".
            at += prefix > 0 ? prefix : 1;
        }
    }
    return out;
}

std::size_t completePrefixLength(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t prefix = 0;
        std::size_t length = validSequence(bytes, at, prefix);
        if (length > 0) {
            at += length;
            continue;
        }
        // Only a prefix touching the end can still be completed: "a" followed by E2 82 returns 1.
        // Elsewhere a later byte has already broken it.
        if (prefix > 0 && at + prefix == bytes.size()) return at;
        at += prefix > 0 ? prefix : 1;
    }
    return bytes.size();
}

std::string appendCodePoint(std::string text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // 0x20AC becomes E2 82 AC.
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

}  // namespace tokenizers
