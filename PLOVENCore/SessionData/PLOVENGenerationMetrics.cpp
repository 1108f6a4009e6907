/*
 * Derives the generation speed from two stored figures, and maps the metrics record to JSON and to
 * a hash through one field table.
 */
#include "PLOVENCore/SessionData/PLOVENGenerationMetrics.hpp"

namespace ploven {

std::optional<double> PLOVENGenerationMetrics::generationTokensPerSecond() const {
    // Both figures have to be present; one alone gives no value rather than zero, and the streamed
    // chunk count is not used as a substitute for tokens.
    if (!exactGeneratedTokens || !generationSeconds) return std::nullopt;
    return RuntimeGenerationMetrics::tokensPerSecond(*exactGeneratedTokens, *generationSeconds);
}

// The speed has no entry because it is worked out on demand from exactGeneratedTokens and
// generationSeconds; a stored copy could come to disagree with them. The note is an ordinary
// field, so its text is saved and hashed with each record.
constexpr auto plovenGenerationMetricsFields = jsonFields(
    jsonField("generationStartedAt", &PLOVENGenerationMetrics::generationStartedAt),
    jsonField("firstChunkAt", &PLOVENGenerationMetrics::firstChunkAt),
    jsonField("lastChunkAt", &PLOVENGenerationMetrics::lastChunkAt),
    jsonField("terminalAt", &PLOVENGenerationMetrics::terminalAt),
    jsonField("streamedChunkCount", &PLOVENGenerationMetrics::streamedChunkCount),
    jsonField("streamedUTF8Bytes", &PLOVENGenerationMetrics::streamedUTF8Bytes),
    jsonField("exactPromptTokens", &PLOVENGenerationMetrics::exactPromptTokens),
    jsonField("exactGeneratedTokens", &PLOVENGenerationMetrics::exactGeneratedTokens),
    jsonField("promptProcessingSeconds", &PLOVENGenerationMetrics::promptProcessingSeconds),
    jsonField("generationSeconds", &PLOVENGenerationMetrics::generationSeconds),
    jsonField("runtimeStopReason", &PLOVENGenerationMetrics::runtimeStopReason),
    jsonField("note", &PLOVENGenerationMetrics::note));

Json PLOVENGenerationMetrics::toJSON(JSONForm form) const {
    return plovenGenerationMetricsFields.encode(*this, form);
}

PLOVENGenerationMetrics PLOVENGenerationMetrics::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenGenerationMetricsFields.decode(json, context);
}

void PLOVENGenerationMetrics::hash(Hasher& hasher) const { plovenGenerationMetricsFields.hash(*this, hasher); }

}  // namespace ploven
