/*
 * Cuts text at character boundaries for the two ways of reading: chunks() splits a complete text
 * in one go, next() takes one piece off the front of a text that may still grow. Both work on
 * CharacterRanges, which maps character indexes to byte offsets, so a cut never falls inside a
 * character. chunks() searches backwards from the size limit for a boundary, whereas next() walks
 * forwards and stops at the first acceptable cut.
 */
#include "PLOVENFaldimere/Reader/ReaderChunker.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <unicode/uchar.h>

namespace ploven {

namespace {

constexpr std::string_view terminators[] = {".", "!", "?", ";", ":", "\u2026"};

// The text's characters as byte ranges.
class CharacterRanges {
public:
    // Keeps only a view, so the text must outlive this object.
    explicit CharacterRanges(std::string_view text) : text_(text), ends_(characterEnds(text)) {}

    std::ptrdiff_t count() const { return static_cast<std::ptrdiff_t>(ends_.size()); }
    // A character begins where the one before it ends: with ends_ {1, 3}, character 1 covers bytes
    // 1 up to 3.
    std::size_t begin(std::ptrdiff_t i) const { return i == 0 ? 0 : ends_[static_cast<std::size_t>(i - 1)]; }
    std::size_t end(std::ptrdiff_t i) const { return ends_[static_cast<std::size_t>(i)]; }
    std::string_view operator[](std::ptrdiff_t i) const { return text_.substr(begin(i), end(i) - begin(i)); }

    bool isWhitespace(std::ptrdiff_t i) const { return u_hasBinaryProperty(firstScalar(i), UCHAR_WHITE_SPACE) != 0; }
    bool isTerminator(std::ptrdiff_t i) const {
        const std::string_view c = (*this)[i];
        for (const std::string_view terminator : terminators) {
            if (c == terminator) return true;
        }
        return false;
    }
    // Goes by the Unicode numeric value, so digits of other scripts and signs such as "½" count
    // too.
    bool isNumeric(std::ptrdiff_t i) const { return u_getNumericValue(firstScalar(i)) != U_NO_NUMERIC_VALUE; }

private:
    UChar32 firstScalar(std::ptrdiff_t i) const {
        const std::size_t at = begin(i);
        UChar32 scalar = 0;
        std::int32_t offset = 0;
        // Reads no further than the character's own bytes; an ill-formed sequence yields a
        // negative scalar.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text_.data() + at), offset,
                static_cast<std::int32_t>(end(i) - at), scalar);
        return scalar;
    }

    std::string_view text_;
    std::vector<std::size_t> ends_;
};

}  // namespace

std::vector<std::string> ReaderChunker::chunks(std::string_view text, std::ptrdiff_t maximumCharacters) {
    std::vector<std::string> result;
    if (maximumCharacters < 1 || text.empty()) return result;
    const CharacterRanges characters(text);
    const std::ptrdiff_t m = maximumCharacters;
    // How many positions are tried, counted back from the limit: with a maximum of 10 these are
    // 10, 9, 8, 7 and 6. The special case keeps the window at 1 for a maximum of 1, where halving
    // gives 0.
    const std::ptrdiff_t window = m == 1 ? 1 : m / 2;
    std::ptrdiff_t start = 0;
    for (;;) {
        const std::ptrdiff_t candidate = start + m;
        if (characters.count() <= candidate) {
            result.emplace_back(text.substr(characters.begin(start)));
            return result;
        }
        // Positions count characters: the character just before position p has index p - 1.
        std::ptrdiff_t cut = candidate;
        // With a maximum of 10, "Hello there world" has its first boundary at position 6, the
        // space, and becomes "Hello ", "there " and "world". Without a boundary in the window, cut
        // stays at the limit and a word is split. A cut always lies beyond start, so the loop
        // advances.
        for (std::ptrdiff_t pos = candidate, steps = 0;;) {
            const std::ptrdiff_t c = pos - 1;
            if (characters.isWhitespace(c) || characters.isTerminator(c)) {
                cut = pos;
                break;
            }
            if (c <= start || ++steps >= window) break;
            pos = c;
        }
        result.emplace_back(text.substr(characters.begin(start), characters.begin(cut) - characters.begin(start)));
        start = cut;
    }
}

std::optional<ReaderStreamingPiece> ReaderStreamingChunker::next(std::string_view text, bool isTerminal,
                                                                 std::ptrdiff_t maximumCharacters,
                                                                 std::ptrdiff_t minimumWordBoundaryCharacters) {
    if (maximumCharacters < 1 || text.empty()) return std::nullopt;
    const CharacterRanges characters(text);
    const std::ptrdiff_t count = characters.count();
    std::optional<std::size_t> lastSpaceEnd;
    std::optional<std::size_t> cut;
    for (std::ptrdiff_t index = 0; index < count && !cut; ++index) {
        const std::ptrdiff_t i = index + 1;
        const std::size_t end = characters.end(index);
        const bool isLast = index + 1 == count;
        const bool whitespace = characters.isWhitespace(index);
        // Remembered even below the minimum, for the cut at the maximum further down.
        if (whitespace) lastSpaceEnd = end;
        bool endsSentence = false;
        if (characters.isTerminator(index)) {
            if (!isLast) {
                // A terminator inside a text ends a sentence only before white space, so "3.50"
                // and "10:30" stay whole.
                endsSentence = characters.isWhitespace(index + 1);
            } else if (isTerminal) {
                endsSentence = true;
            } else if (characters[index] == "." && index > 0) {
                // "It costs 3." may go on as "3.50".
                endsSentence = !characters.isNumeric(index - 1);
            } else {
                endsSentence = true;
            }
        }
        if (characters[index] == "\n" || endsSentence) {
            cut = end;
        } else if (whitespace && i >= minimumWordBoundaryCharacters) {
            cut = end;
        } else if (isLast && i < maximumCharacters) {
            // All that has arrived is still too short to cut, so the caller waits for more, or
            // takes everything when no more will come.
            if (!isTerminal) return std::nullopt;
            cut = text.size();
        } else if (i >= maximumCharacters) {
            // With a maximum of 6 and a word minimum of 4, "ab cdefgh" passes its space at 3,
            // reaches 6 and is cut back to "ab ". Without any white space the cut falls at the
            // maximum itself.
            cut = lastSpaceEnd.value_or(end);
        }
    }
    if (!cut || *cut == 0) return std::nullopt;
    return ReaderStreamingPiece{std::string(text.substr(0, *cut)), std::string(text.substr(*cut))};
}

}  // namespace ploven
