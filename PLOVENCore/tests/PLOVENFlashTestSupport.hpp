/*
 * Small helpers for tests of PLOVENFlashJSON and its grammar: they build a grammar from schema
 * text, feed it input byte by byte, and turn a thrown PLOVENFlashError into a string to compare.
 */
#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ploven::flashtest {

inline void allowAll(std::uint64_t) {}

inline PLOVENFlashJSONGrammar grammarOf(std::string_view schemaText) {
    return PLOVENFlashJSONGrammar(PLOVENFlashJSON::parse(schemaText), allowAll);
}

inline PLOVENFlashJSONGrammar anyObjectGrammar() { return PLOVENFlashJSONGrammar(std::nullopt, allowAll); }

// The state after `text`, or nothing when a byte is refused.
inline std::optional<PLOVENFlashJSONGrammar::State> run(const PLOVENFlashJSONGrammar& grammar, std::string_view text) {
    auto state = grammar.initial();
    for (const char byte : text) {
        // The cast keeps bytes above 0x7F from turning negative where char is signed.
        auto next = grammar.advance(state, static_cast<std::uint8_t>(byte));
        if (!next) return std::nullopt;
        state = std::move(*next);
    }
    return state;
}

inline bool accepts(const PLOVENFlashJSONGrammar& grammar, std::string_view text) {
    const auto state = run(grammar, text);
    // False covers two cases: a byte was refused, or the text ended in a state that is not
    // accepting.
    return state && PLOVENFlashJSONGrammar::accepting(*state);
}

// The reason code `action` throws, or "" when it throws no `PLOVENFlashError`.
inline std::string flashCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const PLOVENFlashError& error) {
        return error.code();
    }
    // Exceptions of other types are not caught and reach the caller.
    return "";
}

}  // namespace ploven::flashtest
