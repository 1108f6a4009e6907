#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include <optional>

namespace ploven {

struct PLOVENFlashRequest;

// Grammar-constrained decoding of a request's output.
class PLOVENFlashConstrainedDecoder {
public:
    struct Constraint {
        bool needed = false;
        // Absent with `needed`: any JSON object.
        std::optional<PLOVENFlashJSON> schema;
    };

    // Whether the request's output must be constrained and by which schema: its response format,
    // or the tool envelope when a selected tool is strict. A response format beside a strict
    // tool is "conflicting_output_constraints"; envelope errors pass unchanged.
    static Constraint schema(const PLOVENFlashRequest& request, const PLOVENFlashAllocationHook& beforeAllocation = {});
};

}  // namespace ploven
