#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven {

// The identity under which a prepared input waits between preflight and generation; a generation
// finds it only when all eight fields equal those of its preflight.
struct PLOVENFlashPreparedInputKey {
    UUID requestID;
    UUID sessionID;
    std::string modelID;
    std::string revision;
    std::vector<RuntimeMediaReference> media;
    std::optional<PLOVENReasoningOutputContract> reasoningContract;
    std::optional<bool> thinking;
    // The request's payload fingerprint (prompt, media, configuration, instructions).
    std::string fingerprint;

    friend bool operator==(const PLOVENFlashPreparedInputKey&, const PLOVENFlashPreparedInputKey&) = default;
};

}  // namespace ploven
