/*
 * Filters the given models to the eligible ones, then tries three choices in falling priority and
 * returns a copy of the first that succeeds.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStarterPolicy.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

std::optional<CuratedModel> PLOVENSetupStarterPolicy::reusableInstalledModel(
    const std::vector<CuratedModel>& models, const std::optional<std::string>& preferredModelID) {
    // Holds pointers into the caller's vector, valid only during this call; the result is copied
    // out before they go.
    std::vector<const CuratedModel*> eligible;
    for (const CuratedModel& model : models) {
        if (model.revision && model.runtimeProfile) eligible.push_back(&model);
    }
    const auto withID = [&](std::string_view id) -> const CuratedModel* {
        const auto found = std::find_if(eligible.begin(), eligible.end(), [&](const CuratedModel* model) { return model->id == id; });
        return found == eligible.end() ? nullptr : *found;
    };
    // A preferred model that is absent or not eligible is no error; the choice moves on to the
    // recommended starter.
    if (preferredModelID) {
        if (const CuratedModel* preferred = withID(*preferredModelID)) return *preferred;
    }
    if (const CuratedModel* recommended = withID(recommendedStarterID)) return *recommended;
    const CuratedModel* smallest = nullptr;
    const auto required = [](const CuratedModel* model) {
        return model->runtimeProfile ? model->runtimeProfile->requiredBytes : std::numeric_limits<std::uint64_t>::max();
    };
    for (const CuratedModel* model : eligible) {
        // The strict comparison keeps the earlier model on ties: requirements 4, 3, 3 select the
        // second.
        if (!smallest || required(model) < required(smallest)) smallest = model;
    }
    if (!smallest) return std::nullopt;
    return *smallest;
}

}  // namespace ploven
