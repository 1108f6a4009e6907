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

constexpr auto runtimeGenerationMetricsFields = jsonFields(
    jsonField("promptTokenCount", &RuntimeGenerationMetrics::promptTokenCount),
    jsonField("generationTokenCount", &RuntimeGenerationMetrics::generationTokenCount),
    jsonField("promptSeconds", &RuntimeGenerationMetrics::promptSeconds),
    jsonField("generationSeconds", &RuntimeGenerationMetrics::generationSeconds),
    jsonField("stopReason", &RuntimeGenerationMetrics::stopReason));

void RuntimeGenerationMetrics::hash(Hasher& hasher) const { runtimeGenerationMetricsFields.hash(*this, hasher); }

Json RuntimeGenerationMetrics::toJSON(JSONForm form) const {
    return runtimeGenerationMetricsFields.encode(*this, form);
}

RuntimeGenerationMetrics RuntimeGenerationMetrics::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return runtimeGenerationMetricsFields.decode(value, context);
}

}  // namespace ploven
