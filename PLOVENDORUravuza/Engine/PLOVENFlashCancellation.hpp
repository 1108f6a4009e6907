#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace ploven {

// A stop request for one piece of the pinned model's work; set from any thread, read by the work.
class PLOVENFlashCancellation {
public:
    bool cancelled() const {
        const std::lock_guard lock(mutex_);
        return cancelled_;
    }
    void cancel() {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
};

// The cancellation tokens of the pinned model's attachment measurements in progress, by request.
class PLOVENFlashAttachmentPreflights {
public:
    // A new token for `requestID`; `RuntimeContractError::invalidCommand` when one is registered.
    std::shared_ptr<PLOVENFlashCancellation> start(const UUID& requestID);
    // Marks the request's token cancelled; false when there is none.
    bool cancel(const UUID& requestID);
    // Marks every registered token cancelled; the registrations stay.
    void cancelAll();
    void remove(const UUID& requestID);
    bool contains(const UUID& requestID) const;

private:
    mutable std::mutex mutex_;
    std::map<UUID, std::shared_ptr<PLOVENFlashCancellation>> active_;
};

}  // namespace ploven
