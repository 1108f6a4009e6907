#pragma once

#include "PLOVENCore/ContextAssembly/PLOVENContextBuildError.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENContextBuildPolicy.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

// An advisory prediction of a request's size against the model's context window.
struct PLOVENInputCapacityEstimate {
    std::int64_t estimatedTransmittedCharacters = 0;
    // Text tokens plus `estimatedMediaTokens`.
    std::int64_t estimatedInputTokens = 0;
    std::int64_t estimatedMediaTokens = 0;
    // The requested output held to the window, or what the window leaves for an automatic one.
    std::int64_t outputReserveTokens = 0;
    std::int64_t contextWindowTokens = 0;
    bool isNearOrOverCapacity = false;
    // Present exactly when `isNearOrOverCapacity`.
    std::optional<std::string> warning;

    friend bool operator==(const PLOVENInputCapacityEstimate&, const PLOVENInputCapacityEstimate&) = default;
};

// Predicts, from character counts alone, whether the request being written is likely to exceed
// the model's context window. It counts the layout the context builder would transmit, but takes
// each textual attachment's stored character count, counts exactly the attachments given (no
// duplicates removed, no stored ones added) and adds an allowance for image, audio and video.
// Cheap enough for every keystroke; the service's measurement at preflight decides.
class PLOVENInputCapacityEstimator {
public:
    PLOVENInputCapacityEstimator() = delete;

    static constexpr std::int64_t approximateCharactersPerToken = 4;
    static constexpr double warningThreshold = 0.9;
    // Offered to callers; the estimate does not use it.
    static constexpr std::int64_t runtimeOutputReserveTokens = 4096;

    // No estimate without a positive context window, whatever the policy. Otherwise throws
    // `PLOVENContextBuildError` (`invalidPolicy`) for a policy with a limit below 1.
    // `maxOutputTokens` 0 means automatic; `modelID` takes no part in the calculation.
    static std::optional<PLOVENInputCapacityEstimate> estimate(
        const PLOVENSession& session, const std::string& directPrompt, PLOVENContextStrategy strategy,
        std::int64_t maxOutputTokens, const std::vector<PLOVENAcceptedAttachment>& attachments,
        const std::string& modelID, const std::string& modelDisplayName,
        std::optional<std::int64_t> contextWindowTokens, const PLOVENContextBuildPolicy& policy);

    // Decimal digits grouped in threes with ","; a negative count shows as 0. No locale.
    static std::string formattedTokenCount(std::int64_t count);
};

}  // namespace ploven
