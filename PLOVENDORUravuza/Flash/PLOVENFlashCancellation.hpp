#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

namespace ploven {

// A stop request for one piece of the pinned model's work; set from any thread, read by the work.
// Once set it stays set. The work below the executor (runtime, guards, grammar) watches the same
// request through `stopToken()`.
class PLOVENFlashCancellation {
public:
    bool cancelled() const { return source_.stop_requested(); }
    void cancel() { source_.request_stop(); }
    std::stop_token stopToken() const { return source_.get_token(); }

private:
    std::stop_source source_;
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
