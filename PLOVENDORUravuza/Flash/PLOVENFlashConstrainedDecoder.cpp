#include "PLOVENDORUravuza/Flash/PLOVENFlashConstrainedDecoder.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <algorithm>

namespace ploven {

PLOVENFlashConstrainedDecoder::Constraint PLOVENFlashConstrainedDecoder::schema(
    const PLOVENFlashRequest& request, const PLOVENFlashAllocationHook& beforeAllocation) {
    const std::vector<PLOVENFlashFunction> selected = request.activeTools();
    const bool strict = std::any_of(selected.begin(), selected.end(),
                                    [](const PLOVENFlashFunction& f) { return f.strict == true; });
    if (request.generation && request.generation->responseFormat) {
        if (strict) flashError::fail("conflicting_output_constraints");
        const PLOVENFlashStructuredOutput& format = *request.generation->responseFormat;
        if (format.kind == "json_object") return {true, std::nullopt};
        return {true, format.schema};
    }
    if (!strict) return {};
    return {true, PLOVENFlashJSONSchema::toolEnvelope(
                      selected, request.toolChoice(), request.parallelToolCalls(),
                      beforeAllocation ? beforeAllocation : PLOVENFlashResourceGuard::hook())};
}

}  // namespace ploven
