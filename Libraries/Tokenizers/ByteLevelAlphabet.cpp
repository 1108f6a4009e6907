/*
 * Translates between raw bytes and the visible characters that stand for them, through two tables
 * that are filled once and then only read. The constructor fills both directions in one pass;
 * encode uses the byte-to-character table, and decode uses the other one to undo it.
 */
#include "Libraries/Tokenizers/ByteLevelAlphabet.hpp"

#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

const ByteLevelAlphabet& ByteLevelAlphabet::shared() {
    static const ByteLevelAlphabet alphabet;
    return alphabet;
}

ByteLevelAlphabet::ByteLevelAlphabet() {
    bytes_.fill(-1);
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
        bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        // Bytes without a visible form take code points from 256 up in byte order: byte 0 gives
        // 256 and space (32) gives 288. There are 68 of them, so the last is 323, which is why
        // bytes_ has 324 entries.
        char32_t c = printable ? static_cast<char32_t>(b) : next++;
        std::string text = appendCodePoint({}, c);
        auto& standIn = characters_[static_cast<std::size_t>(b)];
        standIn.length = static_cast<unsigned char>(text.size());
        standIn.bytes[0] = text[0];
        standIn.bytes[1] = text.size() > 1 ? text[1] : '\0';
        bytes_[c] = static_cast<short>(b);
    }
}

char* ByteLevelAlphabet::encode(std::string_view bytes, char* out) const {
    for (char b : bytes) {
        const StandIn& standIn = characters_[static_cast<unsigned char>(b)];
        out[0] = standIn.bytes[0];
        // Written even when the length is 1; the next character then overwrites it, so `out` needs
        // two bytes of room per input byte.
        out[1] = standIn.bytes[1];
        out += standIn.length;
    }
    return out;
}

void ByteLevelAlphabet::decode(std::string_view token, std::string& out) const {
    std::size_t at = 0;
    while (at < token.size()) {
        auto lead = static_cast<unsigned char>(token[at]);
        if (lead < 0x80) {
            short b = bytes_[lead];
            if (b >= 0) out += static_cast<char>(b);
            else out += static_cast<char>(lead);
            ++at;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF && at + 1 < token.size()) {
            // C4 A0 gives (4 << 6) | 0x20 = 288, which maps back to the space byte.
            char32_t c = (static_cast<char32_t>(lead & 0x1F) << 6) | (static_cast<unsigned char>(token[at + 1]) & 0x3F);
            if (c < bytes_.size() && bytes_[c] >= 0) {
                out += static_cast<char>(bytes_[c]);
                at += 2;
                continue;
            }
        }
        std::size_t length = std::min(sequenceLength(lead), token.size() - at);
        out.append(token.substr(at, length));
        at += length;
    }
}

}  // namespace tokenizers
