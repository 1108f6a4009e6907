#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashFunction.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashToolCall.hpp"

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// A finished model output split into the visible answer, the reasoning of its thinking blocks and
// the tool calls of its tool-call blocks. Any departure from the call grammar rejects the whole
// output; nothing is repaired.
struct PLOVENFlashToolResponse {
    // Work allowed per call for resolving and typing its parameter schema.
    static constexpr int maximumSchemaSteps = 65536;
    static constexpr int maximumTypeDepth = 31;
    static constexpr int maximumReferenceChain = 31;
    static constexpr std::size_t maximumReferenceParts = 64;
    static constexpr std::size_t maximumReferenceBytes = 8192;
    static constexpr std::uint64_t schemaResolutionBytes = 4096;

    std::string content;
    std::string reasoning;
    std::vector<PLOVENFlashToolCall> toolCalls;

    // `finish` is the generation's finish reason: "length" keeps an unterminated thinking block
    // as reasoning and refuses any call. Grammar violations throw
    // `PLOVENFlashFunctionCallingError::invalidOutput`; schema references throw `PLOVENFlashError`
    // "unsupported_tool_schema_reference" or "tool_schema_reference_complexity"; argument
    // validation, `guard` (the resource guard by default) and cancellation errors pass unchanged.
    static PLOVENFlashToolResponse parse(std::string_view text, const std::vector<PLOVENFlashFunction>& functions,
                                         std::string_view choice, bool parallel, std::string_view finish,
                                         const std::stop_token& stop = {}, const PLOVENFlashAllocationHook& guard = {});

    // Whether a text may stand as a parameter key in "<parameter=KEY>": not empty, and free of
    // control and format characters, "<", ">", "=", quotation marks and apostrophes.
    static bool validArgumentKey(std::string_view key);
    // "call_" and 32 upper-case hexadecimal digits of a new random UUID.
    static std::string newCallID();
};

}  // namespace ploven
