#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningRequest.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

// What a preflight and the generation of the same request send. `maxTokens` is the requested maximum
// for a preflight and the admitted one for the generation.
struct RuntimeGenerationArguments {
    std::string modelID;
    std::string revision;
    std::string prompt;
    std::vector<RuntimeMediaReference> media;
    std::int64_t maxTokens = 0;
    UUID requestID;
    UUID sessionID;
    std::optional<RuntimeReasoningRequest> reasoning;
    std::optional<std::string> instructions;
    std::optional<RuntimeZuvozEvorRequest> zuvozEvor;

    // What a request of `sessionID` sends: its model, transmitted text, media, identity, persona
    // instructions and request configuration, with `maxTokens` and the reasoning request given.
    static RuntimeGenerationArguments forRequest(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID,
                                                 std::int64_t maxTokens, const std::optional<RuntimeReasoningRequest>& reasoning);

    // The `preflight` or `generate` command of the current protocol carrying every field, `media`
    // left out when the list is empty. Not validated.
    RuntimeCommand command(RuntimeCommandKind kind) const;
};

}  // namespace ploven
