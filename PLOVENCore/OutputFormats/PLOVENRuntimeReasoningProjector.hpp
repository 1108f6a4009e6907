#pragma once

#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningSegment.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ploven {

// Splits one generation's output into reasoning and answer while it streams, under the channel
// markers of the contract's runtime adapter. Every append projects the whole output again and
// answers what changed for the receiver: an extending update in the common case, a replacing one
// when earlier text turned out to mean something else. A value: copying it copies its progress.
// Owned by the one task that decodes the stream.
class PLOVENRuntimeReasoningProjector {
public:
    // Only a valid `structuredChannels` contract (the only kind that names an adapter) can drive
    // streaming; anything else gives no projector, and the generation sends no reasoning updates.
    static std::optional<PLOVENRuntimeReasoningProjector> make(const PLOVENReasoningOutputContract& contract,
                                                               bool modelThinkingEnabled);

    const PLOVENReasoningOutputContract& contract() const { return contract_; }
    const std::string& rawOutput() const { return rawOutput_; }
    const std::vector<PLOVENReasoningSegment>& projectedSegments() const { return projectedSegments_; }
    bool modelThinkingEnabled() const { return modelThinkingEnabled_; }

    // Nothing when nothing visible changed. Text that may still turn into a marker, and a UTF-8
    // sequence cut off at the end of the chunk, are held back until a later chunk settles them.
    std::optional<RuntimeReasoningOutputUpdate> append(std::string_view chunk);
    // The last update of the generation: nothing is held back any more.
    std::optional<RuntimeReasoningOutputUpdate> finalize();

private:
    PLOVENRuntimeReasoningProjector(PLOVENReasoningOutputContract contract, bool modelThinkingEnabled)
        : contract_(std::move(contract)), modelThinkingEnabled_(modelThinkingEnabled) {}

    std::vector<PLOVENReasoningSegment> projection(std::string_view rawOutput, bool terminal) const;
    std::vector<PLOVENReasoningSegment> nemotronProjection(std::string_view rawOutput, bool terminal) const;
    std::optional<RuntimeReasoningOutputUpdate> update(std::vector<PLOVENReasoningSegment> segments);
    static std::optional<std::vector<PLOVENReasoningSegment>> appendOnlySuffix(
        const std::vector<PLOVENReasoningSegment>& previous, const std::vector<PLOVENReasoningSegment>& next);

    PLOVENReasoningOutputContract contract_;
    std::string rawOutput_;
    std::vector<PLOVENReasoningSegment> projectedSegments_;
    bool modelThinkingEnabled_ = false;
};

}  // namespace ploven
