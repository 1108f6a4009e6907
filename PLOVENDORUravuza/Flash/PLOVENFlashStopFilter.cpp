/*
 * Feeds each new byte to one matcher per stop string and keeps the undecided bytes in pending_.
 * The largest partial match sets how many bytes stay back, so a stop string's beginning is still
 * pending when its match completes. After a hit, later calls return nothing.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashStopFilter.hpp"

#include "Libraries/Tokenizers/Utf8.hpp"

#include <algorithm>

namespace ploven {

// For the pattern abab the table is 0, 0, 1, 2.
PLOVENFlashStopFilter::Pattern::Pattern(std::string_view text) : bytes(text.begin(), text.end()), prefix(text.size(), 0) {
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        std::size_t k = prefix[i - 1];
        while (k > 0 && bytes[i] != bytes[k]) k = prefix[k - 1];
        if (bytes[i] == bytes[k]) ++k;
        prefix[i] = k;
    }
}

bool PLOVENFlashStopFilter::Pattern::consume(std::uint8_t byte) {
    // A pattern must not be fed again after a full match, since bytes[matched] would lie past its
    // end; append stops for good at that point.
    std::size_t k = matched;
    while (k > 0 && bytes[k] != byte) k = prefix[k - 1];
    if (bytes[k] == byte) ++k;
    matched = k;
    return k == bytes.size();
}

PLOVENFlashStopFilter::PLOVENFlashStopFilter(const std::vector<std::string>& stops) {
    for (const auto& stop : stops) {
        if (!stop.empty()) patterns_.emplace_back(stop);
    }
}

std::string PLOVENFlashStopFilter::release(std::size_t count) {
    std::string released = pending_.substr(0, count);
    pending_.erase(0, count);
    return tokenizers::isValidUTF8(released) ? released : tokenizers::lossyUTF8(released);
}

std::string PLOVENFlashStopFilter::append(std::string_view text, bool final) {
    if (stopped_) return {};
    if (patterns_.empty()) return std::string(text);
    const std::size_t start = pending_.size();
    pending_ += text;
    for (std::size_t i = start; i < pending_.size(); ++i) {
        std::size_t longest = 0;
        for (Pattern& pattern : patterns_) {
            // Each matcher must see each byte, so there is no early exit. Of the matches ending
            // here, the longest starts first.
            if (pattern.consume(static_cast<std::uint8_t>(pending_[i]))) longest = std::max(longest, pattern.bytes.size());
        }
        if (longest > 0) {
            // With xab pending and the stop string ab, i is 2 and 3 - 2 = 1 byte goes out.
            std::string released = release(i + 1 - longest);
            pending_.clear();
            stopped_ = true;
            return released;
        }
    }
    if (final) return release(pending_.size());
    std::size_t hold = 0;
    for (const Pattern& pattern : patterns_) hold = std::max(hold, pattern.matched);
    // Text split inside a character keeps the unfinished bytes for the next call.
    return release(tokenizers::completePrefixLength(std::string_view(pending_).substr(0, pending_.size() - hold)));
}

}  // namespace ploven
