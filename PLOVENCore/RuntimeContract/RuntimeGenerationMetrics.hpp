#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ploven {

enum class RuntimeGenerationStopReason { stop, length, cancelled };

template <>
struct EnumNames<RuntimeGenerationStopReason> {
    static constexpr std::array<std::string_view, 3> names{"stop", "length", "cancelled"};
};

// The service's authoritative figures of one finished generation.
struct RuntimeGenerationMetrics {
    std::int64_t promptTokenCount = 0;
    std::int64_t generationTokenCount = 0;
    double promptSeconds = 0;
    double generationSeconds = 0;
    RuntimeGenerationStopReason stopReason = RuntimeGenerationStopReason::stop;

    // The one rule for a generation speed, shared with the application's turn metrics: at least one
    // token over a duration greater than zero (NaN is not); an infinite duration gives 0.
    static std::optional<double> tokensPerSecond(std::int64_t tokens, double seconds);

    std::optional<double> generationTokensPerSecond() const {
        return tokensPerSecond(generationTokenCount, generationSeconds);
    }
    // Throws `RuntimeContractError::invalidGenerationMetrics`.
    void validate() const;
    bool isValid() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static RuntimeGenerationMetrics fromJSON(const Json& value, const JSONDecodingContext& context = {});

    friend bool operator==(const RuntimeGenerationMetrics&, const RuntimeGenerationMetrics&) = default;
    void hash(Hasher& hasher) const;
};

}  // namespace ploven

template <>
struct std::hash<ploven::RuntimeGenerationMetrics> : ploven::RecordHash<ploven::RuntimeGenerationMetrics> {};
