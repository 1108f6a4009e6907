#pragma once

// Unicode text rules shared by every record: lengths in extended grapheme clusters, equality by
// canonical equivalence, case folding that does not depend on the user's locale.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

bool isValidUTF8(std::string_view text);

// Unicode scalars of valid UTF-8 text; no value for anything else.
std::optional<std::u32string> unicodeScalars(std::string_view text);
std::string utf8FromScalars(std::u32string_view scalars);

// Extended grapheme clusters ("characters").
std::size_t characterCount(std::string_view text);
// The first `count` characters of the text.
std::string characterPrefix(std::string_view text, std::size_t count);
// Byte offsets where the characters end, in order; the last is the text's size.
std::vector<std::size_t> characterEnds(std::string_view text);

bool canonicallyEquivalent(std::string_view a, std::string_view b);
std::string canonicalDecomposition(std::string_view text);
// Locale-independent default case folding.
std::string caseFolded(std::string_view text);
// Lower case under the root locale, as file extensions and media types are compared.
std::string lowercased(std::string_view text);

// White space and line breaks: general category Zs, the tab, U+000A to U+000D, U+0085, U+2028
// and U+2029.
bool isWhitespaceOrNewline(char32_t scalar);
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);
bool isBlank(std::string_view text);

// "1 file", "2 files": a count in decimal and the English noun that agrees with it.
std::string countedNoun(long long count, std::string_view singular, std::string_view plural);

}  // namespace ploven
