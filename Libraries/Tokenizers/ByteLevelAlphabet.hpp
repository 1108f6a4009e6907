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

    // Appends the stand-in characters of `bytes` to `out`.
    void encode(std::string_view bytes, std::string& out) const;
    // Appends the bytes a token stands for; characters outside the alphabet keep their own bytes.
    void decode(std::string_view token, std::string& out) const;

private:
    ByteLevelAlphabet();
    std::array<std::string, 256> characters_;
    // Byte of each stand-in code point below 324, or -1.
    std::array<short, 324> bytes_;
};

}  // namespace tokenizers
