/*
 * Copies text to bytes and back one for one, with no check of the encoding, and spells bytes as
 * hexadecimal.
 */
#include "PLOVENCore/Foundation/ByteBuffer.hpp"

namespace ploven {

Bytes bytesFromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string textFromBytes(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string lowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // 0xAF gives digits 10 and 15, so "af".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace ploven
