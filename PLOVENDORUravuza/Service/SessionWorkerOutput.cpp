/*
 * Encodes a message into one line before taking the lock, then writes its bytes to the descriptor
 * while holding it, so concurrent senders cannot mix their bytes.
 */
#include "PLOVENDORUravuza/Service/SessionWorkerOutput.hpp"

#include "PLOVENCore/RuntimeContract/SessionWorkerLineBuffer.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace ploven {

void SessionWorkerOutput::send(const SessionWorkerMessage& message) {
    std::optional<std::string> line;
    try {
        line = encodeSessionWorkerLine(message.toJSON());
    } catch (const std::exception&) {
        return;
    }
    if (!line) return;
    const std::lock_guard guard(lock_);
    if (closed_) return;
    std::size_t written = 0;
    // One write may take only part of the line, so the loop resumes at the first unsent byte.
    while (written < line->size()) {
        const ssize_t result = ::write(fileDescriptor_, line->data() + written, line->size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) {
            // EPIPE: the application closed its end, and nothing written later can reach it.
            if (result < 0 && errno == EPIPE) closed_ = true;
            return;
        }
        written += static_cast<std::size_t>(result);
    }
}

}  // namespace ploven
