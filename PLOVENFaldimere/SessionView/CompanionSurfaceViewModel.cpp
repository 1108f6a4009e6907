/*
 * Turns a session, its request state and the facts handed in by the host into the ready-made
 * values that a speech bubble and an input bar bind to. Setters store a changed input and end in
 * refresh(), as do the workspace signals; refresh() derives a complete new set of values, compares
 * it with the stored one and emits presentationChanged only on a difference. Getters mostly read
 * that stored set, so they are current as of the last refresh(). Actions check the same state,
 * then call the workspace directly for stop and hard stop, or emit a signal for work that the host
 * carries out.
 */
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Attachments/SessionAttachmentURLPolicy.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/SessionTranscriptActivity.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace ploven {

namespace {

QString optionalText(const std::optional<std::string>& text) { return toQString(text); }

// QString properties have no absent value, so the host passes an empty string for "none". This
// maps it back to nullopt before the text reaches the presentation functions, which take
// optionals.
std::optional<std::string> nonEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

// Indexed by the numeric value of CompanionFeedback::Kind, so the order must follow the
// enumerators: Kind::working is 2 and gives "working". A kind added or moved there needs the same
// change here, or the bound text names another kind.
constexpr std::array<std::string_view, 6> feedbackKindNames{"pendingStatus", "reply", "working",
                                                             "greeting",      "noReply", "empty"};
// Indexed by the numeric value of CompanionSendControl::Form in sendForm(); reordering either side
// alone changes the names that observers receive.
constexpr std::array<std::string_view, 5> sendFormNames{"hidden", "send", "stop", "stopping", "hardStop"};

// Passes the length explicitly because a string_view carries no promise of a terminating null.
QString nameOf(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

}  // namespace

CompanionSurfaceViewModel::CompanionSurfaceViewModel(WorkspaceModel& workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {
    // These signals can change derived values, which refresh() compares for itself. A workspace
    // change that leaves this session's presentation as it was therefore ends without a signal.
    for (const auto signal : {&WorkspaceModel::sessionsChanged, &WorkspaceModel::requestStateChanged,
                              &WorkspaceModel::featureResolverChanged}) {
        connect(&workspace_, signal, this, &CompanionSurfaceViewModel::refresh);
    }
    // The status row shows these messages as they are.
    for (const auto signal : {&WorkspaceModel::errorMessageChanged, &WorkspaceModel::configurationErrorChanged,
                              &WorkspaceModel::fallbackNoticeMessageChanged}) {
        // messageIssue() reads these messages from the workspace when it is called, so they are
        // not among the values refresh() compares. Without setting inputsMoved_ a new error alone
        // would look like no change and presentationChanged would not be emitted.
        connect(&workspace_, signal, this, [this] {
            inputsMoved_ = true;
            refresh();
        });
    }
    // inputsMoved_ starts as true, so this first pass stores its results even where they equal the
    // default-constructed members.
    refresh();
}

// ---- Inputs ----

QString CompanionSurfaceViewModel::sessionID() const { return toQString(sessionID_); }
void CompanionSurfaceViewModel::setSessionID(const QString& id) { setUUIDInput(sessionID_, id); }

void CompanionSurfaceViewModel::setWindowDraft(const QString& draft) {
    if (draft == windowDraft_) return;
    windowDraft_ = draft;
    inputChanged();
}
void CompanionSurfaceViewModel::setAttachmentNotice(const QString& notice) {
    if (notice == attachmentNotice_) return;
    attachmentNotice_ = notice;
    inputChanged();
}
void CompanionSurfaceViewModel::setPendingAttachmentCount(int count) {
    if (count == pendingAttachmentCount_) return;
    pendingAttachmentCount_ = count;
    inputChanged();
}

// This flag lives in the voice facts but gates more than the voice: refresh() uses it for the
// model issue and the greeting's source, and speak(), submit() and displayedDraft() test it too.
void CompanionSurfaceViewModel::setHasCompanionState(bool has) {
    if (has == voice_.hasCompanionState) return;
    voice_.hasCompanionState = has;
    inputChanged();
}

void CompanionSurfaceViewModel::setCompanionEnabled(bool enabled) {
    if (enabled == isCompanionEnabled_) return;
    isCompanionEnabled_ = enabled;
    inputChanged();
}

// The timer started by copy() may still be pending when the mark is dropped here. It compares the
// mark with the id it captured, finds them different and does nothing.
void CompanionSurfaceViewModel::setPresentationRevision(quint64 revision) {
    if (revision == record_.presentationRevision) return;
    record_.presentationRevision = revision;
    // A new presentation has a greeting of its own: no copied mark carries over.
    copiedGreetingSourceID_.reset();
    inputChanged();
}

QString CompanionSurfaceViewModel::assistantTurnIDBeforePresentation() const {
    return toQString(record_.assistantTurnIDBeforePresentation);
}
void CompanionSurfaceViewModel::setAssistantTurnIDBeforePresentation(const QString& id) {
    setUUIDInput(record_.assistantTurnIDBeforePresentation, id);
}
QString CompanionSurfaceViewModel::userTurnIDBeforePresentation() const {
    return toQString(record_.userTurnIDBeforePresentation);
}
void CompanionSurfaceViewModel::setUserTurnIDBeforePresentation(const QString& id) {
    setUUIDInput(record_.userTurnIDBeforePresentation, id);
}
QString CompanionSurfaceViewModel::pendingSubmissionIDBeforePresentation() const {
    return toQString(record_.pendingSubmissionIDBeforePresentation);
}
void CompanionSurfaceViewModel::setPendingSubmissionIDBeforePresentation(const QString& id) {
    setUUIDInput(record_.pendingSubmissionIDBeforePresentation, id);
}

// The id and the revision have separate setters, and each one refreshes. Setting both runs one
// pass with the new id beside the old revision before the second call completes the pair. An empty
// id means no choice, whatever the revision holds.
void CompanionSurfaceViewModel::setModelChoiceID(const QString& id) {
    if (id == modelChoiceID_) return;
    modelChoiceID_ = id;
    inputChanged();
}
void CompanionSurfaceViewModel::setModelChoiceRevision(const QString& revision) {
    if (revision == modelChoiceRevision_) return;
    modelChoiceRevision_ = revision;
    inputChanged();
}
void CompanionSurfaceViewModel::setUserFriendlyName(const QString& name) {
    if (name == userFriendlyName_) return;
    userFriendlyName_ = name;
    inputChanged();
}

QString CompanionSurfaceViewModel::voiceInputState() const {
    return nameOf(companionVoiceInputStateNames[static_cast<std::size_t>(voice_.inputState)]);
}
// The position of the name in companionVoiceInputStateNames is the enumerator's value, the reverse
// of voiceInputState(). An unknown name falls back to idle, so an unrecognised state while
// listening moves the state to idle instead of keeping the old one.
void CompanionSurfaceViewModel::setVoiceInputState(const QString& state) {
    const auto found = std::find(companionVoiceInputStateNames.begin(), companionVoiceInputStateNames.end(),
                                 state.toStdString());
    const auto value = found == companionVoiceInputStateNames.end()
                           ? CompanionVoiceInputState::idle
                           : static_cast<CompanionVoiceInputState>(found - companionVoiceInputStateNames.begin());
    if (value == voice_.inputState) return;
    voice_.inputState = value;
    inputChanged();
}
void CompanionSurfaceViewModel::setHasDictationCapture(bool has) {
    if (has == voice_.hasCapture) return;
    voice_.hasCapture = has;
    inputChanged();
}
void CompanionSurfaceViewModel::setVoiceConversationActive(bool active) {
    if (active == voice_.isConversationActive) return;
    voice_.isConversationActive = active;
    inputChanged();
}
QString CompanionSurfaceViewModel::dictationError() const { return optionalText(voice_.dictationError); }
// Both sides are compared as optionals, so passing an empty string clears the error, and passing
// it again when there is no error emits nothing.
void CompanionSurfaceViewModel::setDictationError(const QString& error) {
    if (nonEmpty(error) == voice_.dictationError) return;
    voice_.dictationError = nonEmpty(error);
    inputChanged();
}
void CompanionSurfaceViewModel::setVoiceContextSessionID(const QString& id) {
    if (id == voiceContextSessionID_) return;
    voiceContextSessionID_ = id;
    inputChanged();
}
void CompanionSurfaceViewModel::setDictationDraft(const QString& draft) {
    if (draft == dictationDraft_) return;
    dictationDraft_ = draft;
    inputChanged();
}
void CompanionSurfaceViewModel::setPreparingAttachments(bool preparing) {
    if (preparing == request_.companionIsPreparingAttachments) return;
    request_.companionIsPreparingAttachments = preparing;
    inputChanged();
}
void CompanionSurfaceViewModel::setReaderSourceID(const QString& id) {
    if (id == readerSourceID_) return;
    readerSourceID_ = id;
    inputChanged();
}
void CompanionSurfaceViewModel::setReaderProgressLabel(const QString& label) {
    if (label == readerProgressLabel_) return;
    readerProgressLabel_ = label;
    inputChanged();
}
void CompanionSurfaceViewModel::setGreetingSourceID(const QString& id) {
    if (id == greetingSourceID_) return;
    greetingSourceID_ = id;
    inputChanged();
}
void CompanionSurfaceViewModel::setPreparingAttachmentsForSend(bool preparing) {
    if (preparing == request_.isPreparingAttachmentsForSend) return;
    request_.isPreparingAttachmentsForSend = preparing;
    inputChanged();
}
void CompanionSurfaceViewModel::setImportingAttachments(bool importing) {
    if (importing == isImportingAttachments_) return;
    isImportingAttachments_ = importing;
    inputChanged();
}
void CompanionSurfaceViewModel::setCanSubmit(bool can) {
    if (can == request_.canSubmit) return;
    request_.canSubmit = can;
    inputChanged();
}
void CompanionSurfaceViewModel::setFilesToSendCount(int count) {
    if (count == filesToSendCount_) return;
    filesToSendCount_ = count;
    inputChanged();
}
void CompanionSurfaceViewModel::setPendingAttachmentModelIssue(const QString& issue) {
    if (issue == pendingAttachmentModelIssue_) return;
    pendingAttachmentModelIssue_ = issue;
    inputChanged();
}

// Compares parsed identifiers, not their text, so two spellings that parse to the same UUID count
// as no change. `slot` refers to one of this object's own members; it must be written before
// inputChanged(), because the refresh that follows reads it.
void CompanionSurfaceViewModel::setUUIDInput(std::optional<UUID>& slot, const QString& text) {
    const std::optional<UUID> id = uuidFromQString(text);
    if (id == slot) return;
    slot = id;
    inputChanged();
}

// Expects the member to hold its new value already. Listeners of inputsChanged run before
// refresh(), so they see the new input next to derived values from the previous pass;
// presentationChanged is the signal to wait for when reading those. A listener may call another
// setter: that nested call refreshes by itself, and the outer pass then runs with both inputs in
// place.
void CompanionSurfaceViewModel::inputChanged() {
    emit inputsChanged();
    // Inputs shown as they are (the draft, the statuses) change the presentation too.
    inputsMoved_ = true;
    refresh();
}

// ---- Derived ----

std::optional<PLOVENSession> CompanionSurfaceViewModel::session() const { return workspace_.session(sessionID_); }

// Rebuilds the derived values from scratch in locals and touches the stored ones only after the
// comparison. It can be called at any time, also without a session: an absent or unknown session
// id is treated as an empty default session, so the same path clears the bubble.
void CompanionSurfaceViewModel::refresh() {
    // Read in place: a streaming session is written many times a second.
    static const PLOVENSession noSession;
    const auto& sessions = workspace_.sessions();
    // candidate.id is compared with an optional, and an absent sessionID_ equals no id. Without a
    // session the search therefore runs to the end and noSession is used.
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [this](const PLOVENSession& candidate) { return candidate.id == sessionID_; });
    const PLOVENSession& session = found == sessions.end() ? noSession : *found;
    // The workspace queries here and below dereference sessionID_, so each one is guarded by a
    // test of it; without a session they yield no submission and false flags.
    const std::optional<PendingSessionSubmission> pending =
        sessionID_ ? workspace_.pendingSubmission(*sessionID_) : std::nullopt;
    const bool isRequestActive = sessionID_ && workspace_.isRequestActive(*sessionID_);
    // request_ mixes facts from the workspace with inputs set by the host, such as canSubmit, so
    // it is updated field by field; assigning a fresh value would lose the host's part. The fields
    // are written even when the pass returns early below, because isEditorEditable(),
    // toggleRecording() and dropFiles() read request_ directly.
    request_.isArchived = session.isArchived;
    request_.isRequestActive = isRequestActive;
    request_.isStopping = sessionID_ && workspace_.isStoppingRequest(*sessionID_);
    request_.canHardStop = sessionID_ && workspace_.canHardStopRequest(*sessionID_);
    request_.isCompanionFeatureEnabled = workspace_.featureEnabled(FeatureID::sessionCompanion, {});
    request_.isVoiceInputFeatureEnabled = workspace_.featureEnabled(FeatureID::sessionVoiceInput, {});

    std::optional<CompanionModelChoice> choice;
    if (!modelChoiceID_.isEmpty()) choice = CompanionModelChoice{modelChoiceID_.toStdString(), modelChoiceRevision_.toStdString()};
    // Without a companion state there is no choice to check, so the workspace is not asked, and
    // modelIssue() receives the flag to pick the sentence for that case.
    const std::optional<std::string> choiceIssue = voice_.hasCompanionState ? workspace_.companionModelIssue(choice)
                                                                            : std::nullopt;
    const auto modelIssue = CompanionSurfacePresentation::modelIssue(true, voice_.hasCompanionState, choiceIssue);
    auto visibleReply = CompanionSurfacePresentation::visibleReply(session, record_);
    auto greeting = CompanionSurfacePresentation::visibleGreeting(session, pending, record_, nonEmpty(userFriendlyName_));
    // Derived once and used twice, for the bubble's feedback and for the activity revision, so
    // both describe the same moment.
    const std::string pendingStatusText = SessionTranscriptActivity::pendingStatusText(
        pending, sessionID_ ? workspace_.requestPhase(*sessionID_) : WorkspaceSessionRequestPhase{},
        workspace_.localModels().catalogue());
    auto feedback =
        CompanionSurfacePresentation::feedback(session, pending, pendingStatusText, isRequestActive, record_, greeting,
                                               modelIssue, workspace_.localModels().catalogue());
    // A source id left over from an earlier companion state is ignored while there is none, even
    // though greetingSourceID_ still holds it.
    const std::optional<std::string> greetingSource = voice_.hasCompanionState ? nonEmpty(greetingSourceID_) : std::nullopt;
    auto controls = CompanionSurfacePresentation::replyControls(
        visibleReply, greeting, voice_.hasCompanionState, greetingSource, nonEmpty(readerSourceID_),
        workspace_.featureEnabled(FeatureID::sessionReader, {}), copiedTurnID_, copiedGreetingSourceID_);
    auto microphone = CompanionInputBarPresentation::microphone(voice_, request_);
    auto sendControl = CompanionInputBarPresentation::sendControl(request_, windowDraft_.toStdString(), modelIssue,
                                                              nonEmpty(pendingAttachmentModelIssue_));
    QString activityRevision = sessionID_ ? QString::fromStdString(SessionTranscriptActivity::transcriptActivityRevision(
                                         session, pending, pendingStatusText))
                                   : QString();
    // Observers hear of a change only when something shown changed.
    if (modelIssue == modelIssue_ && visibleReply == visibleReply_ && greeting == greeting_ && feedback == feedback_ &&
        controls == controls_ && microphone == microphone_ && sendControl == sendControl_ &&
        activityRevision == activityRevision_ && !inputsMoved_) {
        return;
    }
    // Cleared, and the values stored, before the signal goes out: observers read the getters from
    // inside presentationChanged and must find the complete new set there. The locals are moved
    // from, so nothing below this point may read them.
    inputsMoved_ = false;
    modelIssue_ = modelIssue;
    visibleReply_ = std::move(visibleReply);
    greeting_ = std::move(greeting);
    feedback_ = std::move(feedback);
    controls_ = std::move(controls);
    microphone_ = microphone;
    sendControl_ = std::move(sendControl);
    activityRevision_ = std::move(activityRevision);
    emit presentationChanged();
}

// Relies on feedbackKindNames having one entry for each Kind; the index is not checked.
QString CompanionSurfaceViewModel::feedbackKind() const {
    return nameOf(feedbackKindNames[static_cast<std::size_t>(feedback_.kind)]);
}
QString CompanionSurfaceViewModel::feedbackText() const { return toQString(feedback_.text); }
QString CompanionSurfaceViewModel::feedbackIcon() const { return toQString(feedback_.icon); }
QString CompanionSurfaceViewModel::fallbackLabel() const { return optionalText(feedback_.fallbackLabel); }
QString CompanionSurfaceViewModel::reasoningText() const { return optionalText(feedback_.reasoningText); }
QString CompanionSurfaceViewModel::reasoningSeparationNotice() const {
    return optionalText(feedback_.reasoningSeparationNotice);
}
QString CompanionSurfaceViewModel::outcomeText() const { return optionalText(feedback_.outcomeText); }
QString CompanionSurfaceViewModel::greetingModelIssue() const { return optionalText(feedback_.modelIssue); }
QString CompanionSurfaceViewModel::visibleGreeting() const { return optionalText(greeting_); }
QString CompanionSurfaceViewModel::companionModelIssue() const { return optionalText(modelIssue_); }

// Kept apart from refresh() because the height is measured by the view and affects no other
// derived value. An unchanged height stops here, so repeated layout passes reporting the same
// number do not notify again. feedbackHeight is computed from this value and shares its signal.
void CompanionSurfaceViewModel::setBubbleContentHeight(double height) {
    if (height == bubbleContentHeight_) return;
    bubbleContentHeight_ = height;
    emit bubbleHeightChanged();
}

QString CompanionSurfaceViewModel::speakIcon() const { return toQString(controls_.speakIcon); }
QString CompanionSurfaceViewModel::speakHelp() const { return toQString(controls_.speakHelp); }
QString CompanionSurfaceViewModel::pauseResumeSubject() const { return toQString(controls_.pauseResumeSubject); }

QString CompanionSurfaceViewModel::readingSourceID() const { return toQString(controls_.readingSourceID.value_or("")); }

// Replaces the followed reader; null is accepted and clears the source and the progress label. The
// old reader's connections are removed first, otherwise its signals would keep triggering updates
// after the switch.
void CompanionSurfaceViewModel::setReader(ReaderService* reader) {
    if (reader == reader_) return;
    if (reader_ != nullptr) disconnect(reader_, nullptr, this, nullptr);
    reader_ = reader;
    // Looks up reader_ on each call instead of capturing the pointer, so it works for the reader
    // in place at that moment. The source and label go through the ordinary setters, which skip
    // unchanged values and refresh on new ones.
    const auto follow = [this] {
        const auto source = reader_ != nullptr ? reader_->activity().sourceID() : std::nullopt;
        setReaderSourceID(toQString(source.value_or("")));
        setReaderProgressLabel(source ? toQString(reader_->progressLabel(*source).value_or("")) : QString());
    };
    if (reader_ != nullptr) {
        connect(reader_, &ReaderService::activityChanged, this, follow);
        connect(reader_, &ReaderService::pausedSourceIDChanged, this, follow);
        // Drops the pointer when the reader goes away, so that no later getter or update uses it,
        // and the view falls back to an idle reader.
        connect(reader_, &QObject::destroyed, this, [this] { setReader(nullptr); });
    }
    // Takes over the current state at once; a reader that is already speaking may not signal again
    // for some time.
    follow();
    emit readerChanged();
}
QString CompanionSurfaceViewModel::copyIcon() const { return toQString(controls_.copyIcon); }
QString CompanionSurfaceViewModel::copyHelp() const { return toQString(controls_.copyHelp); }

QString CompanionSurfaceViewModel::displayedDraft() const {
    // A dictation shows its merged text only while it belongs to this session.
    if (voice_.hasCompanionState && voice_.hasCapture && voiceContextSessionID_ == sessionID() && !dictationDraft_.isEmpty()) {
        return dictationDraft_;
    }
    return windowDraft_;
}
bool CompanionSurfaceViewModel::isEditorEditable() const {
    return CompanionInputBarPresentation::isEditorEditable(voice_, request_.isArchived);
}
// This flag is not among the values refresh() compares, so it announces its change itself.
void CompanionSurfaceViewModel::setCompanionDetailsPresented(bool presented) {
    if (presented == isCompanionDetailsPresented_) return;
    isCompanionDetailsPresented_ = presented;
    emit presentationChanged();
}
QString CompanionSurfaceViewModel::microphoneIcon() const { return toQString(microphone_.icon); }
QString CompanionSurfaceViewModel::microphoneLabel() const { return toQString(microphone_.accessibilityLabel); }
QString CompanionSurfaceViewModel::dictationErrorHelp() const {
    return voice_.dictationError ? toQString(CompanionInputBarPresentation::dictationErrorHelp(*voice_.dictationError))
                                 : QString();
}
QString CompanionSurfaceViewModel::dictationErrorLabel() const {
    return voice_.dictationError
               ? toQString(CompanionInputBarPresentation::dictationErrorAccessibilityLabel(*voice_.dictationError))
               : QString();
}
QString CompanionSurfaceViewModel::sendForm() const {
    return nameOf(sendFormNames[static_cast<std::size_t>(sendControl_.form)]);
}
QString CompanionSurfaceViewModel::sendTitle() const { return toQString(sendControl_.title); }
QString CompanionSurfaceViewModel::sendIcon() const { return toQString(sendControl_.icon); }
QString CompanionSurfaceViewModel::sendHelp() const { return toQString(sendControl_.help); }
QString CompanionSurfaceViewModel::sendAccessibilityID() const { return toQString(sendControl_.accessibilityID); }

// Either count is enough: the composer's files to send, or the attachments the window holds for
// the next request.
bool CompanionSurfaceViewModel::showsFilesToSend() const {
    return filesToSendCount_ > 0 || pendingAttachmentCount_ > 0;
}
QString CompanionSurfaceViewModel::filesToSendLabel() const {
    return QString::number(filesToSendCount_) + QStringLiteral(" to send");
}

// Returns the first message present, in the order of the list: with both an attachment notice and
// a workspace error, the notice is shown and the error appears once the notice is cleared. The
// model issue comes from the last refresh(), while the last three are read from the workspace now.
QString CompanionSurfaceViewModel::messageIssue() const {
    for (const std::optional<std::string>& message :
         {modelIssue_, nonEmpty(pendingAttachmentModelIssue_),
          nonEmpty(attachmentNotice_), workspace_.errorMessage(),
          workspace_.configurationError(), workspace_.fallbackNoticeMessage()}) {
        if (message) return toQString(*message);
    }
    return {};
}

bool CompanionSurfaceViewModel::hasMessageStatus() const {
    return showsFilesToSend() || isImportingAttachments_ || !messageIssue().isEmpty();
}

// ---- Actions ----

void CompanionSurfaceViewModel::editDraft(const QString& text) {
    // windowDraft_ is not written here. The edit goes out with its session id, and the new text
    // comes back through setWindowDraft(), which keeps the window's draft the single source.
    if (!sessionID_ || !isEditorEditable()) return;
    emit draftEdited(text, sessionID());
}

// Acts on the stored form, which is the one the user sees, rather than deriving it anew. A press
// on a disabled control does nothing, and neither do the stopping and hidden forms.
void CompanionSurfaceViewModel::pressSendControl() {
    if (!sessionID_ || !sendControl_.isEnabled) return;
    switch (sendControl_.form) {
    case CompanionSendControl::Form::hardStop: workspace_.hardStopGeneration(sessionID_); break;
    case CompanionSendControl::Form::stop: workspace_.cancelGeneration(sessionID_); break;
    case CompanionSendControl::Form::send: submit(); break;
    case CompanionSendControl::Form::stopping:
    case CompanionSendControl::Form::hidden: break;
    }
}

// Reached from the send control and directly from Return in the editor, so the check sits here to
// cover both.
void CompanionSurfaceViewModel::submit() {
    // No typed send while the hands-free conversation runs.
    if (voice_.hasCompanionState && voice_.isConversationActive) return;
    emit submitRequested();
}

// A visible reply takes precedence, and the greeting is read only when there is none. The early
// return after the reply keeps one press from asking for both.
void CompanionSurfaceViewModel::speak() {
    if (!voice_.hasCompanionState || !workspace_.featureEnabled(FeatureID::sessionReader, {})) return;
    if (visibleReply_) {
        // Only the session's newest reply, and only while it has text.
        const std::optional<PLOVENSession> current = session();
        if (!current) return;
        const auto latest = std::find_if(current->turns.rbegin(), current->turns.rend(),
                                         [](const PLOVENTurn& turn) { return turn.role == PLOVENTurnRole::assistant; });
        if (latest == current->turns.rend() || latest->id != visibleReply_->id || latest->finalAnswerText().empty()) return;
        emit readAloudRequested(toQString(latest->id), toQString(latest->finalAnswerText()),
                                latest->state == PLOVENTurnState::streaming);
        return;
    }
    // The greeting needs a source id, because the reader identifies what it reads by it, and text
    // that is more than whitespace. It is complete from the start, hence not streaming.
    if (!greeting_ || greetingSourceID_.isEmpty() || isBlank(*greeting_)) return;
    emit readAloudRequested(greetingSourceID_, toQString(*greeting_), false);
}

// Copies the text held by the controls and marks its source as copied for 1400 ms. Replies and
// greetings keep separate marks, matched by turn id and by source id.
void CompanionSurfaceViewModel::copy() {
    if (!controls_.canCopy) return;
    QGuiApplication::clipboard()->setText(toQString(controls_.text));
    if (visibleReply_) {
        copiedTurnID_ = visibleReply_->id;
        const UUID copied = visibleReply_->id;
        // The id is captured so that a timer clears only its own mark. If turn A is copied at 0 ms
        // and turn B at 1000 ms, A's timer fires at 1400 ms, finds B and leaves it; B's timer
        // clears it at 2400 ms. Passing `this` as context cancels the call if the view model is
        // destroyed first.
        QTimer::singleShot(greetingCopyResetMilliseconds, this, [this, copied] {
            if (copiedTurnID_ != copied) return;
            copiedTurnID_.reset();
            refresh();
        });
    } else {
        copiedGreetingSourceID_ = controls_.readingSourceID;
        const std::string copied = *controls_.readingSourceID;
        QTimer::singleShot(greetingCopyResetMilliseconds, this, [this, copied] {
            if (copiedGreetingSourceID_ != copied) return;
            copiedGreetingSourceID_.reset();
            refresh();
        });
    }
    // The copied mark is no host input, so refresh() is called directly: replyControls() receives
    // the new mark, and observers hear of it if the controls differ.
    refresh();
}

// One button serves for start, finish and cancel; dictationAction() picks which from the voice and
// request facts and from whether the voice context belongs to this session. A capture starts from
// windowDraft_, not from displayedDraft(), which may hold text merged by a dictation. Nothing
// changes here: the new voice state arrives later through the setters.
void CompanionSurfaceViewModel::toggleRecording() {
    switch (CompanionInputBarPresentation::dictationAction(voice_, request_, isCompanionEnabled_,
                                                          nonEmpty(voiceContextSessionID_), sessionID().toStdString())) {
    case CompanionDictationAction::ignore: break;
    case CompanionDictationAction::start: emit dictationStartRequested(windowDraft_); break;
    case CompanionDictationAction::finishAndCommit: emit dictationFinishRequested(); break;
    case CompanionDictationAction::cancel: emit dictationCancelRequested(); break;
    }
}

// Without a session, or with an archived one, the drop is refused silently; a drop that yields no
// file URL is refused with a notice. A mixed drop goes ahead with just the URLs that
// canonicalFileURLs() returns. The session id travels with the signal, so the import stays tied to
// the session that received the drop.
bool CompanionSurfaceViewModel::dropFiles(const QList<QUrl>& urls) {
    if (!sessionID_ || request_.isArchived) return false;
    const QList<QUrl> fileURLs = SessionAttachmentURLPolicy::canonicalFileURLs(urls);
    if (fileURLs.isEmpty()) {
        emit attachmentNoticeRequested(toQString(std::string(CompanionInputBarPresentation::dropWithoutFileURLNotice)));
        return false;
    }
    emit importAttachmentURLs(fileURLs, sessionID());
    return true;
}

// Only asks for the dismissal; the error stays visible until the host passes an empty text to
// setDictationError().
void CompanionSurfaceViewModel::dismissDictationError() { emit dictationErrorDismissRequested(); }

}  // namespace ploven
