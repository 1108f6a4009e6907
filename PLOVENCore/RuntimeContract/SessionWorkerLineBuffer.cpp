#include "PLOVENCore/RuntimeContract/SessionWorkerLineBuffer.hpp"

#include <new>

namespace ploven {

namespace {

// False when the memory left cannot hold the longer text, which is then unchanged.
bool appended(std::string& text, std::string_view piece) noexcept {
    try {
        text.append(piece);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

std::vector<SessionWorkerLineBuffer::Line> SessionWorkerLineBuffer::append(std::string_view bytes) {
    std::vector<Line> lines;
    while (!bytes.empty()) {
        const std::size_t newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (!discarding_) {
            discarding_ = pending_.size() + piece.size() > limit_ || !appended(pending_, piece);
            if (discarding_) std::string().swap(pending_);
        }
        if (newline == std::string_view::npos) break;
        if (discarding_) {
            lines.push_back({std::string(), true});
            discarding_ = false;
        } else {
            lines.push_back({std::move(pending_), false});
            pending_.clear();
        }
        bytes.remove_prefix(newline + 1);
    }
    return lines;
}

std::optional<std::string> encodeSessionWorkerLine(const Json& record, std::size_t maximumLineBytes) {
    std::string line;
    try {
        line = plainText(record);
    } catch (const JSONEncodingError&) {
        return std::nullopt;
    }
    if (line.size() > maximumLineBytes) return std::nullopt;
    line.push_back('\n');
    return line;
}

}  // namespace ploven
