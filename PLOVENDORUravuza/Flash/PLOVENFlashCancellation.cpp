/*
 * Keeps one shared cancellation token per request id behind a mutex: start registers it, cancel
 * and cancelAll mark it, and remove frees the id for a new start.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashCancellation.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

namespace ploven {

std::shared_ptr<PLOVENFlashCancellation> PLOVENFlashAttachmentPreflights::start(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    // For a duplicate id nothing is inserted, so the throw leaves the registered token untouched.
    auto [entry, inserted] = active_.try_emplace(requestID, nullptr);
    if (!inserted) throw RuntimeContractError(RuntimeContractError::Code::invalidCommand);
    entry->second = std::make_shared<PLOVENFlashCancellation>();
    return entry->second;
}

bool PLOVENFlashAttachmentPreflights::cancel(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    const auto found = active_.find(requestID);
    if (found == active_.end()) return false;
    found->second->cancel();
    return true;
}

void PLOVENFlashAttachmentPreflights::cancelAll() {
    const std::lock_guard lock(mutex_);
    for (const auto& [requestID, token] : active_) token->cancel();
}

void PLOVENFlashAttachmentPreflights::remove(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    // Drops only the map's reference; work that still holds the token keeps it alive.
    active_.erase(requestID);
}

bool PLOVENFlashAttachmentPreflights::contains(const UUID& requestID) const {
    const std::lock_guard lock(mutex_);
    return active_.contains(requestID);
}

}  // namespace ploven
