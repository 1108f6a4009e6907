#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// Newline-delimited framing of session-worker lines, the same in both directions. One line is
// capped: a longer one, or one that the memory left cannot hold, is reported as oversized and its
// bytes are dropped up to its 0x0A, so a peer can never make the reader hold more than the cap.
class SessionWorkerLineBuffer {
public:
    static constexpr std::size_t maximumLineBytes = 64 * 1024 * 1024;

    struct Line {
        std::string text;         // without its 0x0A; empty when oversized
        bool oversized = false;
    };

    explicit SessionWorkerLineBuffer(std::size_t maximumLineBytes = SessionWorkerLineBuffer::maximumLineBytes)
        : limit_(maximumLineBytes) {}

    // Appends bytes and returns every line they complete, in order.
    std::vector<Line> append(std::string_view bytes);
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    std::size_t limit_;
    std::string pending_;
    bool discarding_ = false;
};

// The record's compact JSON followed by 0x0A, or no value when it has no JSON form or would exceed
// the line cap (such a record is not written).
std::optional<std::string> encodeSessionWorkerLine(const Json& record,
                                                   std::size_t maximumLineBytes = SessionWorkerLineBuffer::maximumLineBytes);

}  // namespace ploven
