/*
 * Checks the generation options of a request and converts them to and from JSON. One field table
 * drives both directions, so encoding and decoding use the same names. Decoding does not apply the
 * range rules; validate() is a separate step because it needs the checkpoint kind, which the JSON
 * does not carry.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashGenerationOptions.hpp"

#include "PLOVENCore/Foundation/JSONFloatCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

// Both kinds accept "low" and "xhigh". The standard checkpoint adds "high" and the other adds
// "medium", so neither takes the other's middle value.
bool acceptedEffort(const std::string& effort, bool standardQwen4) {
    if (effort == "low" || effort == "xhigh") return true;
    return standardQwen4 ? effort == "high" : effort == "medium";
}

// A new option must be added here as well as to the struct, or it is lost in a round trip through
// JSON.
constexpr auto flashGenerationOptionsFields = jsonFields(
    jsonCodedField<JSONFloat32Coder>("minP", &PLOVENFlashGenerationOptions::minP),
    jsonCodedField<JSONFloat32Coder>("frequencyPenalty", &PLOVENFlashGenerationOptions::frequencyPenalty),
    jsonCodedField<JSONFloat32Coder>("presencePenalty", &PLOVENFlashGenerationOptions::presencePenalty),
    jsonCodedField<JSONFloat32Coder>("repetitionPenalty", &PLOVENFlashGenerationOptions::repetitionPenalty),
    jsonField("stop", &PLOVENFlashGenerationOptions::stop),
    jsonField("enableThinking", &PLOVENFlashGenerationOptions::enableThinking),
    jsonField("reasoningEffort", &PLOVENFlashGenerationOptions::reasoningEffort),
    jsonField("preserveThinking", &PLOVENFlashGenerationOptions::preserveThinking),
    jsonField("responseFormat", &PLOVENFlashGenerationOptions::responseFormat),
    jsonField("toolChoice", &PLOVENFlashGenerationOptions::toolChoice),
    jsonField("parallelToolCalls", &PLOVENFlashGenerationOptions::parallelToolCalls));

}  // namespace

void PLOVENFlashGenerationOptions::validate(bool standardQwen4) const {
    // NaN fails every comparison and is refused. The limits themselves are allowed: minP of 1 and
    // a penalty of -2 pass, but a repetition penalty of 0 does not. Empty stop strings are
    // refused, and a reasoning effort is valid only with thinking enabled.
    const bool valid =
        (minP == 0 || (minP > 0 && std::isfinite(minP))) && minP <= 1 && std::isfinite(frequencyPenalty) &&
        std::fabs(frequencyPenalty) <= 2 && std::isfinite(presencePenalty) && std::fabs(presencePenalty) <= 2 &&
        std::isfinite(repetitionPenalty) && repetitionPenalty > 0 && stop.size() <= maximumStopCount &&
        std::none_of(stop.begin(), stop.end(), [](const std::string& s) { return s.empty(); }) &&
        (!reasoningEffort || (acceptedEffort(*reasoningEffort, standardQwen4) && enableThinking));
    if (!valid) flashError::fail("invalid_generation_options");
}

Json PLOVENFlashGenerationOptions::toJSON(JSONForm form) const {
    return flashGenerationOptionsFields.encode(*this, form);
}

PLOVENFlashGenerationOptions PLOVENFlashGenerationOptions::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return flashGenerationOptionsFields.decode(json, context);
}

}  // namespace ploven
