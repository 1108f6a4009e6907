#pragma once

// The heading of the setup's models page and the line under a ready setup model: a model found
// installed is reused; one the user has just downloaded in this assistant is simply ready. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct PLOVENSetupModelsPagePresentation {
    std::string_view title;
    std::string subtitle;
    // Empty without a setup model.
    std::string_view readyText;

    // `recommendedSystemMemoryGiB`: the smallest computer the recommended starter answers on, from its
    // catalogue record; without one the page names no size.
    static PLOVENSetupModelsPagePresentation forSetupModel(bool hasSetupModel, bool installedInThisAssistant,
                                                           std::optional<std::int64_t> recommendedSystemMemoryGiB);
};

}  // namespace ploven
