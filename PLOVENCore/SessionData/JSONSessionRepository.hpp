#pragma once

#include "PLOVENCore/SessionData/SessionRepository.hpp"

#include <filesystem>
#include <mutex>
#include <vector>

namespace ploven {

// Every session in one JSON file: an array of sessions, keys sorted, pretty-printed, dates as
// ISO-8601 with milliseconds (so a saved session reads back equal). Each operation reads the whole
// file and each change rewrites it atomically; a file that does not read is never overwritten.
// Thread-safe: one operation at a time.
class JSONSessionRepository final : public SessionRepository {
public:
    // Nothing is read or created until the first operation.
    explicit JSONSessionRepository(std::filesystem::path fileURL);

    // In file order. Throws the read or decoding error.
    std::vector<PLOVENSession> sessions() override;
    // Replaces the first session with the same id in place, or appends.
    void save(const PLOVENSession& session) override;
    // Removes every session with that id; writes the file even when none matched.
    void deleteSession(const UUID& id) override;

private:
    std::vector<PLOVENSession> load() const;
    void write(const std::vector<PLOVENSession>& sessions) const;

    std::filesystem::path fileURL_;
    std::mutex mutex_;
};

}  // namespace ploven
