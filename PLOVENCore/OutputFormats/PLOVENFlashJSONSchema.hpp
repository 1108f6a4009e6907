#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashFunction.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

namespace ploven {

class LocalHostMemorySampler;

// Schema-level operations of structured output. A schema is supported exactly when its grammar
// compiles, and a value is valid exactly when its compact text is a sentence of that grammar.
// Each operation stops with the cancellation error of `PLOVENFlashJSONGrammar::checkCancellation`
// once `stop` is requested.
class PLOVENFlashJSONSchema {
public:
    PLOVENFlashJSONSchema() = delete;

    // Throws "schema_output_mismatch" when the value's compact text is not allowed.
    static void validate(const PLOVENFlashJSON& value, const PLOVENFlashJSON& schema,
                         const PLOVENFlashAllocationHook& beforeAllocation = requireAvailableMemory,
                         const std::stop_token& stop = {});
    static void validateSchema(const PLOVENFlashJSON& schema,
                               const PLOVENFlashAllocationHook& beforeAllocation = requireAvailableMemory,
                               const std::stop_token& stop = {});

    // The one schema of every output the model may give when offered `functions`: a "response"
    // text (choice "auto" only) or a "tool_calls" array of {"arguments", "name"} calls. `choice` is
    // "auto", "required" or "function:" followed by a function name. Not compiled here. `stop` is
    // checked before the envelope's announcement and on every 64th rebased node.
    static PLOVENFlashJSON toolEnvelope(const std::vector<PLOVENFlashFunction>& functions, std::string_view choice,
                                        bool parallel, const PLOVENFlashAllocationHook& beforeAllocation,
                                        const std::stop_token& stop = {});

    // The standard allocation hook: a fresh host reading must show normal pressure, be at most 2 s
    // old, and leave `bytes` free above 4 GiB of available memory; otherwise
    // "schema_memory_unavailable". It reserves nothing. `From` reads the given sampler.
    static void requireAvailableMemory(std::uint64_t bytes);
    static void requireAvailableMemoryFrom(const LocalHostMemorySampler& sampler, std::uint64_t bytes);
    // The sampler the standard hook reads: the running system's, unless a program that stands in for
    // another machine puts its own in place (null goes back to the running system's).
    static void readHostMemoryWith(std::shared_ptr<const LocalHostMemorySampler> sampler);

private:
    static PLOVENFlashJSON rebaseToolSchema(const PLOVENFlashJSON& schema, std::string_view prefix, std::int64_t depth,
                                            std::int64_t& nodes, const PLOVENFlashAllocationHook& beforeAllocation,
                                            const std::stop_token& stop);
};

}  // namespace ploven
