/*
 * Turns the companion state, the workspace model and the reader into the texts, flags and sprite
 * values that the panel's view reads, and carries the view's clicks back to them. Many of the
 * connected signals end in one refresh, which feeds the companion surface and then emits
 * changed(), so that a listener reads the surface and this object in step. Changes of the
 * presentation also pass through a comparison of the old and new snapshot, which decides whether
 * the sprite reacts to a finished reply. Sprite motion has a signal of its own, motionChanged().
 * Actions on windows go through handlers held by the state and do nothing when these are unset.
 */
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewModel.hpp"

#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfacePresentation.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QCoreApplication>

#include <utility>

namespace ploven {

namespace {

// Shared by the surface and the greeting, so both address the user by the same name; none without
// a preferences object.
std::optional<std::string> friendlyName(const PLOVENPersonalisationPreferences* personalisation) {
    if (!personalisation) return std::nullopt;
    return PLOVENUserFriendlyName::normalized(personalisation->storedName());
}

}  // namespace

// The was... and last... members take their values from the state before any signal is connected.
// The first notification is thus compared with what really held, and does not look like a change
// of character or outfit.
CompanionDesktopViewModel::CompanionDesktopViewModel(WorkspaceModel& model, ReaderService& reader,
                                                     CompanionDesktopState& state, Dependencies dependencies,
                                                     QObject* parent)
    : QObject(parent),
      model_(model),
      reader_(reader),
      state_(state),
      dependencies_(std::move(dependencies)),
      workspace_(std::make_unique<WorkspaceViewModel>(model, state.windowState(), false)),
      wasEnabled_(state.preferences().enabled()),
      lastCharacter_(state.preferences().character()),
      lastPresentation_(CompanionPresentation::ofPanel(model, reader, state)),
      lastOutfit_(state.preferences().plovenOutfit()) {
    SessionWorkspaceViewModel& session = *workspace_->sessionView();
    session.setPresentation(SessionWorkspaceViewModel::Presentation::Companion);
    session.setReader(&reader);
    // The input bar's microphone dictates through the companion's voice.
    session.setCompanionState(&state);
    // Seeded by hand, as is the composer's session below: selectedSessionIDChanged reports later
    // selections only.
    session.setSessionID(toQString(state.windowState().selectedSessionID()));
    presentation_ = new CompanionPresentationModel(model, reader, state, this);
    connect(presentation_, &CompanionPresentationModel::changed, this, [this] {
        // The new snapshot is stored before the reaction runs, so a change that arrives during it
        // is compared with the latest presentation and not with the old one.
        const CompanionPresentation previous = std::exchange(lastPresentation_, presentation_->presentation());
        reactToTerminalTransition(previous, lastPresentation_);
        emit changed();
    });

    // Without a callback the composer gets a function returning 0, never an empty std::function,
    // whose call would throw.
    const auto maximumOutputTokens = dependencies_.maximumOutputTokens ? dependencies_.maximumOutputTokens : [] { return 0; };
    composer_ = new ComposerViewModel(model, state.windowState(), maximumOutputTokens, this);
    composer_->setPresentation(ComposerViewModel::Presentation::Companion, &state);
    composer_->setCompanionShowResponses([this] { state_.setExpanded(true); });
    composer_->setSessionID(state.windowState().selectedSessionID());

    callView_ = new CompanionCallViewModel(model, reader, state, this);
    modelPicker_ = new CompanionModelPickerModel(model, state, state.preferences().character(), this);

    CompanionSurfaceViewModel& surface = *session.companion();
    connect(&surface, &CompanionSurfaceViewModel::hideResponsesRequested, this, [this] { state_.setExpanded(false); });
    connect(&surface, &CompanionSurfaceViewModel::submitRequested, composer_, &ComposerViewModel::submitCurrentRequest);
    connect(&surface, &CompanionSurfaceViewModel::draftEdited, this, [this](const QString& text, const QString& sessionID) {
        // The draft is stored under the session the edit names, not under the current selection,
        // so an edit that arrives after a switch cannot land in the other session. An ID that does
        // not parse drops the edit.
        if (const auto id = uuidFromQString(sessionID)) state_.windowState().setDraft(text.toStdString(), *id);
    });
    connect(&surface, &CompanionSurfaceViewModel::readAloudRequested, this,
            [this](const QString& sourceID, const QString& text, bool isStreaming) {
                // A reply still streaming is followed with the current settings.
                if (isStreaming) {
                    reader_.toggleMessage(sourceID.toStdString(), text.toStdString(), true, std::nullopt);
                } else {
                    // The profile is looked up at the click, for the character chosen at that
                    // moment.
                    reader_.toggleMessage(sourceID.toStdString(), text.toStdString(),
                                          state_.preferences().voiceProfileID(state_.preferences().character()));
                }
            });

    // The surface is fed first: whoever handles changed() may read it at once.
    const auto refresh = [this] {
        feedSurface();
        emit changed();
    };
    connect(&state, &CompanionDesktopState::presentationChanged, this, refresh);
    connect(&state, &CompanionDesktopState::conversationChanged, this, refresh);
    connect(&state, &CompanionDesktopState::callChanged, this, refresh);
    // Run directly, revealCallEndReason could still find the call open or the panel in call mode,
    // and would return without showing anything.
    connect(&state.callController(), &CompanionCallController::endReasonChanged, this, [this, refresh] {
        refresh();
        // After the call's end has brought the messages back.
        QMetaObject::invokeMethod(this, &CompanionDesktopViewModel::revealCallEndReason, Qt::QueuedConnection);
    });
    connect(&state.voice(), &CompanionVoiceConversation::dictationErrorChanged, this, refresh);
    connect(&state.voice(), &CompanionVoiceConversation::conversationChanged, this, refresh);
    connect(&state.voice().input(), &CompanionVoiceInput::stateChanged, this, refresh);
    connect(&state.windowState(), &WorkspaceWindowState::selectedSessionIDChanged, this, [this] { selectionChanged(); });
    // Only the surface takes the drafts; no value computed in this class reads them, so an edit
    // needs no changed() from here. The reader's activity below is treated alike.
    connect(&state.windowState(), &WorkspaceWindowState::draftsChanged, this, [this] { feedSurface(); });
    connect(&model, &WorkspaceModel::sessionsChanged, this, refresh);
    connect(&model, &WorkspaceModel::errorMessageChanged, this, refresh);
    connect(&model, &WorkspaceModel::configurationErrorChanged, this, refresh);
    connect(&model, &WorkspaceModel::fallbackNoticeMessageChanged, this, refresh);
    connect(&reader, &ReaderService::activityChanged, this, [this] { feedSurface(); });
    // The reverse case: voice profiles, the voice catalogue, the request state and the feature
    // catalogue are not among the values feedSurface passes on, so changed() alone is enough.
    connect(&reader, &ReaderService::storedVoiceProfilesChanged, this, &CompanionDesktopViewModel::changed);
    connect(&reader, &ReaderService::voiceCatalogChanged, this, &CompanionDesktopViewModel::changed);
    connect(&model, &WorkspaceModel::requestStateChanged, this, &CompanionDesktopViewModel::changed);
    connect(&model, &WorkspaceModel::featureCatalogueChanged, this, &CompanionDesktopViewModel::changed);
    connect(&state.preferences(), &CompanionPreferences::enabledChanged, this, [this] { preferencesChanged(); });
    connect(&state.preferences(), &CompanionPreferences::configurationsChanged, this, [this] { preferencesChanged(); });
    if (dependencies_.appearance) {
        connect(dependencies_.appearance, &PLOVENAppearanceCoordinator::reduceMotionChanged, this,
                &CompanionDesktopViewModel::changed);
    }
    if (dependencies_.personalisation) {
        connect(dependencies_.personalisation, &PLOVENPersonalisationPreferences::friendlyNameChanged, this, refresh);
    }
    // No signal has fired yet, so the surface gets its first values here.
    feedSurface();
}

// Defaulted here, where WorkspaceViewModel is a complete type, as the deletion of workspace_
// requires.
CompanionDesktopViewModel::~CompanionDesktopViewModel() = default;

SessionWorkspaceViewModel* CompanionDesktopViewModel::sessionView() const { return workspace_->sessionView(); }

std::optional<PLOVENSession> CompanionDesktopViewModel::selectedSession() const {
    return model_.session(state_.windowState().selectedSessionID());
}

// In call mode this is the call's session even when it is none; it does not fall back to the
// selection.
std::optional<UUID> CompanionDesktopViewModel::shownSessionID() const {
    return state_.mode() == CompanionDesktopState::InteractionMode::call ? state_.callSessionID()
                                                                           : state_.windowState().selectedSessionID();
}

// What the state recorded when the presentation began, the character's model and the reader's
// source: the surface tells the greeting and the new reply from what was there before.
void CompanionDesktopViewModel::feedSurface() {
    // Passes on every value whichever input changed, so callers need not know what depends on
    // what. It has to run after beginPresentation when a presentation starts, since it copies the
    // IDs recorded there.
    CompanionSurfaceViewModel& surface = *sessionView()->companion();
    const CompanionPreferences& preferences = state_.preferences();
    const auto selected = state_.windowState().selectedSessionID();
    surface.setHasCompanionState(true);
    surface.setCompanionEnabled(preferences.enabled());
    surface.setPresentationRevision(state_.presentationRevision());
    surface.setAssistantTurnIDBeforePresentation(toQString(state_.assistantTurnIDBeforePresentation()));
    surface.setUserTurnIDBeforePresentation(toQString(state_.userTurnIDBeforePresentation()));
    surface.setPendingSubmissionIDBeforePresentation(toQString(state_.pendingSubmissionIDBeforePresentation()));
    surface.setGreetingSourceID(toQString(state_.greetingSourceID()));
    // A character without a model choice clears both strings; otherwise those of the character
    // shown before would remain.
    const auto choice = preferences.modelChoice(preferences.character());
    surface.setModelChoiceID(choice ? toQString(choice->id) : QString());
    surface.setModelChoiceRevision(choice ? toQString(choice->revision) : QString());
    surface.setUserFriendlyName(toQString(friendlyName(dependencies_.personalisation)));
    surface.setReaderSourceID(toQString(reader_.activity().sourceID()));
    surface.setWindowDraft(selected ? toQString(state_.windowState().draft(*selected)) : QString());
    surface.setPreparingAttachments(state_.isPreparingAttachments());
}

QString CompanionDesktopViewModel::branch() const {
    const auto branch = CompanionDesktopViewPresentation::branch(state_.mode(), selectedSession().has_value());
    // Only the pointer is passed on, without a length, so rawValue must return a view of
    // null-terminated text. The outfit and the motion animation below rely on the same rule.
    return QString::fromUtf8(CompanionDesktopViewPresentation::rawValue(branch).data());
}

QString CompanionDesktopViewModel::dragHelp() const {
    return QStringLiteral("Click to show or hide PLOVEN’s message and response panels. Drag to move PLOVEN.");
}

QString CompanionDesktopViewModel::greetingText() const {
    return toQString(CompanionSurfacePresentation::openingGreeting(friendlyName(dependencies_.personalisation)));
}

double CompanionDesktopViewModel::spriteSize() const {
    return CompanionDesktopViewPresentation::spriteSize(state_.preferences().size());
}

double CompanionDesktopViewModel::characterControlsWidth() const {
    return CompanionDesktopViewPresentation::characterControlsWidth(state_.preferences().size());
}

QString CompanionDesktopViewModel::outfit() const {
    return QString::fromUtf8(rawValue(state_.preferences().plovenOutfit()).data());
}

// Without an appearance coordinator motion counts as not reduced.
bool CompanionDesktopViewModel::reduceMotion() const {
    return dependencies_.appearance && dependencies_.appearance->reduceMotion();
}

// Built anew at each call from the current state. isSpriteAnimating and isListening ask it too, so
// they cannot disagree with the sprite drawn from the same state. The motion event is passed along
// until another replaces it or a reset clears it.
CompanionSpritePresentation CompanionDesktopViewModel::sprite() const {
    const CompanionPreferences& preferences = state_.preferences();
    return CompanionSpritePresentation::panel(presentation_->presentation(),
                                              {.character = preferences.character(),
                                               .outfit = preferences.plovenOutfit(),
                                               .size = spriteSize(),
                                               .isVisible = true,
                                               .enabled = preferences.enabled(),
                                               .animationsEnabled = preferences.animationsEnabled(),
                                               .reduceMotion = reduceMotion(),
                                               .isConversationPaused = state_.voice().isConversationPaused(),
                                               .inputState = state_.voice().input().state(),
                                               .lookDirection = lookDirection_,
                                               .event = motionEvent_});
}

bool CompanionDesktopViewModel::isSpriteAnimating() const { return sprite().isAnimating; }

bool CompanionDesktopViewModel::isListening() const { return sprite().isListening; }

bool CompanionDesktopViewModel::showsCharacterButtons() const {
    return state_.mode() != CompanionDesktopState::InteractionMode::call && state_.isComposerVisible();
}

// The first flag joins the two conditions that callEndReason and showsSaveStatus also test, so
// this method learns whether those notices have a place of their own at the moment.
QString CompanionDesktopViewModel::compactAttention() const {
    return toQString(CompanionDesktopViewPresentation::compactAttention(
        {.repliesOrComposerVisible = state_.isExpanded() || state_.isComposerVisible(),
         .dictationError = state_.voice().dictationError(),
         .callSaveError = state_.callSaveError(),
         .callEndReason = state_.callController().endReason(),
         .errorMessage = model_.errorMessage(),
         .configurationError = model_.configurationError(),
         .fallbackNotice = model_.fallbackNoticeMessage()}));
}

// The same question, with the same arguments, that startVoiceChat asks before it starts; the hint
// therefore names the reason for which a click would be refused.
QString CompanionDesktopViewModel::voiceChatIssue() const {
    return toQString(state_.callController().startIssue(model_, &reader_, state_));
}

QString CompanionDesktopViewModel::voiceChatHint() const {
    const QString issue = voiceChatIssue();
    return issue.isEmpty() ? QStringLiteral("Start a hands-free conversation") : issue;
}

QString CompanionDesktopViewModel::responsesToggleIcon() const {
    return state_.isExpanded() ? QStringLiteral("bubble-left-fill") : QStringLiteral("bubble-left");
}

QString CompanionDesktopViewModel::responsesToggleHelp() const {
    return state_.isExpanded() ? QStringLiteral("Hide responses; keep the input available")
                               : QStringLiteral("Show ") + characterName() + QStringLiteral("’s reply");
}

QString CompanionDesktopViewModel::responsesToggleLabel() const {
    return state_.isExpanded() ? QStringLiteral("Hide responses") : QStringLiteral("Show reply");
}

QString CompanionDesktopViewModel::readingProfileIssue() const {
    const CompanionPreferences& preferences = state_.preferences();
    return toQString(reader_.voiceProfilePlaybackIssue(preferences.voiceProfileID(preferences.character())));
}

QString CompanionDesktopViewModel::applicationNotice() const {
    return toQString(CompanionDesktopViewPresentation::applicationNotice(model_.errorMessage(), model_.configurationError(),
                                                                         model_.fallbackNoticeMessage()));
}

// Blank while both the responses and the composer are hidden. The reason itself stays in the call
// controller and shows once either is opened, which is what revealCallEndReason makes use of.
QString CompanionDesktopViewModel::callEndReason() const {
    if (!state_.isExpanded() && !state_.isComposerVisible()) return {};
    return toQString(state_.callController().endReason());
}

// Needs an end time and a session as well as a visible place, so a call that is still running
// shows no save status.
bool CompanionDesktopViewModel::showsSaveStatus() const {
    return (state_.isExpanded() || state_.isComposerVisible()) && state_.callEndedAt() && state_.callSessionID();
}

QString CompanionDesktopViewModel::saveState() const {
    switch (state_.callSaveState()) {
        case CompanionDesktopState::CallSaveState::idle: return QStringLiteral("idle");
        case CompanionDesktopState::CallSaveState::saving: return QStringLiteral("saving");
        case CompanionDesktopState::CallSaveState::saved: return QStringLiteral("saved");
        case CompanionDesktopState::CallSaveState::failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so that a
    // compiler can warn about a new state left out above.
    return QStringLiteral("idle");
}

QString CompanionDesktopViewModel::saveStatusText() const {
    return toQString(CompanionDesktopViewPresentation::saveStatusText(state_.callSaveState(), state_.callSaveError()));
}

// Stricter than the save status: the model must also know the session. If it does not, the status
// stays and only the way to open it disappears.
bool CompanionDesktopViewModel::showsOpenInSessions() const {
    return showsSaveStatus() && model_.session(state_.callSessionID()).has_value();
}

QString CompanionDesktopViewModel::motionEventAnimation() const {
    return motionEvent_ ? QString::fromUtf8(rawValue(motionEvent_->animation).data()) : QString();
}

// A motion that is not allowed now is dropped, not kept for later. The fresh UUID makes two waves
// in a row two different events, though their animation is the same.
void CompanionDesktopViewModel::triggerMotion(CompanionAnimation animation) {
    const CompanionPreferences& preferences = state_.preferences();
    if (!preferences.enabled() || !preferences.animationsEnabled() || reduceMotion()) return;
    motionEvent_ = CompanionMotionEvent{UUID::random(), animation, true};
    emit motionChanged();
}

// Plays a reply's closing motion once. Example: from request R with reply A1 to no request with
// reply A2 and a reaction, the request has ended, so the motion plays and A2 is remembered. A
// further change that still shows A2 stops at the second check.
void CompanionDesktopViewModel::reactToTerminalTransition(const CompanionPresentation& from, const CompanionPresentation& to) {
    // Choosing another session whose last reply is already finished is no transition and must not
    // play anything.
    if (!to.sessionID || to.sessionID != from.sessionID) return;
    if (!to.latestAssistantID || to.latestAssistantID == lastTerminalReactionID_) return;
    if (to.requestID || !to.terminalReaction) return;
    const bool requestEnded = from.requestID.has_value();
    // Covers a reaction that becomes known only after the request has gone: the same reply had
    // none before and has one now. A different reply without a request that ended matches neither
    // case and stays still.
    const bool becameAvailable = from.latestAssistantID == to.latestAssistantID && !from.terminalReaction;
    if (!requestEnded && !becameAvailable) return;
    // Remembered even if triggerMotion then drops the motion, so turning animations on later does
    // not replay an old reply's reaction.
    lastTerminalReactionID_ = to.latestAssistantID;
    triggerMotion(*to.terminalReaction);
}

// Waves once for each appearance. When the companion is disabled it returns before setting the
// flag, so enabling it later in the same appearance still waves; resetViewState allows the next
// one.
void CompanionDesktopViewModel::waveOnAppearance() {
    if (!state_.preferences().enabled() || hasWavedForCurrentAppearance_) return;
    hasWavedForCurrentAppearance_ = true;
    triggerMotion(CompanionAnimation::waving);
}

// Leaves lastTerminalReactionID_ alone: a panel hidden and shown again must not react a second
// time to the same reply.
void CompanionDesktopViewModel::resetViewState() {
    lookDirection_.reset();
    motionEvent_.reset();
    hasWavedForCurrentAppearance_ = false;
    emit motionChanged();
}

void CompanionDesktopViewModel::characterClicked() {
    triggerMotion(CompanionAnimation::waving);
    // During a call a click only waves; the composer belongs to messages mode.
    if (state_.mode() == CompanionDesktopState::InteractionMode::messages) state_.toggleComposerVisibility();
}

void CompanionDesktopViewModel::characterDoubleClicked() {
    triggerMotion(CompanionAnimation::jumping);
    if (state_.mode() == CompanionDesktopState::InteractionMode::messages) state_.toggleComposerVisibility();
}

// The sign picks the direction: 12 runs right, -12 runs left, and 0 counts as left.
void CompanionDesktopViewModel::characterDragged(double distance) {
    triggerMotion(distance > 0 ? CompanionAnimation::runningRight : CompanionAnimation::runningLeft);
}

// A negative number means no direction. After 3, a report of -1 clears it and emits; a second -1
// equals the stored value and returns without a signal.
void CompanionDesktopViewModel::lookDirectionReported(int direction) {
    const std::optional<int> value = direction < 0 ? std::nullopt : std::optional<int>(direction);
    if (value == lookDirection_) return;
    lookDirection_ = value;
    emit motionChanged();
}

void CompanionDesktopViewModel::startChat() {
    // The focus is asked for only if a new conversation was really begun.
    if (state_.newConversation(model_)) state_.requestComposerFocus();
}

void CompanionDesktopViewModel::startVoiceChat() {
    if (state_.isCallOpen()) return;
    CompanionCallController& calls = state_.callController();
    // Asked before the mode changes, so a refusal leaves the panel in messages mode. The issue is
    // stored as the call's end reason and shown the way the end of a call is.
    if (const auto issue = calls.startIssue(model_, &reader_, state_)) {
        calls.setEndReason(issue);
        revealCallEndReason();
        return;
    }
    // The order matters: the mode is selected first, and a refused selection starts no call. If
    // the start then fails and no call is open, the messages are restored, or the panel would stay
    // in call mode without a call.
    if (state_.selectInteractionMode(CompanionDesktopState::InteractionMode::call) &&
        !calls.start(model_, reader_, state_, dependencies_.maximumOutputTokens) && !state_.isCallOpen()) {
        state_.restoreMessagePresentationAfterVoiceChat();
        revealCallEndReason();
    }
}

// Asks for the composer so that callEndReason has a place to show. The conditions are tested at
// the time it runs, because the queued invocation can arrive after another call was opened. With
// the responses or the composer already visible it leaves the focus where it is.
void CompanionDesktopViewModel::revealCallEndReason() {
    if (!state_.callController().endReason() || !state_.preferences().enabled() || state_.isCallOpen() ||
        state_.mode() != CompanionDesktopState::InteractionMode::messages || state_.isExpanded() ||
        state_.isComposerVisible()) {
        return;
    }
    state_.requestComposerFocus();
}

void CompanionDesktopViewModel::toggleResponses() { state_.setExpanded(!state_.isExpanded()); }

// Remembers the session the options menu was opened for; openCapturedSession compares it with the
// selection at the click.
void CompanionDesktopViewModel::captureOptions() {
    presentation_->captureForMenu();
    optionsSessionID_ = presentation_->presentation().sessionID;
}

void CompanionDesktopViewModel::openCapturedSession() {
    // If the menu was opened on session A and B has been selected since, the click does nothing,
    // rather than open a session the menu was not about.
    if (optionsSessionID_ != state_.windowState().selectedSessionID()) return;
    if (state_.openWorkspaceHandler) state_.openWorkspaceHandler(optionsSessionID_);
}

void CompanionDesktopViewModel::hideCompanion() {
    // Hidden first, so the handler finds the state already changed.
    state_.hide();
    if (state_.hiddenFromPanelHandler) state_.hiddenFromPanelHandler();
}

void CompanionDesktopViewModel::openNoticeInPloven() {
    if (state_.openWorkspaceHandler) state_.openWorkspaceHandler(state_.windowState().selectedSessionID());
}

// One notice a click: a second one that was behind it shows next.
void CompanionDesktopViewModel::dismissApplicationNotice(const QString& shownMessage) {
    const std::string message = shownMessage.toStdString();
    // Matched by the text the user saw: if the message has changed since, nothing is dismissed.
    // Should the error and the configuration error carry the same text, the first click clears the
    // error and the next one the configuration error.
    if (model_.errorMessage() == message) {
        model_.setErrorMessage(std::nullopt);
    } else if (model_.configurationError() == message) {
        model_.setConfigurationError(std::nullopt);
    } else if (model_.fallbackNoticeMessage() == message) {
        model_.setFallbackNoticeMessage(std::nullopt);
    }
}

void CompanionDesktopViewModel::openSettings() {
    if (state_.openSettingsHandler) state_.openSettingsHandler();
}

void CompanionDesktopViewModel::toggleSettingsWindow() {
    if (state_.toggleSettingsWindowHandler) state_.toggleSettingsWindowHandler();
}

// Falls back to opening the session when no toggle handler is set; both get the call's session in
// call mode.
void CompanionDesktopViewModel::toggleSessionWindow() {
    const std::optional<UUID> sessionID = shownSessionID();
    if (state_.toggleWorkspaceHandler) {
        state_.toggleWorkspaceHandler(sessionID);
    } else if (state_.openWorkspaceHandler) {
        state_.openWorkspaceHandler(sessionID);
    }
}

void CompanionDesktopViewModel::openCallSession() {
    // The call's session, whichever one is selected now.
    if (state_.openWorkspaceHandler) state_.openWorkspaceHandler(state_.callSessionID());
}

void CompanionDesktopViewModel::exitApplication() {
    // A supplied callback replaces Qt's quit entirely; the two are never both run.
    if (dependencies_.requestApplicationTermination) {
        dependencies_.requestApplicationTermination();
    } else {
        QCoreApplication::quit();
    }
}

void CompanionDesktopViewModel::appeared() { waveOnAppearance(); }

// The input bar's options close with the panel: shown again, the panel starts without them.
void CompanionDesktopViewModel::disappeared() {
    sessionView()->companion()->setCompanionDetailsPresented(false);
    resetViewState();
}

// Runs in a fixed order: the session view and the composer move to the new session, the state
// records what was there before, and only then is the surface fed. Fed earlier, it would get the
// previous session's greeting and turn IDs.
void CompanionDesktopViewModel::selectionChanged() {
    const auto selected = state_.windowState().selectedSessionID();
    sessionView()->setSessionID(toQString(selected));
    composer_->setSessionID(selected);
    // Skipped if the presentation already belongs to this session, since beginning it again would
    // record a new starting point. A disabled companion begins none.
    if (state_.preferences().enabled() && state_.presentationSessionID() != selected) state_.beginPresentation(model_);
    feedSurface();
    emit changed();
}

// Serves both preference signals, which do not say what changed, so each value is compared with
// its last known one. A signal that touches none of the three still refreshes the surface, for
// example after a new model choice.
void CompanionDesktopViewModel::preferencesChanged() {
    const CompanionPreferences& preferences = state_.preferences();
    if (preferences.enabled() != wasEnabled_) {
        wasEnabled_ = preferences.enabled();
        if (wasEnabled_) {
            waveOnAppearance();
        } else {
            resetViewState();
        }
    }
    if (preferences.character() != lastCharacter_) {
        lastCharacter_ = preferences.character();
        lookDirection_.reset();
        motionEvent_.reset();
        // The new character may react to the reply its predecessor has already reacted to.
        lastTerminalReactionID_.reset();
        // Emitted before the wave because triggerMotion may return without a signal, and the view
        // would then keep the motion just cleared.
        emit motionChanged();
        triggerMotion(CompanionAnimation::waving);
    }
    if (preferences.plovenOutfit() != lastOutfit_) {
        lastOutfit_ = preferences.plovenOutfit();
        // Unlike a change of character, a new outfit leaves the current motion event in place and
        // clears only the look direction.
        lookDirection_.reset();
        emit motionChanged();
    }
    feedSurface();
    emit changed();
}

}  // namespace ploven
