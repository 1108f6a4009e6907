/*
 * Maps each request ID to the one emitter that holds it, with every access under one mutex.
 */
#include "PLOVENDORUravuza/Service/RuntimeStreamRegistry.hpp"

#include "PLOVENDORUravuza/Service/RuntimeEventEmitter.hpp"

namespace ploven {

bool RuntimeStreamRegistry::claim(const UUID& requestID, const std::shared_ptr<RuntimeEventEmitter>& emitter) {
    const std::lock_guard lock(mutex_);
    // An existing entry is left untouched, so a repeated claim fails even for the same emitter.
    return holders_.try_emplace(requestID, emitter).second;
}

void RuntimeStreamRegistry::release(const UUID& requestID, const RuntimeEventEmitter& emitter) {
    const std::lock_guard lock(mutex_);
    const auto found = holders_.find(requestID);
    // Compares addresses, so a refused stream cannot free the holder's claim.
    if (found != holders_.end() && found->second.get() == &emitter) holders_.erase(found);
}

bool RuntimeStreamRegistry::holds(const UUID& requestID) const {
    const std::lock_guard lock(mutex_);
    return holders_.contains(requestID);
}

bool RuntimeStreamRegistry::cancel(const UUID& requestID) {
    std::shared_ptr<RuntimeEventEmitter> holder;
    {
        const std::lock_guard lock(mutex_);
        const auto found = holders_.find(requestID);
        if (found == holders_.end()) return false;
        holder = found->second;
    }
    // Called outside the lock; the copied pointer keeps the emitter alive if it is released
    // meanwhile.
    holder->cancel();
    return true;
}

}  // namespace ploven
