/*
 * Carries out the surface's dictation requests on the companion's voice and moves the resulting
 * text into the session's draft. Requests arrive as signals from the surface, while the
 * companion's own changes arrive through connections that setCompanionState replaces with each new
 * state. Most of those changes end in mirror, which copies the current values back to the surface.
 * Text enters the draft through commitCompanionVoiceTranscript alone, reached both from finish and
 * from the voice input's signals, and it derives the context and the session afresh each time.
 */
#include "PLOVENFaldimere/SessionView/CompanionDictation.hpp"

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

// These connections are made once and last as long as this object, so each handler checks state_
// itself: a request can arrive before a companion state is set or after it is gone.
CompanionDictation::CompanionDictation(CompanionSurfaceViewModel& surface, WorkspaceModel& model, QObject* parent)
    : QObject(parent), surface_(surface), model_(model) {
    connect(&surface, &CompanionSurfaceViewModel::dictationStartRequested, this, &CompanionDictation::start);
    connect(&surface, &CompanionSurfaceViewModel::dictationFinishRequested, this, &CompanionDictation::finish);
    connect(&surface, &CompanionSurfaceViewModel::dictationCancelRequested, this, &CompanionDictation::cancel);
    connect(&surface, &CompanionSurfaceViewModel::dictationErrorDismissRequested, this, [this] {
        if (state_) state_->voice().dismissDictationError();
    });
    connect(&surface, &CompanionSurfaceViewModel::inputsChanged, this, &CompanionDictation::draftMayHaveEmptied);
}

// Read from the surface on each call instead of being kept, so a change of session takes effect at
// once; the result may be absent, which draft and the commit both handle.
std::optional<UUID> CompanionDictation::sessionID() const { return UUID::parse(surface_.sessionID().toStdString()); }

std::string CompanionDictation::draft() const {
    const auto session = sessionID();
    return state_ && session ? state_->windowState().draft(*session) : std::string();
}

void CompanionDictation::setCompanionState(CompanionDesktopState* state) {
    // Without this, setting the same state twice would run each handler twice, and a replaced
    // state would go on triggering handlers that now read the new one.
    for (const auto& connection : stateConnections_) disconnect(connection);
    stateConnections_.clear();
    state_ = state;
    // Told before the early return because mirror does nothing without a state, so a null state
    // still reaches the surface here.
    surface_.setHasCompanionState(state != nullptr);
    if (!state) return;
    CompanionVoiceConversation& voice = state->voice();
    CompanionVoiceInput& input = voice.input();
    const auto refresh = [this] { mirror(); };
    stateConnections_ = {
        connect(&voice, &CompanionVoiceConversation::captureChanged, this, refresh),
        connect(&voice, &CompanionVoiceConversation::conversationChanged, this, refresh),
        connect(&voice, &CompanionVoiceConversation::dictationErrorChanged, this, refresh),
        connect(&input, &CompanionVoiceInput::transcriptChanged, this, refresh),
        connect(&state->windowState(), &WorkspaceWindowState::draftsChanged, this, refresh),
        connect(&state->preferences(), &CompanionPreferences::enabledChanged, this, refresh),
        connect(&state->preferences(), &CompanionPreferences::configurationsChanged, this, refresh),
        connect(state, &CompanionDesktopState::conversationChanged, this, refresh),
        // A completion outside a hands-free conversation is a dictation to take.
        connect(&input, &CompanionVoiceInput::completionRevisionChanged, this,
                [this] {
                    if (state_ && !state_->voice().isConversationActive()) commitCompanionVoiceTranscript(Form::completed);
                }),
        connect(&input, &CompanionVoiceInput::stateChanged, this,
                [this] {
                    mirror();
                    if (!state_) return;
                    const auto inputState = state_->voice().input().state();
                    // Idle and failed count as the end of a recording, so text left by an input
                    // that stopped without completing is asked for here; when the voice answers
                    // none, the commit leaves the draft alone.
                    if (inputState == CompanionVoiceInputState::idle || inputState == CompanionVoiceInputState::failed) {
                        commitCompanionVoiceTranscript(Form::interrupted);
                    }
                }),
    };
    // Signals sent before the connections existed were not seen, so the current values are copied
    // and both kinds of text asked for once.
    mirror();
    if (!voice.isConversationActive()) commitCompanionVoiceTranscript(Form::completed);
    const auto inputState = input.state();
    if (inputState == CompanionVoiceInputState::idle || inputState == CompanionVoiceInputState::failed) {
        commitCompanionVoiceTranscript(Form::interrupted);
    }
}

void CompanionDictation::mirror() {
    if (!state_) return;
    const CompanionVoiceConversation& voice = state_->voice();
    surface_.setCompanionEnabled(state_->preferences().enabled());
    // The state's numeric value indexes the name table, so the table needs an entry for each
    // state, in the order of the enum.
    surface_.setVoiceInputState(toQString(std::string(companionVoiceInputStateNames[std::size_t(voice.input().state())])));
    surface_.setHasDictationCapture(voice.capture().has_value());
    surface_.setVoiceConversationActive(voice.isConversationActive());
    surface_.setDictationError(toQString(voice.dictationError()));
    // Without a context both values below are set to empty, so the surface does not keep those of
    // an earlier session.
    const auto context = state_->voiceContext(model_);
    surface_.setVoiceContextSessionID(context ? toQString(context->sessionID) : QString());
    surface_.setDictationDraft(context ? toQString(voice.dictationDraft(*context, draft())) : QString());
}

void CompanionDictation::draftMayHaveEmptied() {
    const bool empty = surface_.windowDraft().isEmpty();
    // Only the change from text to empty counts: going from "Hi" to "" ends the review, while a
    // further signal with "" does nothing. The flag starts as true, so a first signal with an
    // empty draft is not taken for an emptying.
    const bool emptied = empty && !draftWasEmpty_;
    draftWasEmpty_ = empty;
    // Emptying the draft, by hand or by sending it, ends the review of a dictated one.
    if (emptied && state_) {
        state_->voice().setReviewSessionID(std::nullopt);
        state_->voice().setReviewCharacter(std::nullopt);
    }
}

void CompanionDictation::commitCompanionVoiceTranscript(Form form) {
    // The checks come before the take, so a disabled companion or a context for another session
    // leaves the voice's text untaken.
    if (!state_ || !state_->preferences().enabled()) return;
    const auto context = state_->voiceContext(model_);
    const auto session = sessionID();
    // An absent session compares unequal to the context's, so the dereference of session further
    // down is reached only with a value.
    if (!context || context->sessionID != session) return;
    CompanionVoiceConversation& voice = state_->voice();
    const std::string current = draft();
    const auto text = form == Form::completed ? voice.takeCompletedDraft(*context, current)
                                              : voice.takeInterruptedDictationDraft(*context, current);
    if (!text) return;
    // This replaces the whole draft, so the text must already contain whatever is to stay of the
    // current one, which was handed to the take above.
    state_->windowState().setDraft(*text, *session);
    state_->requestComposerFocus();
}

void CompanionDictation::start(const QString& startingDraft) {
    CompanionDesktopState* state = state_;
    ReaderService* reader = reader_;
    if (!state || !reader) return;
    const auto context = state->voiceContext(model_);
    if (!context) return;
    state->setExpanded(true);
    // The task can outlive any of these objects, so it holds guarded pointers, which turn null on
    // deletion, and its own copies of the context and the draft.
    const QPointer<CompanionDictation> self(this);
    const QPointer<CompanionDesktopState> weakState(state);
    const QPointer<ReaderService> weakReader(reader);
    AsyncTask::start([self, weakState, weakReader, context = *context, draft = startingDraft.toStdString()]() -> QCoro::Task<void> {
        if (!weakState || !weakReader) co_return;
        co_await weakState->voice().start(context, draft, *weakReader);
        // Checked again because either object may have been deleted while the task was suspended.
        if (!self || !weakState) co_return;
        // The conversation, model or companion may have changed while the recogniser started.
        const auto now = weakState->voiceContext(self->model_);
        if (!now || !weakState->preferences().enabled()) {
            weakState->voice().cancelCapture();
        } else {
            // The voice is given the context derived after the wait, not the one the task started
            // with.
            weakState->voice().validateCapture(*now);
        }
    });
}

void CompanionDictation::finish() {
    if (!state_) return;
    const QPointer<CompanionDictation> self(this);
    const QPointer<CompanionDesktopState> state(state_);
    AsyncTask::start([self, state]() -> QCoro::Task<void> {
        if (!state) co_return;
        co_await state->voice().input().finish();
        // The context is derived again: a change meanwhile discards the text, with the voice's notice.
        if (self) self->commitCompanionVoiceTranscript(Form::completed);
    });
}

void CompanionDictation::cancel() {
    if (!state_) return;
    state_->voice().cancelCapture();
    state_->requestComposerFocus();
}

}  // namespace ploven
