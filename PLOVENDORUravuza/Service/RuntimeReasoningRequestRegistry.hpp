#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningRequest.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace ploven {

// Each request's reasoning settings from its preflight to its generation. Thread-safe.
class RuntimeReasoningRequestRegistry {
public:
    // Replaces an earlier entry of the id.
    void set(const UUID& requestID, RuntimeReasoningRequest request);
    // Removes the entry and answers it.
    std::optional<RuntimeReasoningRequest> take(const UUID& requestID);
    void remove(const UUID& requestID);
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<UUID, RuntimeReasoningRequest> requests_;
};

}  // namespace ploven
