#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizers {

// Byte length of the UTF-8 sequence starting with `lead`, 1 for bytes that cannot start one.
std::size_t sequenceLength(unsigned char lead);

// Decodes the code point at `at` into `codePoint` and returns its byte length; an invalid byte
// is one byte long and decodes to `invalidCodePoint`.
constexpr char32_t invalidCodePoint = 0xFFFFFFFF;
std::size_t nextMultiByteCodePoint(std::string_view text, std::size_t at, char32_t& codePoint);
inline std::size_t nextCodePoint(std::string_view text, std::size_t at, char32_t& codePoint) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
        codePoint = static_cast<unsigned char>(text[at]);
        return 1;
    }
    return nextMultiByteCodePoint(text, at, codePoint);
}

// Splits valid UTF-8 into code points (as byte views); invalid bytes become one-byte views.
std::vector<std::string_view> splitCodePoints(std::string_view text);

bool isValidUTF8(std::string_view bytes);

// Replaces each maximal invalid subpart with U+FFFD, as decoders of the web platform do.
std::string lossyUTF8(std::string_view bytes);

// Length of the longest prefix of `bytes` that does not end inside an incomplete but so far
// valid multi-byte sequence. Bytes that can never become valid are not held back.
std::size_t completePrefixLength(std::string_view bytes);

std::string appendCodePoint(std::string text, char32_t codePoint);

}  // namespace tokenizers
