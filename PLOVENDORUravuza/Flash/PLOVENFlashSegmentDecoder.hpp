#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ploven {

// Turns the growing list of generated token ids into new text, one piece per step, never
// emitting part of a multi-byte character and never more than `byteBudget` bytes in all. The
// decoding window restarts after each line break, so the text re-decoded per step stays short.
struct PLOVENFlashSegmentDecoder {
    // The tokenizer's decoding of token ids into their raw bytes, before any repair, so that an
    // unfinished character is told apart from a generated U+FFFD.
    using Decode = std::function<std::string(const std::vector<int>&)>;

    std::int64_t segmentStart = 0;
    std::int64_t observedTokenCount = 0;
    std::string segmentText;
    std::int64_t emittedByteCount = 0;
    std::int64_t byteBudget = 0;

    // `tokens` is the whole output so far. Throws "nonmonotonic_detokenization",
    // "incomplete_generated_unicode" (a final step that ends inside a character) or
    // "output_token_bytes_exceeded"; a failure changes nothing but `observedTokenCount`.
    std::string append(const std::vector<int>& tokens, bool final, const Decode& decode);
};

}  // namespace ploven
