/*
 * Detects looping output by keeping a bounded tail of the stream and splitting that whole tail
 * into lower-cased word tokens again on each append. Two checks then look at the end of the token
 * list: first one token repeated, then a short run of tokens repeated. The rolling text is the
 * only state, so a word split across two chunks is joined before it is compared.
 */
#include "PLOVENCore/OutputFormats/PLOVENGenerationRepetitionGuard.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ploven {

namespace {

// A character belongs to a word when its first scalar is alphabetic or has a numeric value.
bool isWordCharacter(const icu::UnicodeString& text, std::int32_t start) {
    // char32At joins a surrogate pair, so a letter outside the 16-bit range is tested as one
    // scalar.
    const UChar32 first = text.char32At(start);
    return u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string utf8(const icu::UnicodeString& text, std::int32_t start, std::int32_t end) {
    std::string result;
    text.tempSubStringBetween(start, end).toUTF8String(result);
    return result;
}

}  // namespace

bool PLOVENGenerationRepetitionGuard::append(std::string_view chunk) {
    rollingText_ += chunk;
    const std::size_t characters = characterCount(rollingText_);
    // The excess is counted in characters but erase works in bytes, so the prefix is measured
    // first. At 8200 characters the first 8 go, however many bytes they take.
    if (characters > maximumRollingCharacters) {
        rollingText_.erase(0, characterPrefix(rollingText_, characters - maximumRollingCharacters).size());
    }
    const auto tokens = normalizedTokens(rollingText_);
    // Leaving here loses nothing: 12 repeats of the shortest run, 2 tokens, also need 24 tokens.
    if (tokens.size() < identicalTokenLimit) return false;
    if (identicalTrailingTokenCount(tokens) >= identicalTokenLimit) return true;
    // Length 1 is covered by the check above. Length 6 needs 72 tokens before it can match.
    for (std::size_t length = 2; length <= 6; ++length) {
        if (trailingSequenceRepeatCount(tokens, length) >= repeatedSequenceLimit) return true;
    }
    return false;
}

std::vector<std::string> PLOVENGenerationRepetitionGuard::normalizedTokens(std::string_view text) {
    icu::UnicodeString lowered =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    lowered.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("The Unicode character iterator is unavailable.");
    characters->setText(lowered);

    std::vector<std::string> tokens;
    std::int32_t tokenStart = -1;
    std::int32_t start = characters->first();
    // Each pass looks at the character in [start, end). A word character opens a token if none is
    // open, and a separator closes it, so "Go, go!" gives "go" and "go".
    for (std::int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        const bool word = isWordCharacter(lowered, start);
        if (word && tokenStart < 0) tokenStart = start;
        if (!word && tokenStart >= 0) {
            tokens.push_back(utf8(lowered, tokenStart, start));
            tokenStart = -1;
        }
    }
    // A word at the very end has no separator to close it. It may still be arriving: a trailing
    // "th" counts as its own token until the next chunk makes it "the".
    if (tokenStart >= 0) tokens.push_back(utf8(lowered, tokenStart, lowered.length()));
    return tokens;
}

std::size_t PLOVENGenerationRepetitionGuard::identicalTrailingTokenCount(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return 0;
    // Searching backwards finds the last token that differs from the final one, so a b b b gives
    // 3. If none differs, the search ends at rend and the count is the full size.
    const auto differing = std::find_if(tokens.rbegin(), tokens.rend(),
                                        [&](const std::string& token) { return token != tokens.back(); });
    return static_cast<std::size_t>(differing - tokens.rbegin());
}

std::size_t PLOVENGenerationRepetitionGuard::trailingSequenceRepeatCount(const std::vector<std::string>& tokens,
                                                                         std::size_t sequenceLength) {
    if (sequenceLength == 0 || tokens.size() < 2 * sequenceLength) return 0;
    const auto last = tokens.end() - static_cast<std::ptrdiff_t>(sequenceLength);
    std::size_t count = 0;
    // Blocks are aligned to the end of the list, and the first one compares the last block with
    // itself, so the count starts at 1. For x a b a b and length 2, blockEnd goes 5, 3, 1 and the
    // result is 2. Stopping once blockEnd is below the length also keeps the unsigned subtraction
    // from wrapping.
    for (std::size_t blockEnd = tokens.size(); blockEnd >= sequenceLength; blockEnd -= sequenceLength) {
        const auto block = tokens.begin() + static_cast<std::ptrdiff_t>(blockEnd - sequenceLength);
        if (!std::equal(block, block + static_cast<std::ptrdiff_t>(sequenceLength), last)) break;
        ++count;
    }
    return count;
}

}  // namespace ploven
