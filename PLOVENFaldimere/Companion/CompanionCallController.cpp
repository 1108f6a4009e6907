#include "PLOVENFaldimere/Companion/CompanionCallController.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

CompanionCallController::CompanionCallController(QObject* parent) : QObject(parent) {}

// Releasing the controller cancels nothing.
CompanionCallController::~CompanionCallController() = default;

void CompanionCallController::setEndReason(const std::optional<std::string>& reason) {
    if (reason == endReason_) return;
    endReason_ = reason;
    emit endReasonChanged();
}

std::optional<std::string> CompanionCallController::startIssue(WorkspaceModel& model, ReaderService*,
                                                               const CompanionDesktopState& state) const {
    if (!model.featureEnabled(FeatureID::sessionCompanion, {}) || !model.featureEnabled(FeatureID::sessionVoiceInput, {})) {
        return "Voice input is unavailable in the current configuration.";
    }
    if (state.isCallOpen()) return "A call is already open.";
    if (!model.isSessionStoreLoaded()) return "Sessions are still loading.";
    if (!state.preferences().enabled()) return "Show the companion before starting a call.";
    if (state.voice().capture() || state.voice().input().isBusy()) return "Finish the voice message first.";
    if (state.isPreparingAttachments()) return "Wait for attachment preparation to finish.";
    if (!model.featureEnabled(FeatureID::sessionReader, {})) return "Enable Reader to hear call replies.";
    if (!model.canPerformBackupMaintenance()) return "Wait for the current model or storage operation to finish.";
    if (state.callSessionID() && model.isRequestActive(*state.callSessionID())) {
        return "The previous call is still ending. Its transcript is being saved.";
    }
    const CompanionPreferences& preferences = state.preferences();
    return model.companionModelIssue(preferences.modelChoice(preferences.character()));
}

void CompanionCallController::end(WorkspaceModel& model, CompanionDesktopState& state) {
    monitor_.cancel();
    monitor_ = AsyncTask();
    setEndReason(std::nullopt);
    state.endCall(model);
}

}  // namespace ploven
