#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace ploven {

class RuntimeEventEmitter;

// The stream that holds each request's generation. A request has at most one: a second stream of
// the same request finds it taken and must leave the first one's reservation alone, and only the
// holder gives it back. Thread-safe.
class RuntimeStreamRegistry {
public:
    // False when another stream holds the request.
    bool claim(const UUID& requestID, const std::shared_ptr<RuntimeEventEmitter>& emitter);
    // Gives the request back when `emitter` holds it; a stream that never held it changes nothing.
    void release(const UUID& requestID, const RuntimeEventEmitter& emitter);
    bool holds(const UUID& requestID) const;
    // Cuts short the holder's event in flight; true when a stream held the request.
    bool cancel(const UUID& requestID);

private:
    mutable std::mutex mutex_;
    std::unordered_map<UUID, std::shared_ptr<RuntimeEventEmitter>> holders_;
};

}  // namespace ploven
