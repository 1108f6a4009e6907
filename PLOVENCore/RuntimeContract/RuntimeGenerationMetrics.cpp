#include "PLOVENCore/RuntimeContract/RuntimeGenerationMetrics.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <cmath>

namespace ploven {

std::optional<double> RuntimeGenerationMetrics::tokensPerSecond(std::int64_t tokens, double seconds) {
    if (tokens < 1 || !(seconds > 0)) return std::nullopt;
    return static_cast<double>(tokens) / seconds;
}

bool RuntimeGenerationMetrics::isValid() const {
    return promptTokenCount >= 0 && generationTokenCount >= 0 && std::isfinite(promptSeconds) && promptSeconds >= 0 &&
           std::isfinite(generationSeconds) && generationSeconds >= 0;
}

void RuntimeGenerationMetrics::validate() const {
    if (!isValid()) throw RuntimeContractError(RuntimeContractError::Code::invalidGenerationMetrics);
}

Json RuntimeGenerationMetrics::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("promptTokenCount", promptTokenCount)
        .set("generationTokenCount", generationTokenCount)
        .set("promptSeconds", promptSeconds)
        .set("generationSeconds", generationSeconds)
        .set("stopReason", stopReason)
        .take();
}

RuntimeGenerationMetrics RuntimeGenerationMetrics::fromJSON(const Json& value, const JSONDecodingContext& context) {
    const JSONObjectReader reader(value, context);
    return {reader.required<std::int64_t>("promptTokenCount"), reader.required<std::int64_t>("generationTokenCount"),
            reader.required<double>("promptSeconds"), reader.required<double>("generationSeconds"),
            reader.required<RuntimeGenerationStopReason>("stopReason")};
}

}  // namespace ploven
