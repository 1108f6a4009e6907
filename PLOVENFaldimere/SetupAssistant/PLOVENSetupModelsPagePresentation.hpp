#pragma once

// The heading of the setup's models page and the line under a ready setup model: a model found
// installed is reused; one the user has just downloaded in this assistant is simply ready. Pure.

#include <string_view>

namespace ploven {

struct PLOVENSetupModelsPagePresentation {
    std::string_view title;
    std::string_view subtitle;
    // Empty without a setup model.
    std::string_view readyText;

    static PLOVENSetupModelsPagePresentation forSetupModel(bool hasSetupModel, bool installedInThisAssistant);
};

}  // namespace ploven
