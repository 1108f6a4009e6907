#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// Watches one generation's streamed output for loops: the same word over and over, or the same
// short run of words over and over. Words are runs of letters and numbers, compared after
// lower-casing; everything else only separates them. Owned by the one task that decodes the stream.
class PLOVENGenerationRepetitionGuard {
public:
    // The window, in characters (extended grapheme clusters).
    static constexpr std::size_t maximumRollingCharacters = 8192;
    static constexpr std::size_t identicalTokenLimit = 24;
    // Back-to-back repeats of a run of 2 to 6 tokens.
    static constexpr std::size_t repeatedSequenceLimit = 12;

    const std::string& rollingText() const { return rollingText_; }

    // Whether the output has become repetitive. Number tokens count like words: a run of 24 equal
    // numbers ends the generation too.
    bool append(std::string_view chunk);

    static std::vector<std::string> normalizedTokens(std::string_view text);
    static std::size_t identicalTrailingTokenCount(const std::vector<std::string>& tokens);
    static std::size_t trailingSequenceRepeatCount(const std::vector<std::string>& tokens, std::size_t sequenceLength);

private:
    std::string rollingText_;
};

}  // namespace ploven
