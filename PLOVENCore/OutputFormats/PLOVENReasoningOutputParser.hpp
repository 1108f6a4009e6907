#pragma once

#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningPresentationSnapshot.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningProjection.hpp"

#include <string_view>

namespace ploven {

// Splits a whole model output into reasoning and answer under one turn's reasoning settings. Pure:
// the same text and settings always give the same projection, and no text is lost or altered.
class PLOVENReasoningOutputParser {
public:
    PLOVENReasoningOutputParser() = delete;

    static constexpr std::string_view unsupportedNotice =
        "PLOVEN could not reliably separate model reasoning from the answer. The complete model output is "
        "preserved.";

    // Only `taggedText` contracts are split here; channel output is split while it streams, so it
    // fails here like text that breaks the contract's delimiters.
    static PLOVENReasoningProjection project(std::string_view rawOutput,
                                             const PLOVENReasoningPresentationSnapshot& snapshot);

private:
    static PLOVENReasoningProjection projectTagged(std::string_view rawOutput,
                                                   const PLOVENReasoningOutputContract& contract);
};

}  // namespace ploven
