#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ploven {

// The one progress line of a Zuvoz-Evor load, shared by the engine, the executor, the load guard and
// the integrity check. Every read and write takes the lock; writers replace the whole text.
class PLOVENFlashLoadStatus {
public:
    std::optional<std::string> message() const {
        const std::lock_guard lock(lock_);
        return message_;
    }
    void setMessage(std::optional<std::string> message) {
        const std::lock_guard lock(lock_);
        message_ = std::move(message);
    }

private:
    mutable std::mutex lock_;
    std::optional<std::string> message_;
};

}  // namespace ploven
