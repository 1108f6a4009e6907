#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryProfile.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

// What the service submits to the request admission scheduler for one preflighted request.
// Lives only in the service's memory: no equality, no encoding.
struct LocalRequestAdmissionRequest {
    UUID requestID;
    UUID sessionID;
    // The key of the scheduler's queues.
    std::string modelID;
    std::string revision;
    // 0 asks for the automatic maximum.
    std::int64_t requestedMaxOutputTokens = 0;
    std::int64_t exactPromptTokens = 0;
    // The payload fingerprint the budget is bound to.
    std::string transmittedTextSHA256;
    std::optional<std::int64_t> validatedModelContextTokens;
    std::int64_t runtimeOutputCapTokens = 0;
    // When absent the scheduler's own headroom applies.
    std::optional<std::uint64_t> reservedHeadroomBytes;
    LocalRequestMemoryProfile profile;
};

}  // namespace ploven
