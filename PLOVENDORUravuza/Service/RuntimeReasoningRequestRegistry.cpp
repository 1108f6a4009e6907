/*
 * A mutex-guarded map from request ID to reasoning settings, filled by set() and emptied by take()
 * or remove().
 */
#include "PLOVENDORUravuza/Service/RuntimeReasoningRequestRegistry.hpp"

#include <utility>

namespace ploven {

void RuntimeReasoningRequestRegistry::set(const UUID& requestID, RuntimeReasoningRequest request) {
    const std::lock_guard lock(mutex_);
    requests_.insert_or_assign(requestID, std::move(request));
}

std::optional<RuntimeReasoningRequest> RuntimeReasoningRequestRegistry::take(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    const auto found = requests_.find(requestID);
    if (found == requests_.end()) return std::nullopt;
    // Moved out and erased under one lock, so of two callers taking the same ID only one gets the
    // settings and the other gets nothing.
    RuntimeReasoningRequest request = std::move(found->second);
    requests_.erase(found);
    return request;
}

void RuntimeReasoningRequestRegistry::remove(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    requests_.erase(requestID);
}

std::size_t RuntimeReasoningRequestRegistry::count() const {
    const std::lock_guard lock(mutex_);
    return requests_.size();
}

}  // namespace ploven
