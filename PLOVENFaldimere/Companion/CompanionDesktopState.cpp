/*
 * Keeps the companion's conversation, the panel's form and the voice call in step with one
 * another. Showing the panel runs from `ensureConversation`, which reuses or creates a session,
 * through `beginPresentation`, which records where that session stood, to `show`, which turns the
 * preference on. The private setters change a field and signal when its value differs, so most
 * methods are sequences of setters whose order matters. `isCallOpen` guards much of this: an open
 * call blocks mode changes, composer requests and the discarding of the conversation. Ending a
 * call restores the message form and then either deletes the empty session or starts a background
 * confirmation, which `callSaveEpoch_` ties to that call.
 */
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"

#include "PLOVENFaldimere/Companion/CompanionModelSelection.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopGeometry.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Workspace/CompanionSessionTitle.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"

#include <algorithm>

namespace ploven {

namespace {

// Searches from the newest turn backwards, so with turns user A, assistant B, user C the user role
// gives C and the assistant role gives B. No session, or no turn of that role, gives no ID.
std::optional<UUID> lastTurnID(const std::optional<PLOVENSession>& session, PLOVENTurnRole role) {
    if (!session) return std::nullopt;
    const auto turn = std::find_if(session->turns.rbegin(), session->turns.rend(),
                                   [role](const PLOVENTurn& candidate) { return candidate.role == role; });
    return turn == session->turns.rend() ? std::nullopt : std::optional<UUID>(turn->id);
}

}  // namespace

// The inverse of `rawValue`. The match is exact, so "Call" or an empty text gives no mode and the
// caller has to choose a fallback.
std::optional<CompanionDesktopState::InteractionMode> CompanionDesktopState::interactionMode(std::string_view raw) {
    if (raw == "messages") return InteractionMode::messages;
    if (raw == "call") return InteractionMode::call;
    return std::nullopt;
}

// The window state is made in the body rather than the initializer list because it needs the
// conversation ID, which is known only after the defaults have been read and matched to the
// current character.
CompanionDesktopState::CompanionDesktopState(UserDefaults defaults, CompanionPreferences& preferences,
                                             std::unique_ptr<CompanionVoiceConversation> voice, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      voice_(voice ? std::move(voice) : std::make_unique<CompanionVoiceConversation>()),
      callController_(std::make_unique<CompanionCallController>()),
      defaults_(std::move(defaults)) {
    // Reads the member, not the parameter, which has been moved from by now. Whether the restored
    // session still exists is not known here; `validateRestoredSelection` settles that once the
    // store is loaded.
    if (const auto stored = defaults_.string(conversationIDKey)) {
        // A stored text that is no UUID is ignored and left in place.
        if (const auto id = UUID::parse(*stored)) conversationIDs_[CompanionCharacter::ploven] = *id;
    }
    const auto current = conversationIDs_.find(preferences_.character());
    if (current != conversationIDs_.end()) conversationID_ = current->second;
    windowState_ = std::make_unique<WorkspaceWindowState>(conversationID_, false, nullptr);
}

// Stops the confirmation task from waiting on for a state that is going away. The task also holds
// this object through a `QPointer`, so a resumption after destruction finds it null.
CompanionDesktopState::~CompanionDesktopState() { callSaveTask_.cancel(); }

// The mode at the moment of the call decides whether the form is persisted. Callers that switch
// modes therefore set the mode first: entering a call must not overwrite the stored message form
// with the transcript's.
void CompanionDesktopState::setExpanded(bool expanded) {
    const bool changed = assignIfChanged(isExpanded_, expanded, [] {});
    if (changed) emit presentationChanged();
    if (changed && interactionMode_ == InteractionMode::messages) defaults_.setBoolean(expandedKey, expanded);
}

void CompanionDesktopState::setComposerVisible(bool visible) {
    assignIfChanged(isComposerVisible_, visible, [this] { emit presentationChanged(); });
}

void CompanionDesktopState::setFocusRequestID(const std::optional<UUID>& id) {
    assignIfChanged(focusRequestID_, id, [this] { emit presentationChanged(); });
}

void CompanionDesktopState::setInteractionMode(InteractionMode mode) {
    assignIfChanged(interactionMode_, mode, [this] { emit presentationChanged(); });
}

void CompanionDesktopState::setConversationID(const std::optional<UUID>& id) {
    assignIfChanged(conversationID_, id, [this] { emit conversationChanged(); });
}

// Replaces the four recorded IDs together and signals at most once, after all of them are in
// place, so a listener never sees a half-updated record.
void CompanionDesktopState::setPresentationRecord(const std::optional<UUID>& sessionID,
                                                  const std::optional<UUID>& assistantTurnID,
                                                  const std::optional<UUID>& userTurnID,
                                                  const std::optional<UUID>& pendingSubmissionID) {
    bool changed = assignIfChanged(presentationSessionID_, sessionID, [] {});
    // The assignment stands to the left of `||` on purpose. With `changed` first, short-circuiting
    // would skip this field whenever an earlier one had changed.
    changed = assignIfChanged(assistantTurnIDBeforePresentation_, assistantTurnID, [] {}) || changed;
    changed = assignIfChanged(userTurnIDBeforePresentation_, userTurnID, [] {}) || changed;
    changed = assignIfChanged(pendingSubmissionIDBeforePresentation_, pendingSubmissionID, [] {}) || changed;
    if (changed) emit presentationChanged();
}

// A focus request can sit in two places, here and in the window state, and both have to be cleared
// or the composer could still take focus from the one left behind. The window's request is
// consumed by its own token and session.
void CompanionDesktopState::clearFocusRequest() {
    setFocusRequestID(std::nullopt);
    if (const auto pending = windowState_->composerFocusRequest()) {
        windowState_->consumeComposerFocusRequest(pending->token, pending->sessionID);
    }
}

std::optional<UUID> CompanionDesktopState::readerNavigationSessionID() const {
    return interactionMode_ == InteractionMode::call ? callSessionID_ : windowState_->selectedSessionID();
}

// The revision is part of the ID, so presenting the same session again yields a new source ID even
// though the session has not changed.
std::optional<std::string> CompanionDesktopState::greetingSourceID() const {
    if (!presentationSessionID_) return std::nullopt;
    return "companion-greeting-" + presentationSessionID_->uuidString() + "-" + std::to_string(presentationRevision_);
}

// The map goes from preparation token to session, hence the search through the values.
// Preparations for a session other than the current conversation do not count.
bool CompanionDesktopState::isPreparingAttachments() const {
    return conversationID_ && std::ranges::any_of(attachmentPreparationSessions_,
                                                  [&](const auto& entry) { return entry.second == *conversationID_; });
}

// ---- Conversation binding

std::optional<UUID> CompanionDesktopState::newConversation(WorkspaceModel& model) {
    // Has to come first: an open call would make `discardUnusedConversation` refuse. It also means
    // that a call is ended even when the store turns out not to be loaded and no conversation is
    // made.
    cancelCallPresentation();
    if (!model.isSessionStoreLoaded()) return std::nullopt;
    // The conversation it replaces is not left behind empty.
    discardUnusedConversation(model);
    const CompanionCharacter character = preferences_.character();
    const auto created = model.createCompanionConversation(character);
    if (!created) return std::nullopt;
    voice_->endPresentation();
    clearFocusRequest();
    setConversationID(created);
    conversationIDs_[character] = *created;
    emit conversationChanged();
    defaults_.setString(conversationIDKey, created->uuidString());
    // The selection must be set before `beginPresentation`, which reads the session to record from
    // the window state and not from `conversationID_`.
    windowState_->setSelectedSessionID(created);
    applyCompanionModel(model, *this);
    beginPresentation(model);
    return created;
}

// Reuses the bound conversation while it exists and is not archived; otherwise starts a new one.
// An archived conversation is left in the store, since `discardUnusedConversation` refuses
// archived sessions, and the binding simply moves on to the new session.
std::optional<UUID> CompanionDesktopState::ensureConversation(WorkspaceModel& model) {
    if (!model.featureEnabled(FeatureID::sessionCompanion, {}) || !model.isSessionStoreLoaded() ||
        !model.didLoadSessionStoreSuccessfully()) {
        return std::nullopt;
    }
    if (conversationID_) {
        const auto session = model.session(conversationID_);
        if (session && !session->isArchived) {
            windowState_->setSelectedSessionID(conversationID_);
            applyCompanionModel(model, *this);
            return conversationID_;
        }
    }
    return newConversation(model);
}

// Each test stands for something the user may have put into the session, and a single hit keeps
// it. The cheap session fields come first, then the title, then live state held outside the
// session: running requests, pending submissions, the draft and pending attachments.
bool CompanionDesktopState::discardUnusedConversation(WorkspaceModel& model) {
    if (!conversationID_ || isCallOpen() || isPreparingAttachments()) return false;
    const auto session = model.session(conversationID_);
    if (!session || !session->companionCharacter || !session->turns.empty() || !session->attachments.empty() ||
        !session->attachmentRejections.empty() || session->isPinned || session->isArchived || session->projectID ||
        session->folderID) {
        return false;
    }
    const std::string_view name = displayName(preferences_.character());
    // A title that differs from the automatic one for this creation time and character name counts
    // as the user's own and keeps the session.
    if (!CompanionSessionTitle::isAutomaticLocalTitle(session->title, session->createdAt, name)) return false;
    if (model.isRequestActive(session->id) || model.pendingSubmission(session->id) ||
        !windowState_->draft(session->id).empty() || !windowState_->pendingAttachments(session->id).empty()) {
        return false;
    }
    model.deleteSession(session->id);
    // After the deletion every reference has to go: the map entry, the stored default, the bound
    // ID and the window's selection. One left behind would point to a session that no longer
    // exists.
    conversationIDs_.erase(preferences_.character());
    defaults_.remove(conversationIDKey);
    setConversationID(std::nullopt);
    windowState_->setSelectedSessionID(std::nullopt);
    return true;
}

// Comparing an empty optional with an ID gives false, so without a conversation or a selection
// nothing is owned.
bool CompanionDesktopState::ownsSession(const UUID& sessionID) const {
    return conversationID_ == sessionID && windowState_->selectedSessionID() == sessionID;
}

// Before the store is loaded the ID set proves nothing, so a valid conversation would be forgotten
// if this ran early. Afterwards the map is corrected first and the bound ID follows it: with A
// remembered and only B available, A is dropped from map and defaults, and both the conversation
// and the selection become empty.
void CompanionDesktopState::validateRestoredSelection(const std::set<UUID>& availableSessionIDs, bool storeLoaded) {
    if (!storeLoaded) return;
    const auto stored = conversationIDs_.find(CompanionCharacter::ploven);
    if (stored != conversationIDs_.end() && !availableSessionIDs.contains(stored->second)) {
        conversationIDs_.erase(stored);
        defaults_.remove(conversationIDKey);
        emit conversationChanged();
    }
    const auto current = conversationIDs_.find(preferences_.character());
    const std::optional<UUID> entry = current == conversationIDs_.end() ? std::nullopt : std::optional<UUID>(current->second);
    if (conversationID_ != entry) {
        setConversationID(entry);
        windowState_->setSelectedSessionID(conversationID_);
    }
}

// With the single character the requested one is always the current one.
bool CompanionDesktopState::selectCharacter(CompanionCharacter, WorkspaceModel&) { return true; }

// ---- Visibility and presentation

void CompanionDesktopState::show() {
    // Does nothing when already shown, so `requestComposerFocus` can call it on a visible panel
    // without collapsing the form or dropping a focus request.
    if (preferences_.enabled()) return;
    if (interactionMode_ == InteractionMode::messages) {
        setExpanded(false);
        setComposerVisible(false);
        clearFocusRequest();
    }
    preferences_.setEnabled(true);
}

// Ends an open call before the preference goes off, so the call is closed and its transcript
// handled as in `endCall`. The conversation itself stays bound for the next showing.
void CompanionDesktopState::hide() {
    cancelCallPresentation();
    voice_->endPresentation();
    clearFocusRequest();
    hasPreparedPresentationForReveal_ = false;
    preferences_.setEnabled(false);
}

bool CompanionDesktopState::togglePresentation(WorkspaceModel& model) {
    if (preferences_.enabled()) {
        hide();
        return true;
    }
    if (!model.featureEnabled(FeatureID::sessionCompanion, {})) return false;
    if (!ensureConversation(model)) return false;
    // Comes before `show` so that the record and the prepared flag are ready when the preference
    // change reveals the panel. If `ensureConversation` has just made a conversation, this is the
    // second presentation begun, and the revision has risen by two.
    beginPresentation(model);
    show();
    return true;
}

bool CompanionDesktopState::toggleDefaultPresentation(WorkspaceModel& model) {
    if (preferences_.enabled()) {
        hide();
        return true;
    }
    selectCharacter(preferences_.defaultCharacter(), model);
    return togglePresentation(model);
}

// Unlike the toggle, this never hides: a companion already shown with the default character is
// left as it is and counts as success.
bool CompanionDesktopState::showDefaultPresentation(WorkspaceModel& model) {
    if (!model.featureEnabled(FeatureID::sessionCompanion, {}) || !model.didLoadSessionStoreSuccessfully()) return false;
    if (preferences_.enabled() && preferences_.character() == preferences_.defaultCharacter()) return true;
    selectCharacter(preferences_.defaultCharacter(), model);
    if (!ensureConversation(model)) return false;
    beginPresentation(model);
    show();
    return true;
}

// Notes the last assistant turn, the last user turn and the pending request as they are now, so
// that later ones can be told apart from what was already there.
void CompanionDesktopState::beginPresentation(WorkspaceModel& model) {
    const std::optional<UUID> selected = windowState_->selectedSessionID();
    const auto session = model.session(selected);
    std::optional<UUID> pendingID;
    if (selected) {
        if (const auto pending = model.pendingSubmission(*selected)) pendingID = pending->requestID;
    }
    setPresentationRecord(selected, lastTurnID(session, PLOVENTurnRole::assistant), lastTurnID(session, PLOVENTurnRole::user),
                          pendingID);
    hasPreparedPresentationForReveal_ = true;
    ++presentationRevision_;
    // Needed besides the signal from `setPresentationRecord`, which stays silent when the four IDs
    // are unchanged and otherwise fires before the revision has advanced.
    emit presentationChanged();
    if (interactionMode_ == InteractionMode::call) {
        setExpanded(preferences_.showsVoiceChatTranscript(preferences_.character()));
    } else if (!focusRequestID_) {
        setExpanded(false);
        setComposerVisible(false);
        clearFocusRequest();
    }
}

bool CompanionDesktopState::selectInteractionMode(InteractionMode mode) {
    // Asking for the current mode succeeds even during a call; asking for the other one during a
    // call returns false and changes nothing.
    if (isCallOpen() || mode == interactionMode_) return mode == interactionMode_;
    voice_->endPresentation();
    if (mode == InteractionMode::call) {
        // The message form is saved before the mode changes, because the next lines replace the
        // expansion with the transcript preference. `restoreMessagePresentationAfterVoiceChat`
        // puts both values back.
        messageExpansionBeforeVoiceChat_ = isExpanded_;
        messageComposerVisibilityBeforeVoiceChat_ = isComposerVisible_;
        setInteractionMode(InteractionMode::call);
        setExpanded(preferences_.showsVoiceChatTranscript(preferences_.character()));
    } else {
        restoreMessagePresentationAfterVoiceChat();
    }
    return true;
}

void CompanionDesktopState::restoreMessagePresentationAfterVoiceChat() {
    // Refuses while a call is open, so whoever ends a call must set `callEndedAt_` before calling
    // this.
    if (isCallOpen() || interactionMode_ == InteractionMode::messages) return;
    const bool expanded = messageExpansionBeforeVoiceChat_.value_or(isExpanded_);
    const bool composerVisible = messageComposerVisibilityBeforeVoiceChat_.value_or(isComposerVisible_);
    messageExpansionBeforeVoiceChat_.reset();
    messageComposerVisibilityBeforeVoiceChat_.reset();
    setInteractionMode(InteractionMode::messages);
    // After the mode, so that the form is written to the defaults again.
    setExpanded(expanded);
    setComposerVisible(composerVisible);
}

// ---- Composer

void CompanionDesktopState::requestComposerFocus() {
    if (interactionMode_ == InteractionMode::call || isCallOpen()) return;
    // Must precede the lines below: when the panel was hidden in messages mode, `show` collapses
    // it, hides the composer and clears focus requests, which would undo them.
    show();
    setExpanded(true);
    setComposerVisible(true);
    // A fresh ID each time makes a repeated request count as a change, so the signal is sent even
    // if the previous request was never consumed.
    setFocusRequestID(UUID::random());
}

// Only the request now outstanding can be consumed; a late answer to an older ID leaves the newer
// request alone.
void CompanionDesktopState::consumeFocusRequest(const UUID& id) {
    if (focusRequestID_ == id) setFocusRequestID(std::nullopt);
}

void CompanionDesktopState::toggleComposerVisibility() {
    if (!preferences_.enabled() || interactionMode_ != InteractionMode::messages || isCallOpen()) return;
    // Opens only when the panel is compact and the composer hidden. If either is showing,
    // everything closes, so an expanded panel without a composer collapses rather than gaining
    // one.
    if (!isExpanded_ && !isComposerVisible_) {
        requestComposerFocus();
        return;
    }
    voice_->cancelCapture();
    setExpanded(false);
    setComposerVisible(false);
    clearFocusRequest();
}

// ---- Attachment preparation

std::optional<UUID> CompanionDesktopState::beginAttachmentPreparation(const UUID& sessionID) {
    // Limits tokens to the session that is both bound and selected. The caller must hand each
    // token back through `finishAttachmentPreparation`, or `isPreparingAttachments` stays true for
    // that conversation and it cannot be discarded.
    if (!ownsSession(sessionID)) return std::nullopt;
    const UUID token = UUID::random();
    attachmentPreparationSessions_[token] = sessionID;
    emit attachmentPreparationsChanged();
    return token;
}

// An unknown token, such as one that `reset` has already cleared, erases nothing, though the
// signal is still sent.
void CompanionDesktopState::finishAttachmentPreparation(const UUID& token) {
    attachmentPreparationSessions_.erase(token);
    emit attachmentPreparationsChanged();
}

// ---- Frames

std::optional<QRectF> CompanionDesktopState::rememberedFrame(bool expanded) const {
    const auto stored = defaults_.numbers(expanded ? expandedFrameKey : compactFrameKey);
    // A frame is stored as exactly four numbers: x, y, width and height. Any other count or an
    // implausible rectangle is treated as no remembered frame, and the stored value is left in
    // place.
    if (!stored || stored->size() != 4) return std::nullopt;
    const QRectF frame((*stored)[0], (*stored)[1], (*stored)[2], (*stored)[3]);
    if (!CompanionDesktopGeometry::isValid(frame)) return std::nullopt;
    return frame;
}

bool CompanionDesktopState::rememberFrame(const QRectF& frame, bool expanded,
                                          std::optional<std::uint64_t> expectedResetRevision) {
    // Keeps a late save from undoing a reset. If a caller noted revision 2 and `reset` has since
    // made it 3, the old frame is refused; without an expected revision the check is skipped.
    if (expectedResetRevision && *expectedResetRevision != resetRevision_) return false;
    if (!CompanionDesktopGeometry::isValid(frame)) return false;
    const QRectF normalized = frame.normalized();
    defaults_.setNumbers(expanded ? expandedFrameKey : compactFrameKey,
                         {frame.x(), frame.y(), normalized.width(), normalized.height()});
    return true;
}

// ---- Reset

void CompanionDesktopState::reset() {
    // Runs while the call's fields are still set, as it needs them to close the call. It may start
    // a save confirmation, which is why the confirmation is stopped only afterwards.
    cancelCallPresentation();
    voice_->endPresentation();
    stopCallSaveConfirmation(std::nullopt);
    callModel_ = nullptr;
    // Taken before the fields are cleared, so that `callChanged` is sent only if there was
    // something to clear.
    const bool hadCall = callSessionID_ || callStartedAt_ || callEndedAt_ || callCharacter_ || callModelChoice_;
    callSessionID_.reset();
    callStartedAt_.reset();
    callEndedAt_.reset();
    callCharacter_.reset();
    callModelChoice_.reset();
    if (hadCall) emit callChanged();
    setCallSave(CallSaveState::idle, std::nullopt);
    setInteractionMode(InteractionMode::messages);
    messageExpansionBeforeVoiceChat_.reset();
    messageComposerVisibilityBeforeVoiceChat_.reset();
    ++resetRevision_;
    emit resetRevisionChanged();
    ++presentationRevision_;
    emit presentationChanged();
    setPresentationRecord(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    clearFocusRequest();
    setConversationID(std::nullopt);
    conversationIDs_.clear();
    attachmentPreparationSessions_.clear();
    emit conversationChanged();
    emit attachmentPreparationsChanged();
    windowState_->setSelectedSessionID(std::nullopt);
    setExpanded(false);
    setComposerVisible(false);
    for (const auto key : {expandedFrameKey, compactFrameKey, conversationIDKey, sessionIDKey}) defaults_.remove(key);
}

// ---- The voice call

void CompanionDesktopState::setCallSave(CallSaveState state, const std::optional<std::string>& error) {
    bool changed = assignIfChanged(callSaveState_, state, [] {});
    changed = assignIfChanged(callSaveError_, error, [] {}) || changed;
    if (changed) emit callChanged();
}

// Gives the call a session of its own and leaves `conversationID_` untouched. Requires call mode
// and no open call. The session is read back because its creation time becomes the call's start.
std::optional<UUID> CompanionDesktopState::beginCall(WorkspaceModel& model) {
    if (interactionMode_ != InteractionMode::call || isCallOpen()) return std::nullopt;
    const CompanionCharacter character = preferences_.character();
    const auto created = model.createCompanionCall(character, preferences_.modelChoice(character));
    if (!created) return std::nullopt;
    const auto session = model.session(created);
    if (!session) return std::nullopt;
    voice_->endPresentation();
    // Retires the confirmation of an earlier call, which could otherwise report its result on top
    // of this call's save state.
    stopCallSaveConfirmation(UUID::random());
    callModel_ = &model;
    callSessionID_ = *created;
    callStartedAt_ = session->createdAt;
    callEndedAt_.reset();
    callCharacter_ = character;
    // Remembered so that `callContext` can tell when the preferred model has changed during the
    // call.
    callModelChoice_ = preferences_.modelChoice(character);
    emit callChanged();
    setCallSave(CallSaveState::saving, std::nullopt);
    clearFocusRequest();
    setExpanded(preferences_.showsVoiceChatTranscript(character));
    return created;
}

void CompanionDesktopState::endCall(WorkspaceModel& model) {
    if (!isCallOpen()) return;
    voice_->endPresentation();
    // From here on `isCallOpen` is false, which the restoring of the message form below depends
    // on. The session ID is kept, since the confirmation still needs it.
    callEndedAt_ = Date::now();
    emit callChanged();
    restoreMessagePresentationAfterVoiceChat();
    // A call that never got a turn (no microphone, nothing heard) leaves no session in History.
    if (const auto session = model.session(callSessionID_); session && session->turns.empty() && !model.isRequestActive(session->id)) {
        stopCallSaveConfirmation(UUID::random());
        model.deleteSession(session->id);
        setCallSave(CallSaveState::idle, std::nullopt);
        return;
    }
    setCallSave(CallSaveState::saving, std::nullopt);
    startCallSaveConfirmation(model);
}

// Cancelling alone may come too late for a task that is about to resume, so the epoch changes as
// well. With no next epoch the comparison in the task never matches, and it applies nothing.
void CompanionDesktopState::stopCallSaveConfirmation(std::optional<UUID> nextEpoch) {
    callSaveTask_.cancel();
    callSaveTask_ = AsyncTask();
    callSaveEpoch_ = nextEpoch;
}

// Waits for the call's last request, then for the pending writes to drain, and only then looks for
// failures. The session ID is copied and both objects are held weakly, since either may disappear
// while the task is suspended.
void CompanionDesktopState::startCallSaveConfirmation(WorkspaceModel& model) {
    const UUID epoch = UUID::random();
    stopCallSaveConfirmation(epoch);
    const UUID sessionID = *callSessionID_;
    const QPointer<CompanionDesktopState> weakState(this);
    const QPointer<WorkspaceModel> weakModel(&model);
    callSaveTask_ = AsyncTask::start([weakState, weakModel, sessionID, epoch]() -> QCoro::Task<void> {
        if (!weakModel) co_return;
        // A cancelled task, a state gone or a newer confirmation applies nothing.
        const auto superseded = [&] { return !weakState || weakState->callSaveEpoch_ != epoch || isCurrentTaskCancelled(); };
        // The request state is polled: with a 100 ms interval, a request that runs for another 250
        // ms is seen as finished after the third wait. Supersession is checked again after each
        // wait because other code runs meanwhile.
        while (weakModel && weakModel->isRequestActive(sessionID)) {
            co_await sleepFor(callSavePollInterval);
            if (superseded()) co_return;
        }
        if (superseded() || !weakModel) co_return;
        co_await weakModel->persistence().drain();
        if (superseded() || !weakModel) co_return;
        // Any failure the persistence reports counts, not just one for this session, and so does a
        // session that can no longer be found.
        const bool failed = !weakModel->persistence().failures().empty() || !weakModel->session(sessionID);
        // The handle is dropped before the result is signalled. Done afterwards, it could wipe out
        // a task that a listener had started in response to `callChanged`.
        weakState->callSaveTask_ = AsyncTask();
        if (failed) {
            weakState->setCallSave(CallSaveState::failed, std::string(callSaveFailedMessage));
        } else {
            weakState->setCallSave(CallSaveState::saved, std::nullopt);
        }
    });
}

// `callModel_` becomes null by itself when the model is destroyed. With a model the call ends
// normally; without one the transcript cannot be confirmed, so the call is closed here and marked
// as failed at once.
void CompanionDesktopState::cancelCallPresentation() {
    if (!isCallOpen()) return;
    if (callModel_) {
        endCall(*callModel_);
        return;
    }
    voice_->endPresentation();
    callEndedAt_ = Date::now();
    emit callChanged();
    restoreMessagePresentationAfterVoiceChat();
    setCallSave(CallSaveState::failed, std::string(callStorageUnavailableMessage));
}

std::optional<CompanionVoiceConversation::Context> CompanionDesktopState::callContext(WorkspaceModel& model) const {
    const CompanionCharacter character = preferences_.character();
    if (!isCallOpen() || !callCharacter_ || *callCharacter_ != character) return std::nullopt;
    const auto choice = preferences_.modelChoice(character);
    // Also protects the dereferences of `choice` below: the remembered choice has a value and
    // equals the current one, so the current one has a value too.
    if (!callModelChoice_ || callModelChoice_ != choice) return std::nullopt;
    if (model.companionModelIssue(choice)) return std::nullopt;
    const auto session = model.session(callSessionID_);
    if (!session || session->isArchived || session->selectedModelID != choice->id ||
        session->selectedModelRevision != choice->revision) {
        return std::nullopt;
    }
    return CompanionVoiceConversation::Context{*callSessionID_, character, callModelChoice_,
                                               preferences_.voiceLocaleIdentifier(character)};
}

// Takes the preferred model as it stands and, unlike `callContext`, does not compare it with the
// session's. It gives nothing when the window's selection is not the companion's conversation or
// the session is gone.
std::optional<CompanionVoiceConversation::Context> CompanionDesktopState::voiceContext(WorkspaceModel& model) const {
    const auto selected = windowState_->selectedSessionID();
    if (!selected || !ownsSession(*selected) || !model.session(selected)) return std::nullopt;
    const CompanionCharacter character = preferences_.character();
    return CompanionVoiceConversation::Context{*selected, character, preferences_.modelChoice(character),
                                               preferences_.voiceLocaleIdentifier(character)};
}

}  // namespace ploven
