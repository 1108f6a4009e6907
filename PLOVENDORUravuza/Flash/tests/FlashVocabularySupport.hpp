#pragma once

// A synthetic byte-level vocabulary with the shapes of a real one (every single byte, JSON
// punctuation runs, words with a leading space, numbers, escapes, multi-byte UTF-8, control
// tokens, the thinking terminator glued to what follows it), and the plain per-token scan that
// defines which tokens a decoder must allow.

#include "PLOVENDORUravuza/Flash/PLOVENFlashConstrainedDecoder.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ploven::flashvocabulary {

// The byte-level alphabet's scalar for each byte, as UTF-8.
inline std::string byteLevelText(std::string_view bytes) {
    std::array<char32_t, 256> scalarOf{};
    int shifted = 0;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        scalarOf[static_cast<std::size_t>(b)] = printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + shifted++);
    }
    std::string text;
    for (const char c : bytes) {
        const char32_t s = scalarOf[static_cast<unsigned char>(c)];
        if (s < 0x80) {
            text.push_back(static_cast<char>(s));
        } else {
            text.push_back(static_cast<char>(0xC0 | (s >> 6)));
            text.push_back(static_cast<char>(0x80 | (s & 0x3F)));
        }
    }
    return text;
}

// Token strings (in the byte-level alphabet) by id; `eosIDs` carry control strings.
struct SyntheticVocabulary {
    std::vector<std::string> tokens;
    std::set<std::int64_t> eosIDs;

    std::shared_ptr<const PLOVENFlashVocabulary> build(const PLOVENFlashHostEnvironment& environment) const {
        return std::make_shared<const PLOVENFlashVocabulary>(
            static_cast<std::int64_t>(tokens.size()), PLOVENFlashVocabularyModel::byteLevel, eosIDs,
            [this](std::int64_t id) { return std::optional<std::string>(tokens[static_cast<std::size_t>(id)]); },
            environment);
    }
};

inline SyntheticVocabulary syntheticVocabulary(std::size_t size, unsigned seed = 7) {
    SyntheticVocabulary v;
    std::vector<std::string> raw;
    for (int b = 0; b < 256; ++b) raw.emplace_back(1, static_cast<char>(b));
    for (const char* piece :
         {"{\"", "\"}", "\":", "\": \"", "\",", "\", \"", ", \"", "},", "}]", "[{", "[]", "{}", "{ ", " }", "true", "false",
          "null", "tr", "ue", "0.", ".5", "e-", "E+", "12", "123", "-1", "-0", "00", "  ", "    ", "\n", "\n  ", "\r\n",
          "\t", "\\n", "\\\"", "\\u", "\\u00", "\"\n", "}\n", "\"]", "\"],", "]}", "</think>", "</think>{", "</think>\n",
          "</think>\n{\"", "</think>x", "</think>}", "</", "</th", "think", "k>", "name", " name", "\"name\"", "\"name\":",
          "age", "city", " Oslo", "red", "green", "blue", "tool_calls", "\"tool_calls\":", "arguments", "response",
          "forecast", "days", "items", "tags", "\u00e9t\u00e9", "\u65e5\u672c", " \u2014 ", "1.5e3", "0.25", "42", "7,",
          // Plain text, then a character cut short, a quote or an escape; and invalid UTF-8.
          "caf\u00e9", "\U0001F600", "x\xC3", "\xA9y", "ab\"", "\u00e9\",", "a\\n", "\x7F", "\xED\xA0\x80", "\xC0\xAF"}) {
        raw.emplace_back(piece);
    }
    // Most tokens are pieces of words, as in a real vocabulary; the rest mix in JSON punctuation.
    const std::string words = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
    const std::string mixed = words + "0123456789    \"\"{}[],:.-+\\_\n";
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, 10);
    while (raw.size() < size) {
        const std::string& alphabet = random() % 10 < 7 ? words : mixed;
        std::string s;
        const int n = length(random);
        if (random() % 3 == 0) s.push_back(' ');
        for (int i = 0; i < n; ++i) s.push_back(alphabet[random() % alphabet.size()]);
        if (random() % 16 == 0) s += "\u00fc";
        raw.push_back(std::move(s));
    }
    raw.resize(size);
    for (const auto& r : raw) v.tokens.push_back(byteLevelText(r));
    // Control tokens near the end, as in the real model: two end ids and others that get no piece.
    const std::size_t base = size - 16;
    v.tokens[base] = "<|im_end|>";
    v.tokens[base + 1] = "<think>";
    v.tokens[base + 2] = "<|endoftext|>";
    v.tokens[base + 3] = "<tool_call>";
    v.eosIDs = {static_cast<std::int64_t>(base), static_cast<std::int64_t>(base + 2)};
    return v;
}

// The definition: every token with a piece whose bytes the decoder's position accepts one by
// one (thinking bytes always, until "</think>" completes), plus the end ids when the grammar
// accepts outside thinking. Ascending.
inline std::vector<std::int32_t> fullScan(const PLOVENFlashConstrainedDecoder& decoder) {
    const auto& pieces = decoder.vocabulary().pieces();
    std::vector<std::int32_t> allowed;
    const std::string_view end = "</think>";
    for (std::size_t id = 0; id < pieces.size(); ++id) {
        if (!pieces[id]) continue;
        bool thinking = decoder.thinking();
        std::string suffix(decoder.thinkingSuffix().begin(), decoder.thinkingSuffix().end());
        std::optional<PLOVENFlashJSONGrammar::State> state = decoder.state();
        for (const std::uint8_t byte : *pieces[id]) {
            if (thinking) {
                suffix.push_back(static_cast<char>(byte));
                if (suffix == end) {
                    thinking = false;
                    suffix.clear();
                }
                while (!end.starts_with(suffix)) suffix.erase(0, 1);
                continue;
            }
            state = decoder.grammar().advance(*state, byte);
            if (!state) break;
        }
        if (state) allowed.push_back(static_cast<std::int32_t>(id));
    }
    if (!decoder.thinking() && PLOVENFlashJSONGrammar::accepting(decoder.state())) {
        for (const auto id : decoder.vocabulary().eosIDs()) allowed.push_back(static_cast<std::int32_t>(id));
    }
    std::sort(allowed.begin(), allowed.end());
    return allowed;
}

// Longest-match tokens of a text; every byte is a token, so any text has one.
inline std::vector<std::int32_t> greedyTokens(const PLOVENFlashVocabulary& vocabulary, std::string_view text) {
    std::vector<std::int32_t> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        std::int32_t node = 0;
        std::int32_t best = -1;
        std::size_t bestEnd = at;
        for (std::size_t i = at; i < text.size(); ++i) {
            node = vocabulary.trie().child(node, static_cast<std::uint8_t>(text[i]));
            if (node < 0) break;
            const auto ids = vocabulary.trie().tokens(node);
            if (!ids.empty()) {
                best = ids.front();
                bestEnd = i + 1;
            }
        }
        tokens.push_back(best);
        at = bestEnd;
    }
    return tokens;
}

}  // namespace ploven::flashvocabulary
