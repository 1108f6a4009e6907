#pragma once

// Cuts text into what the synthesizer speaks in one utterance. Lengths are in characters (grapheme
// clusters); a boundary is white space or one of the terminators ".!?;:…". Pure functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// A complete text in chunks of at most `maximumCharacters`, each ending after the last boundary
// among its second half where there is one. Chunks are not trimmed: joined, they give back the text.
struct ReaderChunker {
    static std::vector<std::string> chunks(std::string_view text, std::ptrdiff_t maximumCharacters);
};

struct ReaderStreamingPiece {
    std::string raw;
    std::string remainder;
    friend bool operator==(const ReaderStreamingPiece&, const ReaderStreamingPiece&) = default;
};

// The next piece of a text that may still grow: cut after a line feed or a sentence end at once,
// after white space from the `minimumWordBoundaryCharacters`-th character on, and never longer than
// `maximumCharacters`. Absent while not enough has arrived (unless `isTerminal`: no more will come).
struct ReaderStreamingChunker {
    static std::optional<ReaderStreamingPiece> next(std::string_view text, bool isTerminal,
                                                    std::ptrdiff_t maximumCharacters,
                                                    std::ptrdiff_t minimumWordBoundaryCharacters);
};

}  // namespace ploven
