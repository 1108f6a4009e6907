#include "PLOVENCore/SessionData/PLOVENGenerationMetrics.hpp"

namespace ploven {

std::optional<double> PLOVENGenerationMetrics::generationTokensPerSecond() const {
    if (!exactGeneratedTokens || !generationSeconds) return std::nullopt;
    return RuntimeGenerationMetrics::tokensPerSecond(*exactGeneratedTokens, *generationSeconds);
}

Json PLOVENGenerationMetrics::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("generationStartedAt", generationStartedAt)
        .set("firstChunkAt", firstChunkAt)
        .set("lastChunkAt", lastChunkAt)
        .set("terminalAt", terminalAt)
        .set("streamedChunkCount", streamedChunkCount)
        .set("streamedUTF8Bytes", streamedUTF8Bytes)
        .set("exactPromptTokens", exactPromptTokens)
        .set("exactGeneratedTokens", exactGeneratedTokens)
        .set("promptProcessingSeconds", promptProcessingSeconds)
        .set("generationSeconds", generationSeconds)
        .set("runtimeStopReason", runtimeStopReason)
        .set("note", note)
        .take();
}

PLOVENGenerationMetrics PLOVENGenerationMetrics::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .generationStartedAt = reader.optional<Date>("generationStartedAt"),
        .firstChunkAt = reader.optional<Date>("firstChunkAt"),
        .lastChunkAt = reader.optional<Date>("lastChunkAt"),
        .terminalAt = reader.optional<Date>("terminalAt"),
        .streamedChunkCount = reader.required<std::int64_t>("streamedChunkCount"),
        .streamedUTF8Bytes = reader.required<std::int64_t>("streamedUTF8Bytes"),
        .exactPromptTokens = reader.optional<std::int64_t>("exactPromptTokens"),
        .exactGeneratedTokens = reader.optional<std::int64_t>("exactGeneratedTokens"),
        .promptProcessingSeconds = reader.optional<double>("promptProcessingSeconds"),
        .generationSeconds = reader.optional<double>("generationSeconds"),
        .runtimeStopReason = reader.optional<RuntimeGenerationStopReason>("runtimeStopReason"),
        .note = reader.required<std::string>("note"),
    };
}

void PLOVENGenerationMetrics::hash(Hasher& hasher) const {
    hasher.combine(generationStartedAt)
        .combine(firstChunkAt)
        .combine(lastChunkAt)
        .combine(terminalAt)
        .combine(streamedChunkCount)
        .combine(streamedUTF8Bytes)
        .combine(exactPromptTokens)
        .combine(exactGeneratedTokens)
        .combine(promptProcessingSeconds)
        .combine(generationSeconds)
        .combine(runtimeStopReason)
        .combine(note);
}

}  // namespace ploven
