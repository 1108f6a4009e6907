/*
 * Turns the workspace model's notifications into the properties and actions of one session's view.
 * The session is held only by its id; getters and actions look it and its turns up again in the
 * model, so a session or turn that has gone yields an empty value or no action. Retries and model
 * choices are handed to the model, whose change signals come back through refresh(). There two
 * text revisions are compared with the last ones seen: one decides whether the model selection is
 * reconciled, the other whether the transcript is told to scroll. Switching sessions goes through
 * setSessionID(), which resets the view state and passes the id to the child view models before it
 * signals.
 */
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessageText.hpp"
#include "PLOVENFaldimere/Presentation/TurnLifecycleProjection.hpp"
#include "PLOVENFaldimere/SessionView/SessionMessageActions.hpp"
#include "PLOVENFaldimere/SessionView/SessionTranscriptActivity.hpp"
#include "PLOVENFaldimere/SessionView/TurnListModel.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace ploven {

namespace {

// coreActionOf() casts by number, so both enums must list the same actions in the same order. The
// check compares the last entry, Retry, which is 6 here: an action added before it on one side
// alone stops the build. Keeping the order of the entries before it equal is up to whoever edits
// either enum.
static_assert(static_cast<int>(SessionWorkspaceViewModel::MessageAction::Retry) ==
              static_cast<int>(SessionMessageActions::Action::retry));

SessionMessageActions::Action coreActionOf(SessionWorkspaceViewModel::MessageAction action) {
    return static_cast<SessionMessageActions::Action>(static_cast<int>(action));
}

}  // namespace

// dictation_ is built from *companion_, and members are initialised in the order the class
// declares them, so companion_ must stay declared before dictation_.
SessionWorkspaceViewModel::SessionWorkspaceViewModel(WorkspaceModel& model, SessionWindowContext& window, QObject* parent)
    : QObject(parent),
      model_(model),
      window_(window),
      turns_(new TurnListModel(model, this)),
      header_(new SessionHeaderViewModel(model, this)),
      exporter_(new SessionExportViewModel(model, this)),
      modelDetails_(new SessionModelDetailsViewModel(model, this)),
      companion_(new CompanionSurfaceViewModel(model, this)),
      dictation_(new CompanionDictation(*companion_, model, this)) {
    // This signal names the session that changed, so changes to other sessions are dropped here.
    // While no session is shown, the empty sessionID_ equals no id and nothing passes.
    connect(&model_, &WorkspaceModel::sessionChanged, this, [this](const UUID& id) {
        if (sessionID_ == id) refresh();
    });
    // These are connected without a filter because they feed values the view shows whatever
    // session they stem from: request phases go into the pending status text and the feature
    // resolver into readerEnabled().
    for (const auto signal : {&WorkspaceModel::sessionsChanged, &WorkspaceModel::requestStateChanged,
                              &WorkspaceModel::featureResolverChanged}) {
        connect(&model_, signal, this, &SessionWorkspaceViewModel::refresh);
    }
    // The library's installed, preferred and fallback models are part of the reconciliation
    // revision, so a library change goes straight to that comparison instead of through refresh().
    connect(&model_.localModels(), &LocalModelLibrary::changed, this, &SessionWorkspaceViewModel::reconcileModelSelectionIfChanged);
    refresh();
}

SessionWorkspaceViewModel::~SessionWorkspaceViewModel() = default;

void SessionWorkspaceViewModel::setCompanionState(CompanionDesktopState* state) { dictation_->setCompanionState(state); }

QString SessionWorkspaceViewModel::sessionID() const { return toQString(sessionID_); }

void SessionWorkspaceViewModel::setSessionID(const QString& sessionID) {
    // Text that gives no UUID leaves an empty id, which shows no session. Setting the id already
    // shown returns below and keeps the view state, such as the copied mark.
    const std::optional<UUID> id = uuidFromQString(sessionID);
    if (id == sessionID_) return;
    sessionID_ = id;
    // Another session is another view identity: its view state starts afresh, and its model
    // selection is reconciled as when a view is shown.
    state_ = SessionWorkspaceViewState{};
    // The revision text does not contain the session id. Without clearing it, a new session with
    // the same model choice and the same library would look already reconciled and be skipped.
    reconciliationRevision_.clear();
    // The children take the new id before any signal goes out, so a handler of sessionIDChanged
    // that reads one of them does not meet the previous session there.
    turns_->setSessionID(sessionID);
    header_->setSessionID(sessionID);
    exporter_->setSessionID(sessionID);
    modelDetails_->setSessionID(sessionID);
    companion_->setSessionID(sessionID);
    emit sessionIDChanged();
    // The reset above also dropped the copied mark, and the inspected turn is looked up by
    // session, so both are announced along with the id.
    emit copiedTurnIDChanged();
    emit windowStateChanged();
    refresh();
}

// A reconciliation reads presentation_ when its timer fires, not when it is scheduled. Choosing
// Companion right after setSessionID(), before control returns to the event loop, is therefore
// early enough to keep the session's model untouched.
void SessionWorkspaceViewModel::setPresentation(Presentation presentation) {
    if (presentation == presentation_) return;
    presentation_ = presentation;
    emit presentationChanged();
}

// The result points into the model's own session list and holds only until that list changes. Look
// it up again after a call that may write to the model, and do not store it.
const PLOVENSession* SessionWorkspaceViewModel::session() const {
    if (!sessionID_) return nullptr;
    const auto& sessions = model_.sessions();
    const auto found = std::ranges::find(sessions, *sessionID_, &PLOVENSession::id);
    return found == sessions.end() ? nullptr : &*found;
}

// Searches the shown session only, so a turn id from another session gives null. A result that is
// not null also proves that session() and sessionID_ are set, which callers use when they
// dereference session() unchecked. The pointer is as short-lived as the one from session().
const PLOVENTurn* SessionWorkspaceViewModel::turn(const QString& turnID) const {
    const PLOVENSession* shown = session();
    const auto id = uuidFromQString(turnID);
    if (!shown || !id) return nullptr;
    const auto found = std::ranges::find(shown->turns, *id, &PLOVENTurn::id);
    return found == shown->turns.end() ? nullptr : &*found;
}

std::optional<PendingSessionSubmission> SessionWorkspaceViewModel::pending() const {
    return sessionID_ ? model_.pendingSubmission(*sessionID_) : std::nullopt;
}

void SessionWorkspaceViewModel::refresh() {
    // Sent on each refresh without a comparison, as it is the notification of many properties at
    // once. The transcript's revision is compared below, so that a refresh which changed nothing
    // there does not scroll it.
    emit sessionChanged();
    reconcileModelSelectionIfChanged();
    const QString revision = transcriptActivityRevision();
    if (revision == activityRevision_) return;
    // Stored before the signal, so that a handler which leads back into refresh() finds the
    // revision current and does not signal it a second time.
    activityRevision_ = revision;
    emit transcriptActivityRevisionChanged();
}

void SessionWorkspaceViewModel::reconcileModelSelectionIfChanged() {
    const QString revision = modelSelectionReconciliationRevision();
    // An empty revision means no session is shown, so there is nothing to reconcile and the last
    // revision stays.
    if (revision.isEmpty() || revision == reconciliationRevision_) return;
    reconciliationRevision_ = revision;
    // Later, not inside the notification that brought the change: reconciling writes the session,
    // and changes that come together are reconciled once, for the revision they end at.
    if (isReconciliationScheduled_) return;
    isReconciliationScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before reconciling, so that a change caused by the reconciliation itself can
        // schedule another pass.
        isReconciliationScheduled_ = false;
        // The shown session may have been switched or removed since the timer was set. What gets
        // reconciled is the session shown now, and finding it also proves that *sessionID_ below
        // is set.
        if (!session()) return;
        // A companion conversation takes the companion's model choice, which needs the companion's
        // desktop state; no host hands this view one, so a companion view leaves its model alone.
        if (presentation_ == Presentation::Workspace) model_.reconcileSelectedModel(*sessionID_);
    });
}

// Any difference in this text triggers a reconciliation, including a new order of the installed
// models. A session on model "a" at revision "1", with no preferred or fallback model and with "a"
// and an unrevisioned "b" installed, gives "a|1|none|automatic|a@1,b@missing". The separators keep
// the text non-empty for an existing session, so empty can stand for no session.
QString SessionWorkspaceViewModel::modelSelectionReconciliationRevision() const {
    const PLOVENSession* shown = session();
    if (!shown) return {};
    const LocalModelLibrary& library = model_.localModels();
    std::string offered;
    for (const CuratedModel& installed : library.enabledInstalledModels()) {
        if (!offered.empty()) offered += ',';
        offered += installed.id + "@" + installed.revision.value_or("missing");
    }
    return toQString(shown->selectedModelID.value_or("none") + "|" + shown->selectedModelRevision.value_or("none") + "|" +
                     library.preferredSessionModelID().value_or("none") + "|" +
                     library.protectedFallbackModelID().value_or("automatic") + "|" + offered);
}

void SessionWorkspaceViewModel::verifyAttachments(const std::vector<PLOVENAttachmentReference>& references) {
    if (!sessionID_) return;
    for (const auto& reference : references) state_.verifyingAttachmentIDs.insert(reference.id);
    emit attachmentVerificationsChanged();
    // The view model may be destroyed while a verification is awaited. The QPointer then turns
    // null, and the task ends at the check after the await instead of writing into a deleted
    // object.
    QPointer<SessionWorkspaceViewModel> self(this);
    AsyncTask::start([self, references, sessionID = *sessionID_]() -> QCoro::Task<void> {
        for (const auto& reference : references) {
            const PLOVENManagedAttachmentVerification verification =
                co_await AttachmentImportService::verifyManagedCopyInBackground(reference, sessionID);
            if (!self) co_return;
            self->state_.attachmentVerifications.insert_or_assign(reference.id, verification);
            self->state_.verifyingAttachmentIDs.erase(reference.id);
            // Signalled after each attachment, so results appear one by one while the later ones
            // are still marked as under way.
            emit self->attachmentVerificationsChanged();
        }
    });
}

bool SessionWorkspaceViewModel::hasSession() const { return session() != nullptr; }

bool SessionWorkspaceViewModel::isArchived() const {
    const PLOVENSession* shown = session();
    return shown && shown->isArchived;
}

QString SessionWorkspaceViewModel::title() const {
    const PLOVENSession* shown = session();
    return shown ? toQString(shown->title) : QString();
}

bool SessionWorkspaceViewModel::showsEmptyState() const {
    const PLOVENSession* shown = session();
    // False when no session is shown: the empty state belongs to an existing session only.
    return shown && shown->turns.empty() && !pending();
}

QString SessionWorkspaceViewModel::emptyStateDescription() const {
    // Tested before the model, so an archived session is told to restore even when it has a usable
    // model selected.
    if (isArchived()) return QStringLiteral("This Session is archived. Restore it to select a model or send a message.");
    // The call to install or select a model only while the session has none it can send with.
    if (sessionID_ && model_.selectedInstalledModel(*sessionID_)) {
        return QStringLiteral("Write a message below to start this Session.");
    }
    return QStringLiteral("Install or select a compatible Local model before sending a message.");
}

bool SessionWorkspaceViewModel::hasPendingSubmission() const { return pending().has_value(); }

QString SessionWorkspaceViewModel::pendingPrompt() const {
    const auto submission = pending();
    return submission ? toQString(submission->prompt) : QString();
}

bool SessionWorkspaceViewModel::pendingFailed() const {
    const auto submission = pending();
    return submission && submission->failureMessage;
}

QString SessionWorkspaceViewModel::pendingStatusText() const {
    if (!sessionID_) return {};
    return toQString(SessionTranscriptActivity::pendingStatusText(pending(), model_.requestPhase(*sessionID_),
                                                                  model_.localModels().catalogue()));
}

QString SessionWorkspaceViewModel::transcriptActivityRevision() const {
    const PLOVENSession* shown = session();
    if (!shown) return {};
    // The status text is part of the revision, so a new request phase that alters it moves the
    // transcript even when the turns and the pending submission stay the same.
    return toQString(SessionTranscriptActivity::transcriptActivityRevision(*shown, pending(), pendingStatusText().toStdString()));
}

QString SessionWorkspaceViewModel::copiedTurnID() const { return toQString(state_.copiedTurnID); }

bool SessionWorkspaceViewModel::isInspectorVisible() const { return window_.isInspectorVisible(); }

QString SessionWorkspaceViewModel::inspectorToggleText() const {
    return isInspectorVisible() ? QStringLiteral("Hide Inspector") : QStringLiteral("Show Inspector");
}

QString SessionWorkspaceViewModel::inspectedTurnID() const {
    return sessionID_ ? toQString(window_.inspectorTurnID(*sessionID_)) : QString();
}

bool SessionWorkspaceViewModel::readerEnabled() const {
    return reader_ != nullptr && model_.featureEnabled(FeatureID::sessionReader, {});
}

QString SessionWorkspaceViewModel::readingSourceID() const {
    if (reader_ == nullptr) return {};
    return toQString(reader_->activity().sourceID().value_or(""));
}

QString SessionWorkspaceViewModel::readerProgressLabel() const {
    if (reader_ == nullptr) return {};
    const auto source = reader_->activity().sourceID();
    return source ? toQString(reader_->progressLabel(*source).value_or("")) : QString();
}

QString SessionWorkspaceViewModel::readerIssueSourceID() const {
    return reader_ && reader_->playbackIssue() ? toQString(reader_->playbackIssue()->sourceID) : QString();
}

QString SessionWorkspaceViewModel::readerIssueText() const {
    return reader_ && reader_->playbackIssue() ? toQString(reader_->playbackIssue()->message) : QString();
}

void SessionWorkspaceViewModel::setReader(ReaderService* reader) {
    if (reader == reader_) return;
    // Cuts all connections from the old reader, its destroyed signal included. Otherwise its later
    // signals would still reach this view, and its destruction would remove the reader that
    // replaced it.
    if (reader_ != nullptr) disconnect(reader_, nullptr, this, nullptr);
    reader_ = reader;
    companion_->setReader(reader);
    dictation_->setReader(reader);
    if (reader_ != nullptr) {
        for (const auto signal :
             {&ReaderService::activityChanged, &ReaderService::pausedSourceIDChanged, &ReaderService::playbackIssueChanged}) {
            connect(reader_, signal, this, &SessionWorkspaceViewModel::readerStateChanged);
        }
        // A reader deleted early is taken out by the same path as a replaced one, which also hands
        // null to the companion and the dictation.
        connect(reader_, &QObject::destroyed, this, [this] { setReader(nullptr); });
    }
    // readerEnabled is notified by sessionChanged and the other reader properties by
    // readerStateChanged, so a new reader needs both.
    emit sessionChanged();
    emit readerStateChanged();
}

void SessionWorkspaceViewModel::toggleReadAloud(const QString& turnID) {
    const PLOVENTurn* found = turn(turnID);
    // readerEnabled() is true only with a reader set, which is why reader_ is used below without a
    // check.
    if (!found || !readerEnabled() || !SessionMessageActions::hasReadableText(*found)) return;
    // Only the turn being read is stopped. Pressing the button of turn B while turn A is read goes
    // to start() with B.
    if (isBeingRead(*found)) {
        reader_->stop(ReaderPlaybackCompletion::Outcome::interrupted);
    } else {
        reader_->start(found->id.uuidString(), found->finalAnswerText(), false);
    }
}

bool SessionWorkspaceViewModel::isBeingRead(const PLOVENTurn& turn) const {
    // The source id is the turn's UUID text, exactly as toggleReadAloud() passes it to start().
    // Changing the form in one place alone would make a second press start the reading again
    // instead of stopping it.
    return reader_ != nullptr && reader_->activity().isReading(turn.id.uuidString());
}

QVariantList SessionWorkspaceViewModel::messageActions(const QString& turnID) const {
    const PLOVENTurn* found = turn(turnID);
    if (!found) return {};
    const bool retries = TurnListModel::retryOf(model_, *found, *session()) != SessionMessageActions::Retry::unavailable;
    // The three flags go in by position: reader available, this turn being read, retry possible.
    // triggerMessageAction() builds the same context, so a menu entry and the action behind it are
    // judged alike; change both together.
    const SessionMessageActions::Context context{readerEnabled(), isBeingRead(*found), retries};
    QVariantList items;
    for (const auto& item : SessionMessageActions::menuItems(*found, *session(), context)) {
        // This is the core enum's number, which QML hands back as a MessageAction. It relies on
        // the shared numbering asserted at the top.
        items.append(QVariantMap{{QStringLiteral("action"), static_cast<int>(item.action)},
                                 {QStringLiteral("title"), toQString(item.title)},
                                 {QStringLiteral("icon"), toQString(item.systemImage)},
                                 {QStringLiteral("enabled"), item.enabled},
                                 {QStringLiteral("dividerBefore"), item.dividerBefore}});
    }
    return items;
}

void SessionWorkspaceViewModel::triggerMessageAction(const QString& turnID, MessageAction action) {
    const PLOVENTurn* found = turn(turnID);
    if (!found) return;
    const auto core = coreActionOf(action);
    const bool retries = TurnListModel::retryOf(model_, *found, *session()) != SessionMessageActions::Retry::unavailable;
    const SessionMessageActions::Context context{readerEnabled(), isBeingRead(*found), retries};
    // The menu is built again instead of relying on what the caller saw, because the turn may have
    // moved on while the menu was open. An entry that has since vanished or been disabled ends the
    // call here.
    const auto items = SessionMessageActions::menuItems(*found, *session(), context);
    const auto item = std::ranges::find(items, core, &SessionMessageActions::MenuItem::action);
    if (item == items.end() || !item->enabled) return;
    // Value copies: an action may change the session the pointers look into.
    const PLOVENTurn target = *found;
    switch (action) {
    case MessageAction::CopyMessage:
    case MessageAction::CopyWithMetadata:
    case MessageAction::CopyCompleteModelOutput:
    case MessageAction::CopyRequestAndResponse: {
        const auto presentation = SessionMessagePresentation::resolve(target, model_.localModels().catalogue());
        const QLocale locale;
        const std::string timestamp =
            SessionMessageText::localizedTimestamp(presentation.timestampDate, locale, QTimeZone::systemTimeZone());
        std::optional<std::string> duration;
        // Without a duration in the presentation the optional stays empty, and copyText() receives
        // no duration text rather than a zero.
        if (presentation.durationSeconds) duration = SessionMessageText::localizedMessageDuration(*presentation.durationSeconds, locale);
        copyMessage(SessionMessageActions::copyText(core, target, *session(), presentation, timestamp, duration), target.id);
        break;
    }
    case MessageAction::ReadAloud:
        toggleReadAloud(turnID);
        break;
    case MessageAction::Inspect: {
        // The turn is selected before the panel is shown, so the panel opens on it and not on the
        // turn inspected before.
        inspectTurn(turnID);
        setInspectorVisible(true, window_, [this](bool visible) { emit inspectorVisibilityWillChange(visible); });
        // inspectTurn() has already signalled the selection; this signal covers the visibility set
        // after it.
        emit windowStateChanged();
        break;
    }
    case MessageAction::Retry:
        retry(turnID);
        break;
    }
}

void SessionWorkspaceViewModel::copyTurn(const QString& turnID) {
    const PLOVENTurn* found = turn(turnID);
    if (found) copyMessage(found->finalAnswerText(), found->id);
}

QString SessionWorkspaceViewModel::copyButtonHelp(const QString& turnID, bool isCopied) const {
    const PLOVENTurn* found = turn(turnID);
    return found ? toQString(SessionMessageActions::copyButtonHelp(*found, isCopied)) : QString();
}

QString SessionWorkspaceViewModel::readButtonHelp(bool isBeingRead) const {
    return toQString(SessionMessageActions::readButtonHelp(isBeingRead));
}

QString SessionWorkspaceViewModel::readButtonAccessibilityLabel(const QString& turnID, bool isBeingRead) const {
    const PLOVENTurn* found = turn(turnID);
    return found ? toQString(SessionMessageActions::readButtonAccessibilityLabel(*found, isBeingRead)) : QString();
}

void SessionWorkspaceViewModel::copyMessage(const std::string& text, const UUID& turnID) {
    // Returns before the clipboard is cleared, so an empty answer does not wipe what the user
    // copied earlier.
    if (text.empty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(toQString(text));
    state_.copiedTurnID = turnID;
    emit copiedTurnIDChanged();
    // A later copy of another turn moves the mark; this deadline then leaves it alone.
    QTimer::singleShot(copyFeedbackDuration_, this, [this, turnID] {
        // With the default 1400 ms, turn A copied at 0 ms and turn B at 500 ms: A's timer fires at
        // 1400 ms, finds B marked and returns, and B's own timer clears the mark at 1900 ms.
        if (state_.copiedTurnID != turnID) return;
        state_.copiedTurnID.reset();
        emit copiedTurnIDChanged();
    });
}

void SessionWorkspaceViewModel::inspectTurn(const QString& turnID) {
    const PLOVENTurn* found = turn(turnID);
    if (!found || !sessionID_) return;
    // Writes the selection to both this view's state and the window. Callers that want the panel
    // shown set its visibility themselves, as the Inspect action does.
    applyInspectorSelection(SessionInspectorPresentationContract::Selection::inspecting(found->id), *sessionID_, state_, window_);
    emit windowStateChanged();
}

void SessionWorkspaceViewModel::toggleInspector() {
    const PLOVENSession* shown = session();
    if (!shown) return;
    // The last turn is chosen only when the panel is about to open and the window remembers no
    // turn for this session. A turn inspected earlier is kept, and a session without turns opens
    // the panel with no selection made here.
    if (!window_.isInspectorVisible() && !window_.inspectorTurnID(shown->id) && !shown->turns.empty()) {
        applyInspectorSelection(SessionInspectorPresentationContract::Selection::inspecting(shown->turns.back().id), shown->id,
                                state_, window_);
    }
    setInspectorVisible(!window_.isInspectorVisible(), window_, [this](bool visible) { emit inspectorVisibilityWillChange(visible); });
    emit windowStateChanged();
}

void SessionWorkspaceViewModel::hideInspector() {
    setInspectorVisible(false, window_, [this](bool visible) { emit inspectorVisibilityWillChange(visible); });
    emit windowStateChanged();
}

void SessionWorkspaceViewModel::setInspector(QObject* inspector) {
    if (inspector == inspector_) return;
    inspector_ = inspector;
    emit inspectorChanged();
}

void SessionWorkspaceViewModel::setInspectorSectionExpanded(bool SessionWorkspaceViewState::*flag, bool expanded) {
    // The member pointer says which flag to set, so one setter serves the inspector's sections.
    // Setting the value it already has sends no signal.
    if (state_.*flag == expanded) return;
    state_.*flag = expanded;
    emit inspectorSectionsChanged();
}

void SessionWorkspaceViewModel::observeInspectorInputs(QObject* receiver, std::function<void()> changed,
                                                       std::function<void()> sessionChanged) {
    // The receiver is the context of each connection, so the callbacks end with it. Since
    // setSessionID() emits sessionIDChanged before windowStateChanged, a switch of session runs
    // sessionChanged first and changed after it.
    connect(this, &SessionWorkspaceViewModel::windowStateChanged, receiver, changed);
    connect(this, &SessionWorkspaceViewModel::inspectorSectionsChanged, receiver, changed);
    connect(this, &SessionWorkspaceViewModel::sessionIDChanged, receiver, std::move(sessionChanged));
}

void SessionWorkspaceViewModel::retry(const QString& turnID) {
    const PLOVENTurn* found = turn(turnID);
    if (!found || !sessionID_) return;
    // The model finds the generation by the turn's request id, not by the turn id the view passes
    // in.
    model_.retryGeneration(found->requestID, *sessionID_);
}

void SessionWorkspaceViewModel::useRetryModel(const QString& turnID) {
    const PLOVENTurn* found = turn(turnID);
    if (!found || !sessionID_ || !session()) return;
    const auto needed = TurnListModel::retryModelOf(model_, *found, *session());
    // A model is looked up only when the retry needs another one and that one can be chosen;
    // otherwise the session's selection stays. Selecting it does not start the retry, which
    // remains a separate call to retry().
    const auto model =
        needed && needed->isChoosable ? TurnListModel::choosableRetryModel(model_, *found) : std::nullopt;
    if (model) model_.selectLocalModel(*model, *sessionID_);
}

bool SessionWorkspaceViewModel::openLink(const QString& link) {
    if (!isOpenableHttpsLink(link.toStdString())) return false;
    // StrictMode keeps Qt from repairing a malformed address, so what is opened is the text that
    // passed the https test and not a corrected form of it.
    QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
    return true;
}

QVariantList SessionWorkspaceViewModel::lifecycleRows(const QString& turnID) const {
    const PLOVENTurn* found = turn(turnID);
    if (!found) return {};
    QVariantList rows;
    // Rows keep the order in which the projection returns the events; nothing is sorted here.
    for (const auto& event : TurnLifecycleProjection::events(*found)) {
        rows.append(QVariantMap{{QStringLiteral("id"), toQString(event.id())},
                                {QStringLiteral("label"), toQString(event.label)},
                                {QStringLiteral("line"), toQString(event.occurredAt.iso8601() + " \u00B7 " + event.detail)}});
    }
    return rows;
}

double SessionWorkspaceViewModel::transcriptBackgroundOpacity(const QString& skinRawValue) const {
    // The comparison is exact and case-sensitive, so an unknown or empty skin name gets 0.88 like
    // the other skins.
    return skinRawValue == QLatin1String("standard") ? 1.0 : 0.88;
}

}  // namespace ploven
