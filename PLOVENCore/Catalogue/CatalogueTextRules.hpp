#pragma once

// Text tests shared by the catalogue's checks.

#include <cstddef>
#include <string_view>

namespace ploven::catalogueText {

// Characters of an approved revision: a full commit hash.
inline constexpr std::size_t revisionLength = 40;

// Exactly `length` characters, each 0-9, a-f or A-F.
bool isHexadecimal(std::string_view text, std::size_t length);

// Whether the text mentions "non-commercial" in any letter case. ASCII case folding only, so the
// answer never depends on the user's locale (a Turkish dotless i cannot make it match).
bool mentionsNonCommercial(std::string_view text);

// One folder name: not empty, not "." or "..", no "/", no NUL or other control character. A
// catalogue id becomes a path component of the models and acknowledgements folders.
bool isSafePathComponent(std::string_view text);

}  // namespace ploven::catalogueText
