#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashStructuredOutput.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven {

// The sampling filters and penalties, stop strings, thinking switches, response format and
// tool-choice settings of one request.
struct PLOVENFlashGenerationOptions {
    static constexpr std::size_t maximumStopCount = 4;

    float minP = 0;
    float frequencyPenalty = 0;
    float presencePenalty = 0;
    float repetitionPenalty = 1;
    std::vector<std::string> stop;
    bool enableThinking = false;
    std::optional<std::string> reasoningEffort;
    bool preserveThinking = true;
    std::optional<PLOVENFlashStructuredOutput> responseFormat;
    // "none", "auto", "required" or "function:" followed by a tool name.
    std::string toolChoice = "none";
    bool parallelToolCalls = true;

    // Throws "invalid_generation_options" for any option outside its rule; the accepted reasoning
    // efforts depend on the checkpoint.
    void validate(bool standardQwen4) const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENFlashGenerationOptions fromJSON(const Json& json, const JSONDecodingContext& context = {});
    friend bool operator==(const PLOVENFlashGenerationOptions&, const PLOVENFlashGenerationOptions&) = default;
};

}  // namespace ploven
