#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jinja {

// Python indexes text by code point; these helpers do the same on UTF-8.
std::vector<std::string> codePoints(std::string_view text);
std::size_t codePointCount(std::string_view text);
std::string upperCased(std::string_view text);
std::string lowerCased(std::string_view text);
// Python's str.title(): upper case after a non-letter, lower case after a letter.
std::string titleCased(std::string_view text);
bool isPythonWhitespace(std::string_view character);
// The UTF-8 text of one code point (surrogates and values past U+10FFFF give nothing).
std::string codePointText(std::uint32_t codePoint);

}  // namespace jinja
