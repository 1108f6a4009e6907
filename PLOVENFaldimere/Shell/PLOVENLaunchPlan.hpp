#pragma once

// The start-up's decisions that need no window: which window it presents, whether the setup assistant
// is due, which session it falls back to, and when the reasoning preferences go.

#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#endif

#include <array>
#include <optional>
#include <string_view>

namespace ploven {

class UserDefaults;
class WorkspaceModel;

struct PLOVENLaunchPlan {
    PLOVENLaunchDestination destination = PLOVENLaunchDestination::sessionWindow;

    // A due setup assistant opens over the session window, whatever the preference.
    static PLOVENLaunchPlan make(bool setupDue, PLOVENLaunchDestination preferred);
    static bool isSetupDue(bool setupCompleted, bool suppressesAutomaticPresentation);

    friend bool operator==(const PLOVENLaunchPlan&, const PLOVENLaunchPlan&) = default;
};

// The reasoning settings that go when the feature is off; the Nemotron thinking key stays.
inline constexpr std::array<std::string_view, 4> removedReasoningPreferenceKeys{
    "advanced.separateModelReasoning", "advanced.reasoningPanelExpanded", "advanced.includeReasoningInExports",
    "advanced.retainRawModelStreamForDiagnostics"};

// Removes the reasoning settings, so that every reader falls back to its default.
void disableReasoningOutputPreferences(UserDefaults& defaults);

// Only a configuration that loaded can say the feature is off: a build whose packaged configuration
// failed keeps the user's settings for when it loads again.
bool reasoningOutputResolvesDisabled(const WorkspaceModel& model);

// The first unarchived session in sidebar order, whatever the sidebar's search text hides.
std::optional<UUID> startupFallbackSessionID(const WorkspaceModel& model);

}  // namespace ploven
