#pragma once

#include <string>
#include <vector>

#include "Libraries/Tokenizers/Tokenizer.hpp"

namespace tokenizers {

// Decodes generated tokens one at a time. Text is released only up to the last complete UTF-8
// character: a character split over several tokens waits for its remaining bytes, and U+FFFD
// appears only for bytes that can never become valid. Keeps a short window of recent tokens, so
// each step costs the same however long the generation is. Not thread-safe; one per generation.
class StreamingDecoder {
public:
    StreamingDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens);

    // The text that token `id` completes (possibly empty).
    std::string append(int id);
    // Releases what is still held back; an unfinished character becomes U+FFFD.
    std::string finish();

private:
    const Tokenizer& tokenizer_;
    bool skipSpecialTokens_;
    std::vector<int> window_;
    // Bytes of the window's decoding already released.
    std::size_t releasedBytes_ = 0;
    std::string windowBytes_;
};

}  // namespace tokenizers
