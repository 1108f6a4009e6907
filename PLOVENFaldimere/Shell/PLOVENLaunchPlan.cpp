/*
 * Answers the start-up's questions from plain flags or from the workspace model, and only the
 * removal of the reasoning preferences changes stored data.
 */
#include "PLOVENFaldimere/Shell/PLOVENLaunchPlan.hpp"

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

PLOVENLaunchPlan PLOVENLaunchPlan::make(bool setupDue, PLOVENLaunchDestination preferred) {
    return {setupDue ? PLOVENLaunchDestination::sessionWindow : preferred};
}

bool PLOVENLaunchPlan::isSetupDue(bool setupCompleted, bool suppressesAutomaticPresentation) {
    return !setupCompleted && !suppressesAutomaticPresentation;
}

void disableReasoningOutputPreferences(UserDefaults& defaults) {
    for (const auto key : removedReasoningPreferenceKeys) defaults.remove(key);
}

bool reasoningOutputResolvesDisabled(const WorkspaceModel& model) {
    // All three parts must be present before the feature is asked about. A false result therefore
    // means either that the feature is on or that its state is unknown.
    const bool configurationLoaded = model.featureCatalogue() && model.buildProfile() && model.featureResolver();
    return configurationLoaded && !model.featureEnabled(FeatureID::sessionReasoningOutput, {"mlx"});
}

std::optional<UUID> startupFallbackSessionID(const WorkspaceModel& model) {
    const auto sessions = model.filteredSessions(false, "");
    // Guards front(), which must not be called on an empty list.
    if (sessions.empty()) return std::nullopt;
    return sessions.front().id;
}

}  // namespace ploven
