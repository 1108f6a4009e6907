/*
 * Picks one of three page texts from two flags, keeping no state. A missing setup model is decided
 * first, so the installed flag matters only once a model exists.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupModelsPagePresentation.hpp"

namespace ploven {

PLOVENSetupModelsPagePresentation PLOVENSetupModelsPagePresentation::forSetupModel(
    bool hasSetupModel, bool installedInThisAssistant, std::optional<std::int64_t> recommendedSystemMemoryGiB) {
    if (!hasSetupModel) {
        // Both forms end in "Easy Start" because the subtitle continues with " recommends". A
        // value of 16 gives "On supported computers with 16 GiB or more, Easy Start recommends
        // ...".
        const std::string computers = recommendedSystemMemoryGiB
                                          ? "On supported computers with " +
                                                std::to_string(*recommendedSystemMemoryGiB) + " GiB or more, Easy Start"
                                          : "Easy Start";
        // Title and ready text are views, so they must refer to literals; only the subtitle,
        // composed here, owns its characters.
        return {"Get Your First Local Model",
                "PLOVEN needs a Local model before it can answer in a Session. " + computers +
                    " recommends Llama 3.2 3B as the capable first model.",
                ""};
    }
    if (installedInThisAssistant) {
        return {"Your Local Model Is Installed",
                "The download finished and every file was verified against the curated catalogue.",
                "The model is installed on this computer. Continue to run the Local Quick Test, a short check that the "
                "model answers."};
    }
    return {"Use Your Installed Local Model",
            "PLOVEN found a ready installed model and will reuse it without requiring another download.",
            "PLOVEN will reuse this installed model. No additional download, licence acknowledgement, or network "
            "authorization is required. Continue to run the Local Quick Test, a short check that the model answers."};
}

}  // namespace ploven
