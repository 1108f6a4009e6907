#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tokenizers {

// The byte-level alphabet of GPT-2 style tokenizers: every byte has a printable stand-in character,
// so that vocabularies hold only visible text.
class ByteLevelAlphabet {
public:
    static const ByteLevelAlphabet& shared();

    // Writes the stand-in characters of `bytes` at `out`, which has room for two bytes per byte,
    // and returns the end of what it wrote.
    char* encode(std::string_view bytes, char* out) const;
    // Appends the bytes a token stands for; characters outside the alphabet keep their own bytes.
    void decode(std::string_view token, std::string& out) const;

private:
    ByteLevelAlphabet();
    // UTF-8 of each byte's stand-in: every stand-in is below U+0800, so at most two bytes.
    struct StandIn {
        char bytes[2];
        unsigned char length;
    };
    std::array<StandIn, 256> characters_;
    // Byte of each stand-in code point below 324, or -1.
    std::array<short, 324> bytes_;
};

}  // namespace tokenizers
