#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeGenerationMetrics.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// The timing and size record of one assistant reply. The application's own observations of the
// stream (times, chunk events, bytes) are kept apart from the service's authoritative completion
// figures, which are never estimated from the stream. Filled through the turn's operations; a
// default-constructed record is the empty one they start from.
struct PLOVENGenerationMetrics {
    static constexpr std::string_view measurementNote =
        "Streamed chunk counts measure runtime events, not tokens. Exact prompt/output tokens and tensor library "
        "phase timings are populated only from authoritative runtime completion metadata; resource observations "
        "remain unavailable.";

    std::optional<Date> generationStartedAt;
    // Set by the first recorded batch and never changed afterwards.
    std::optional<Date> firstChunkAt;
    std::optional<Date> lastChunkAt;
    std::optional<Date> terminalAt;
    // Chunk events, not tokens.
    std::int64_t streamedChunkCount = 0;
    std::int64_t streamedUTF8Bytes = 0;
    std::optional<std::int64_t> exactPromptTokens;
    std::optional<std::int64_t> exactGeneratedTokens;
    std::optional<double> promptProcessingSeconds;
    std::optional<double> generationSeconds;
    std::optional<RuntimeGenerationStopReason> runtimeStopReason;
    std::string note = std::string(measurementNote);

    // Not stored: the service's generated tokens over its generation time, by the runtime's rule.
    std::optional<double> generationTokensPerSecond() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENGenerationMetrics fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENGenerationMetrics&, const PLOVENGenerationMetrics&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENGenerationMetrics> : ploven::RecordHash<ploven::PLOVENGenerationMetrics> {};
