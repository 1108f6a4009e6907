#include "Libraries/Tokenizers/StreamingDecoder.hpp"

#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

StreamingDecoder::StreamingDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens)
    : tokenizer_(tokenizer), skipSpecialTokens_(skipSpecialTokens) {}

std::string StreamingDecoder::append(int id) {
    window_.push_back(id);
    std::string bytes = tokenizer_.decodeBytes(window_, skipSpecialTokens_);
    // Decoders may rewrite the start of a window (a leading space dropped, for one); whatever
    // they do, only bytes past those already released are new.
    std::size_t from = std::min(releasedBytes_, bytes.size());
    std::string_view fresh = std::string_view(bytes).substr(from);
    std::size_t complete = completePrefixLength(fresh);
    std::string out = lossyUTF8(fresh.substr(0, complete));
    windowBytes_ = std::move(bytes);
    releasedBytes_ = from + complete;
    if (releasedBytes_ == windowBytes_.size()) {
        // Everything released: keep the last token as context for the next step.
        window_.erase(window_.begin(), window_.end() - 1);
        windowBytes_ = tokenizer_.decodeBytes(window_, skipSpecialTokens_);
        releasedBytes_ = windowBytes_.size();
    }
    return out;
}

std::string StreamingDecoder::finish() {
    std::string out = lossyUTF8(std::string_view(windowBytes_).substr(std::min(releasedBytes_, windowBytes_.size())));
    window_.clear();
    windowBytes_.clear();
    releasedBytes_ = 0;
    return out;
}

}  // namespace tokenizers
