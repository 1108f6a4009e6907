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

// Single precision, sent as the double it widens to.
struct FlashGenerationFloatCoder {
    static Json encode(float value, JSONForm form) { return JSONCoder<double>::encode(value, form); }
    static float decode(const Json& value, const JSONDecodingContext& context) {
        return static_cast<float>(JSONCoder<double>::decode(value, context));
    }
};

constexpr auto flashGenerationOptionsFields = jsonFields(
    jsonCodedField<FlashGenerationFloatCoder>("minP", &PLOVENFlashGenerationOptions::minP),
    jsonCodedField<FlashGenerationFloatCoder>("frequencyPenalty", &PLOVENFlashGenerationOptions::frequencyPenalty),
    jsonCodedField<FlashGenerationFloatCoder>("presencePenalty", &PLOVENFlashGenerationOptions::presencePenalty),
    jsonCodedField<FlashGenerationFloatCoder>("repetitionPenalty", &PLOVENFlashGenerationOptions::repetitionPenalty),
    jsonField("stop", &PLOVENFlashGenerationOptions::stop),
    jsonField("enableThinking", &PLOVENFlashGenerationOptions::enableThinking),
    jsonField("reasoningEffort", &PLOVENFlashGenerationOptions::reasoningEffort),
    jsonField("preserveThinking", &PLOVENFlashGenerationOptions::preserveThinking),
    jsonField("responseFormat", &PLOVENFlashGenerationOptions::responseFormat),
    jsonField("toolChoice", &PLOVENFlashGenerationOptions::toolChoice),
    jsonField("parallelToolCalls", &PLOVENFlashGenerationOptions::parallelToolCalls));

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
    return flashGenerationOptionsFields.encode(*this, form);
}

PLOVENFlashGenerationOptions PLOVENFlashGenerationOptions::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return flashGenerationOptionsFields.decode(json, context);
}

}  // namespace ploven
