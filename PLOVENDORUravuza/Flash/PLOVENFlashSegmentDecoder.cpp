/*
 * Decodes the tokens from segmentStart on at each step and returns what the text gained over
 * segmentText. The emitted count and segmentText change only once a piece has passed the Unicode,
 * prefix and budget checks, and a piece that ends in a line break may shrink the window to its
 * last token.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashSegmentDecoder.hpp"

#include "Libraries/Tokenizers/Utf8.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

namespace ploven {

std::string PLOVENFlashSegmentDecoder::append(const std::vector<int>& tokens, bool final, const Decode& decode) {
    const auto count = static_cast<std::int64_t>(tokens.size());
    if (count < observedTokenCount) flashError::fail("nonmonotonic_detokenization");
    observedTokenCount = count;

    const std::string text = decode(std::vector<int>(tokens.begin() + segmentStart, tokens.end()));
    if (tokenizers::completePrefixLength(text) != text.size()) {
        if (final) flashError::fail("incomplete_generated_unicode");
        return {};
    }
    if (!text.starts_with(segmentText)) flashError::fail("nonmonotonic_detokenization");
    std::string delta = tokenizers::lossyUTF8(std::string_view(text).substr(segmentText.size()));
    const auto deltaBytes = static_cast<std::int64_t>(delta.size());
    // With a budget of 10 and 7 bytes emitted, a delta of 3 passes and one of 4 throws.
    if (byteBudget < emittedByteCount || byteBudget - emittedByteCount < deltaBytes) {
        flashError::fail("output_token_bytes_exceeded");
    }
    emittedByteCount += deltaBytes;
    segmentText = text;

    // A carriage return and line feed are one character, which is not a line feed.
    const bool endsLine = text.ends_with('\n') && !text.ends_with("\r\n");
    if (!final && endsLine && !tokens.empty()) {
        const std::string last = decode({tokens.back()});
        // Alone, the token must give valid UTF-8 that ends the text, or a window starting at it
        // would not continue what was emitted.
        if (tokenizers::isValidUTF8(last) && text.ends_with(last)) {
            segmentStart = count - 1;
            segmentText = last;
        }
    }
    return delta;
}

}  // namespace ploven
