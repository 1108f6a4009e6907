#include "PLOVENDORUravuza/Flash/PLOVENFlashGenerationOptions.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

bool acceptedEffort(const std::string& effort, bool standardQwen4) {
    if (effort == "low" || effort == "xhigh") return true;
    return standardQwen4 ? effort == "high" : effort == "medium";
}

float requiredFloat(const JSONObjectReader& reader, std::string_view key) {
    return static_cast<float>(reader.required<double>(key));
}

}  // namespace

void PLOVENFlashGenerationOptions::validate(bool standardQwen4) const {
    const bool valid =
        (minP == 0 || (minP > 0 && std::isfinite(minP))) && minP <= 1 && std::isfinite(frequencyPenalty) &&
        std::fabs(frequencyPenalty) <= 2 && std::isfinite(presencePenalty) && std::fabs(presencePenalty) <= 2 &&
        std::isfinite(repetitionPenalty) && repetitionPenalty > 0 && stop.size() <= maximumStopCount &&
        std::none_of(stop.begin(), stop.end(), [](const std::string& s) { return s.empty(); }) &&
        (!reasoningEffort || (acceptedEffort(*reasoningEffort, standardQwen4) && enableThinking));
    if (!valid) flashError::fail("invalid_generation_options");
}

Json PLOVENFlashGenerationOptions::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("minP", static_cast<double>(minP))
        .set("frequencyPenalty", static_cast<double>(frequencyPenalty))
        .set("presencePenalty", static_cast<double>(presencePenalty))
        .set("repetitionPenalty", static_cast<double>(repetitionPenalty))
        .set("stop", stop)
        .set("enableThinking", enableThinking)
        .set("reasoningEffort", reasoningEffort)
        .set("preserveThinking", preserveThinking)
        .set("responseFormat", responseFormat)
        .set("toolChoice", toolChoice)
        .set("parallelToolCalls", parallelToolCalls)
        .take();
}

PLOVENFlashGenerationOptions PLOVENFlashGenerationOptions::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {.minP = requiredFloat(reader, "minP"),
            .frequencyPenalty = requiredFloat(reader, "frequencyPenalty"),
            .presencePenalty = requiredFloat(reader, "presencePenalty"),
            .repetitionPenalty = requiredFloat(reader, "repetitionPenalty"),
            .stop = reader.required<std::vector<std::string>>("stop"),
            .enableThinking = reader.required<bool>("enableThinking"),
            .reasoningEffort = reader.optional<std::string>("reasoningEffort"),
            .preserveThinking = reader.required<bool>("preserveThinking"),
            .responseFormat = reader.optional<PLOVENFlashStructuredOutput>("responseFormat"),
            .toolChoice = reader.required<std::string>("toolChoice"),
            .parallelToolCalls = reader.required<bool>("parallelToolCalls")};
}

}  // namespace ploven
