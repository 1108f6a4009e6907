#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// Raw bytes, owned.
using Bytes = std::vector<std::uint8_t>;

Bytes bytesFromText(std::string_view text);
std::string textFromBytes(std::span<const std::uint8_t> bytes);
// Two lower-case hexadecimal digits per byte, most significant nibble first.
std::string lowerHex(std::span<const std::uint8_t> bytes);

}  // namespace ploven
