/*
 * Opens a voice call on a call session, keeps it under watch and records why it failed or ended.
 * `start` passes four callbacks to the voice conversation, which uses them to check the call, read
 * the session, submit a turn and cancel a request. A monitor coroutine polls the same check and
 * closes the call once it fails. The callbacks and the monitor hold QPointers, so each tests for
 * destroyed objects before using them. `endReason_` is shared by `start`, the monitor and `end`.
 */
#include "PLOVENFaldimere/Companion/CompanionCallController.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

CompanionCallController::CompanionCallController(QObject* parent) : QObject(parent) {}

// Releasing the controller cancels nothing.
CompanionCallController::~CompanionCallController() = default;

// The signal goes out on a change of value, so two failed starts in a row with the same message
// emit it once.
void CompanionCallController::setEndReason(const std::optional<std::string>& reason) {
    if (reason == endReason_) return;
    endReason_ = reason;
    emit endReasonChanged();
}

// The checks run in order and the first match wins, so with the companion hidden and Reader
// disabled the user is told to show the companion. The reader parameter is unnamed because it is
// not read.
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
    // No call is open at this point, so a session ID still held here belongs to an earlier call.
    // While its request runs, a new call has to wait.
    if (state.callSessionID() && model.isRequestActive(*state.callSessionID())) {
        return "The previous call is still ending. Its transcript is being saved.";
    }
    const CompanionPreferences& preferences = state.preferences();
    return model.companionModelIssue(preferences.modelChoice(preferences.character()));
}

// The text from `startIssue` is dropped here and the general message kept as the reason. A caller
// that wants the specific cause asks `startIssue` itself.
bool CompanionCallController::start(WorkspaceModel& model, ReaderService& reader, CompanionDesktopState& state,
                                    std::function<std::int64_t()> maximumOutputTokens) {
    if (startIssue(model, &reader, state)) {
        setEndReason(std::string(couldNotStartMessage));
        return false;
    }
    const std::optional<UUID> callSession = state.beginCall(model);
    if (!callSession) {
        setEndReason(std::string(couldNotStartMessage));
        return false;
    }
    const std::optional<CompanionVoiceConversation::Context> context = state.callContext(model);
    if (!context || !model.canSend(callSession)) {
        // `beginCall` has already opened the call, so this path must close it again. Left open, it
        // would make the next `startIssue` answer that a call is already open.
        state.endCall(model);
        setEndReason("The call model changed before the call could start.");
        return false;
    }
    setEndReason(std::nullopt);
    // A monitor still asleep from an earlier call on the same session would find a different
    // conversation ID on waking and end the new call.
    monitor_.cancel();
    const CompanionPreferences& preferences = state.preferences();
    // Read once and captured by value, so every reply of this call uses the voice profile chosen
    // at its start.
    const std::optional<UUID> voiceProfile = preferences.voiceProfileID(preferences.character());

    const QPointer<CompanionDesktopState> weakState(&state);
    const QPointer<WorkspaceModel> weakModel(&model);
    const QPointer<ReaderService> weakReader(&reader);
    const QPointer<CompanionCallController> self(this);
    const UUID session = *callSession;
    const CompanionVoiceConversation::Context call = *context;
    // Whether the call may go on.
    const auto validate = [weakState, weakModel, session, call]() -> bool {
        if (!weakState || !weakModel) return false;
        WorkspaceModel& workspace = *weakModel;
        const CompanionDesktopState& current = *weakState;
        if (!workspace.featureEnabled(FeatureID::sessionCompanion, {}) || !workspace.featureEnabled(FeatureID::sessionVoiceInput, {})) {
            return false;
        }
        if (!current.isCallOpen() || current.mode() != CompanionDesktopState::InteractionMode::call) return false;
        // An absent session ID compares unequal to `session` and fails as well. Comparing the
        // whole context means that a change to what it holds during the call ends the call instead
        // of being adopted.
        if (!current.preferences().enabled() || current.callSessionID() != session || current.callContext(workspace) != call) return false;
        const auto stored = workspace.session(session);
        if (!stored || stored->isArchived || workspace.companionModelIssue(call.modelChoice)) return false;
        return workspace.featureEnabled(FeatureID::sessionReader, {});
    };
    const auto snapshot = [weakModel, session]() {
        CompanionVoiceConversation::ConversationSnapshot facts;
        // With the model gone, the conversation receives default facts, with no session and no
        // active request set by this code.
        if (!weakModel) return facts;
        facts.session = weakModel->session(session);
        facts.activeRequestID = weakModel->companionActiveRequestID(session);
        if (const auto pending = weakModel->pendingSubmission(session)) facts.failureMessage = pending->failureMessage;
        facts.readerEnabled = weakModel->featureEnabled(FeatureID::sessionReader, {});
        facts.requestIsActive = weakModel->isRequestActive(session);
        return facts;
    };
    // One spoken turn into the call session.
    const auto submit = [weakState, weakModel, weakReader, validate, session, voiceProfile,
                         maximumOutputTokens = std::move(maximumOutputTokens)](const std::string& prompt,
                                                                               const UUID& conversationID) {
        if (!weakState || !weakModel || !weakReader) return;
        CompanionVoiceConversation& voice = weakState->voice();
        // A turn may arrive after its conversation was replaced or stopped. It is dropped
        // silently, since stopping here could hit a newer conversation.
        if (!voice.acceptsConversationSubmission(conversationID) || !validate()) return;
        if (!weakModel->canSend(session)) {
            if (voice.acceptsConversationSubmission(conversationID)) {
                voice.stopConversation("The call cannot send this turn. Check model availability.");
            }
            return;
        }
        // Without a callback the cap is 0, which means automatic.
        const std::int64_t maxOutputTokens = maximumOutputTokens ? maximumOutputTokens() : 0;
        const bool sent = weakModel->sendPrompt(prompt, session, PLOVENContextStrategy::summaryPlusRecent,
                                                maxOutputTokens, {}, {}, CompanionCharacter::ploven);
        // `voice` is a reference into the desktop state, so the state must be known to be alive
        // after the send before `voice` is used again.
        if (!weakState || !weakModel) return;
        std::optional<UUID> request = weakModel->companionActiveRequestID(session);
        // A request that is no longer active has no active ID. The newest user turn then supplies
        // it, found by searching the turns from the back.
        if (!request) {
            if (const auto stored = weakModel->session(session)) {
                const auto& turns = stored->turns;
                const auto lastUser = std::find_if(turns.rbegin(), turns.rend(),
                                                   [](const PLOVENTurn& turn) { return turn.role == PLOVENTurnRole::user; });
                if (lastUser != turns.rend()) request = lastUser->requestID;
            }
        }
        // `sent` is tested along with the ID because after a refused send the newest user turn can
        // be an earlier one, whose request ID would pass for this turn's.
        if (!sent || !request) {
            if (voice.acceptsConversationSubmission(conversationID)) {
                voice.stopConversation("The spoken turn was not accepted. The call has ended.");
            }
            return;
        }
        // Asked again because the send may have changed the conversation. The reply and its
        // request ID are in place before the phase becomes waiting.
        if (voice.acceptsConversationSubmission(conversationID)) {
            voice.setReviewSessionID(std::nullopt);
            voice.setReviewCharacter(std::nullopt);
            voice.cancelAutomaticReply();
            voice.setReplyReader(weakReader);
            voice.setReply(CompanionVoiceConversation::Reply{session, *request, voiceProfile, std::nullopt, false, 0});
            voice.setConversationRequestID(request);
            voice.setConversationPhase(CompanionVoiceConversation::ConversationPhase::waiting);
        }
        // Passes the session on at once, so reply content already stored by now is observed
        // without waiting for a later change.
        voice.observeReply(weakModel->session(session), weakState->preferences().enabled(),
                           weakModel->featureEnabled(FeatureID::sessionReader, {}));
    };
    // A late cancel for request A does nothing once request B is active, so it cannot stop the
    // following turn.
    const auto cancelRequest = [weakModel, session](const UUID& requestID) {
        if (weakModel && weakModel->companionActiveRequestID(session) == requestID) weakModel->cancelGeneration(session);
    };
    state.voice().startConversation(call, reader, true, validate, snapshot, submit, cancelRequest);
    // Read after the start so that it names the new conversation. The monitor treats a different
    // ID as the end of this call.
    const std::optional<UUID> conversation = state.voice().conversationID();

    // Polls every 100 ms, so a change that ends the call is acted on up to about that much later.
    // The pointers are tested on each pass because their objects may be destroyed during the
    // sleep.
    monitor_ = AsyncTask::start([self, weakState, weakModel, validate, session, conversation]() -> QCoro::Task<void> {
        for (;;) {
            if (!self || !weakState || !weakModel) co_return;
            // A call closed elsewhere, or one now on another session, is not this monitor's to
            // end. It leaves without touching the reason.
            if (weakState->callSessionID() != session || !weakState->isCallOpen()) co_return;
            if (validate() && weakState->voice().conversationID() == conversation) {
                co_await sleepFor(std::chrono::milliseconds(100));
                continue;
            }
            // The conversation's own notice takes precedence, such as the text given to
            // `stopConversation` by a failed turn, if it is still set. It is read before the call
            // is closed.
            self->setEndReason(weakState->voice().notice().value_or(
                "The call ended because its companion, model or availability changed."));
            weakState->endCall(*weakModel);
            co_return;
        }
    });
    return true;
}

void CompanionCallController::end(WorkspaceModel& model, CompanionDesktopState& state) {
    // The monitor is stopped first so that it cannot record a reason for a call the user ended.
    monitor_.cancel();
    monitor_ = AsyncTask();
    setEndReason(std::nullopt);
    state.endCall(model);
}

}  // namespace ploven
