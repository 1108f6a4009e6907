#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ploven {

// Standard Base64: groups of four, padding only at the end, nothing outside the alphabet (no white
// space, no line breaks); no value for anything else.
std::optional<std::vector<std::uint8_t>> decodeStrictBase64(std::string_view text);

}  // namespace ploven
