#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// Finds the request's stop strings in streamed text across step boundaries: holds back only the
// bytes that may still start a stop string and cuts the output where the first one begins.
class PLOVENFlashStopFilter {
public:
    explicit PLOVENFlashStopFilter(const std::vector<std::string>& stops);

    // The text that may be released now; empty once a stop string was found.
    std::string append(std::string_view text, bool final);
    bool stopped() const { return stopped_; }

private:
    // One stop string's incremental matcher (Knuth-Morris-Pratt).
    struct Pattern {
        std::vector<std::uint8_t> bytes;
        // prefix[i]: length of the longest proper prefix of bytes[0...i] that is also its suffix.
        std::vector<std::size_t> prefix;
        std::size_t matched = 0;

        explicit Pattern(std::string_view text);
        // Whether the whole pattern has just been matched.
        bool consume(std::uint8_t byte);
    };

    std::string release(std::size_t count);

    std::vector<Pattern> patterns_;
    std::string pending_;
    bool stopped_ = false;
};

}  // namespace ploven
