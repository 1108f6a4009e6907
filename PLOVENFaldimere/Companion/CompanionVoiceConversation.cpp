/*
 * Holds the shared voice state and the operations that clear it, and turns a finished or
 * interrupted dictation into composer text. A dictation runs from start() through the voice input
 * to one of the two take functions, which give the merged draft once and drop the capture.
 * Conversation turns use the same capture and input but are driven by a polling task, so stale
 * work is recognized by comparing conversation and capture ids after each suspension. Stopping
 * clears those ids before it cancels what depends on them.
 */
#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"

#include <algorithm>
#include <cctype>

namespace ploven {

// A null `input` is replaced here, so input_ is set from construction on and the other methods use
// it unchecked.
CompanionVoiceConversation::CompanionVoiceConversation(std::unique_ptr<CompanionVoiceInput> input, QObject* parent)
    : QObject(parent),
      input_(input ? std::move(input)
                   : std::make_unique<CompanionVoiceInput>(nullptr, maximumRecordingDuration,
                                                           CompanionVoiceEndpointPolicy::standard())) {}

// Releasing the model does no work of its own: no task is cancelled and no reader is stopped.
CompanionVoiceConversation::~CompanionVoiceConversation() = default;

void CompanionVoiceConversation::setConversationPhase(ConversationPhase phase) {
    assignIfChanged(conversationPhase_, phase, [this] { emit conversationChanged(); });
}

void CompanionVoiceConversation::setReviewSessionID(const std::optional<UUID>& id) {
    assignIfChanged(reviewSessionID_, id, [this] { emit reviewChanged(); });
}

void CompanionVoiceConversation::setReviewCharacter(const std::optional<CompanionCharacter>& character) {
    assignIfChanged(reviewCharacter_, character, [this] { emit reviewChanged(); });
}

// An absent marker compares unequal to a value, so this is false until both parts have been set.
bool CompanionVoiceConversation::isVoiceReview(const UUID& sessionID, CompanionCharacter character) const {
    return reviewSessionID_ == sessionID && reviewCharacter_ == character;
}

void CompanionVoiceConversation::setNotice(const std::optional<std::string>& notice) {
    assignIfChanged(notice_, notice, [this] { emit noticeChanged(); });
}

void CompanionVoiceConversation::setDictationError(const std::optional<std::string>& error) {
    assignIfChanged(dictationError_, error, [this] { emit dictationErrorChanged(); });
}

void CompanionVoiceConversation::setCapture(std::optional<Capture> capture) {
    capture_ = std::move(capture);
    emit captureChanged();
}

void CompanionVoiceConversation::setReply(std::optional<Reply> reply) {
    reply_ = std::move(reply);
    emit replyChanged();
}

// Between a pause and the restarted capture the input does not hold the turn's words, so the saved
// transcript stands in and the display keeps its text.
std::string CompanionVoiceConversation::conversationInputText() const {
    if (captureNeedsResume_ ||
        (conversationPhase_ == ConversationPhase::preparing && input_->state() == CompanionVoiceInputState::idle)) {
        return pausedTranscript_;
    }
    return input_->transcript();
}

void CompanionVoiceConversation::stopConversation(const std::optional<std::string>& message) {
    // Copied before the fields are reset below, because the request is cancelled only at the very
    // end.
    const std::optional<UUID> requestID = conversationRequestID_;
    const auto cancelRequest = cancelConversationRequest_;
    // The id goes first: the loop, a pending capture and a pending finalization compare it with
    // their own and give up, and listeners of the signals below find no active conversation.
    assignIfChanged(conversationID_, std::optional<UUID>(), [this] { emit conversationChanged(); });
    assignIfChanged(isConversationPaused_, false, [this] { emit conversationChanged(); });
    captureNeedsResume_ = false;
    pausedTranscript_.clear();
    canContinueConversation_ = nullptr;
    conversationReader_ = nullptr;
    setConversationPhase(ConversationPhase::stopped);
    conversationRequestID_.reset();
    cancelConversationRequest_ = nullptr;
    // This can run inside the conversation task itself, since pass() calls stopConversation. The
    // loop then leaves through Step::end.
    conversationTask_.cancel();
    conversationTask_ = AsyncTask();
    cancelSpokenTurnFinalization();
    setCapture(std::nullopt);
    input_->cancel();
    setReviewSessionID(std::nullopt);
    setReviewCharacter(std::nullopt);
    cancelAutomaticReply();
    setNotice(message);
    // Last, so that whatever it sets off finds the conversation already stopped.
    if (requestID && cancelRequest) cancelRequest(*requestID);
}

void CompanionVoiceConversation::cancelSpokenTurnFinalization() {
    // Resetting the id as well as cancelling the task matters: a finalization that still gets to
    // run compares the id and does nothing.
    spokenTurnFinalizationID_.reset();
    spokenTurnFinalizationTask_.cancel();
    spokenTurnFinalizationTask_ = AsyncTask();
}

void CompanionVoiceConversation::cancelCapture() {
    if (isConversationActive()) {
        stopConversation(std::string(captureCancelledMessage));
        return;
    }
    setCapture(std::nullopt);
    input_->cancel();
    // This clears the error as well, so takeCompletedDraft and validateCapture set their message
    // after calling here.
    setDictationError(std::nullopt);
}

void CompanionVoiceConversation::cancelAutomaticReply() {
    ReaderService* reader = replyReader_;
    if (reply_ && reply_->sourceID && reader) {
        const auto& activity = reader->activity();
        // A streaming reply can run out of text between two updates, so waiting for more text
        // counts as reading it.
        const bool readsReply = (activity.speakingState() || activity.isWaitingForMoreText()) &&
                                activity.sourceID() == reply_->sourceID;
        // A reader busy with another source is left alone.
        if (readsReply) reader->stop(ReaderPlaybackCompletion::Outcome::interrupted);
    }
    setReply(std::nullopt);
    replyReader_ = nullptr;
}

void CompanionVoiceConversation::observeReply(const std::optional<PLOVENSession>& session, bool isVisible,
                                              bool readerEnabled) {
    if (!reply_) return;
    if (!isVisible || !readerEnabled || !session || session->id != reply_->sessionID) {
        cancelAutomaticReply();
        return;
    }
    const auto& turns = session->turns;
    // Searched from the end, so the newest assistant turn of the request is the one taken.
    const auto answer = std::find_if(turns.rbegin(), turns.rend(), [&](const PLOVENTurn& turn) {
        return turn.role == PLOVENTurnRole::assistant && turn.requestID == reply_->requestID;
    });
    // Once reading has begun only the visibility and session checks above still matter here;
    // replyStep passes later text to the reader itself.
    if (answer == turns.rend() || reply_->started) return;
    if (answer->state == PLOVENTurnState::cancelled || answer->state == PLOVENTurnState::failed) {
        cancelAutomaticReply();
        return;
    }
    // Tested after the failure check: a failed answer drops the reply even during a pause, while a
    // good one stays unstarted until the conversation resumes.
    if (isConversationPaused_) return;
    const std::string text = answer->finalAnswerText();
    if (isBlank(text)) return;
    ReaderService* reader = replyReader_;
    // A busy reader makes the reply give way for good; it is not queued behind the other reading.
    if (!reader || !reader->activity().isIdle()) {
        cancelAutomaticReply();
        return;
    }
    // Marked started before the reader is asked: its will-start hook must find this reply's source.
    Reply started = *reply_;
    started.started = true;
    started.sourceID = answer->id.uuidString();
    // The baseline for recognizing this reading's end. With a last completion of revision 7, only
    // revision 8 or later counts, so an earlier reading of the same source is not mistaken for
    // this one.
    started.playbackRevision = reader->lastPlaybackCompletion() ? reader->lastPlaybackCompletion()->revision : 0;
    setReply(started);
    reader->toggleMessage(*started.sourceID, text, answer->state == PLOVENTurnState::streaming,
                          reader->playbackSettings(started.voiceProfileID));
}

void CompanionVoiceConversation::endPresentation() {
    // Stopped first, so that cancelCapture below takes its dictation path and leaves no stop
    // message in the notice.
    if (isConversationActive()) stopConversation(std::nullopt);
    setNotice(std::nullopt);
    cancelCapture();
    setReviewSessionID(std::nullopt);
    setReviewCharacter(std::nullopt);
    cancelAutomaticReply();
}

}  // namespace ploven

namespace ploven {

namespace {

// The cast matters for UTF-8 text: a byte above 127 may be a negative char, for which isspace is
// undefined.
bool endsInWhitespace(const std::string& text) {
    return !text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0;
}

}  // namespace

// With the text " world " the draft "Hello" becomes "Hello\nworld", "Hello " becomes "Hello world"
// and an empty draft becomes "world". Blank text returns the draft unchanged.
std::string CompanionVoiceConversation::merge(std::string_view text, const std::string& draft) {
    const std::string words = std::string(trimmingWhitespaceAndNewlines(text));
    if (words.empty()) return draft;
    const std::string separator = draft.empty() || endsInWhitespace(draft) ? "" : "\n";
    return draft + separator + words;
}

void CompanionVoiceConversation::setReviewMarker(const Context& context) {
    setReviewSessionID(context.sessionID);
    setReviewCharacter(context.character);
}

void CompanionVoiceConversation::prepareForReaderPlayback(const std::string& sourceID) {
    if (isConversationActive()) {
        // The conversation's own reply gets through because observeReply stored its source and the
        // started flag before asking the reader.
        if (!isConversationPaused_ && reply_ && reply_->started && reply_->sourceID == sourceID) return;
        stopConversation("Conversation stopped for another reading. The microphone is off.");
        return;
    }
    if (!capture_) return;
    Capture interrupted = *capture_;
    // Only the first interruption saves the transcript. A second reading before the draft is taken
    // must not replace it with what the input holds after its cancel.
    if (!interrupted.interruptedTranscript) interrupted.interruptedTranscript = input_->transcript();
    setCapture(std::move(interrupted));
    input_->cancel();
}

QCoro::Task<void> CompanionVoiceConversation::beginConversationCapture(Context context, UUID id, ReaderService& reader,
                                                                       bool continuousCall) {
    if (conversationID_ != id || isConversationPaused_ || !reader.activity().isIdle()) co_return;
    const UUID captureID = UUID::random();
    setCapture(Capture{captureID, context, {}, std::nullopt});
    captureNeedsResume_ = false;
    // Copied, while pausedTranscript_ itself is kept until the start has returned. If the
    // conversation is paused before the input leaves idle, pauseConversation leaves the saved
    // words in place for the next attempt.
    const std::string resumeFrom = pausedTranscript_;
    setConversationPhase(ConversationPhase::preparing);
    const QPointer<CompanionVoiceConversation> weak(this);
    const auto stillWanted = [weak, id, captureID] {
        return weak && weak->conversationID_ == id && !weak->isConversationPaused_ && weak->capture_ &&
               weak->capture_->id == captureID;
    };
    co_await input_->start(context.localeIdentifier, true, continuousCall, resumeFrom, stillWanted);
    // After the await this object may be gone; stillWanted tests the weak pointer before it reads
    // a member.
    if (!stillWanted()) co_return;
    pausedTranscript_.clear();
    // Any other input state leaves the phase at preparing, and listeningStep deals with it at the
    // next pass.
    if (input_->state() == CompanionVoiceInputState::listening) setConversationPhase(ConversationPhase::listening);
}

// `reader` is used only before the first suspension, so the reference need not outlive the call,
// while `context` and `draft` are held by value.
QCoro::Task<void> CompanionVoiceConversation::start(Context context, std::string draft, ReaderService& reader) {
    endPresentation();
    reader.stop(ReaderPlaybackCompletion::Outcome::interrupted);
    setNotice(std::nullopt);
    const UUID captureID = UUID::random();
    setCapture(Capture{captureID, context, std::move(draft), std::nullopt});
    const QPointer<CompanionVoiceConversation> weak(this);
    co_await input_->start(context.localeIdentifier, false, false, "");
    // The capture id also tells this dictation from a newer one begun during the await, whose
    // error must not be set from here.
    if (!weak || !capture_ || capture_->id != captureID) co_return;
    if (input_->state() == CompanionVoiceInputState::failed) setDictationError(input_->notice());
}

std::string CompanionVoiceConversation::dictationDraft(const Context& context, const std::string& currentDraft) const {
    // An edit made since the capture began makes the drafts differ, and the composer then shows
    // its own text without the transcript.
    if (isConversationActive() || !capture_ || capture_->context != context || capture_->draft != currentDraft) {
        return currentDraft;
    }
    return merge(capture_->interruptedTranscript.value_or(input_->transcript()), currentDraft);
}

std::optional<std::string> CompanionVoiceConversation::takeCompletedDraft(const Context& context, const std::string& currentDraft) {
    if (!capture_ || input_->state() != CompanionVoiceInputState::ready) return std::nullopt;
    if (capture_->context != context || capture_->draft != currentDraft) {
        // During a conversation the cancel stops it, and this notice replaces the stop's.
        const bool conversation = isConversationActive();
        cancelCapture();
        setNotice(std::string(discardedMessage));
        if (!conversation) setDictationError(std::string(discardedMessage));
        return std::nullopt;
    }
    const std::string text = std::string(trimmingWhitespaceAndNewlines(input_->transcript()));
    // Dropping the capture makes the result available once: a second call finds none and returns
    // nothing.
    setCapture(std::nullopt);
    if (text.empty()) {
        setNotice(input_->notice().value_or("No speech was recognized. Please try again."));
        if (!isConversationActive()) setDictationError(notice_);
        return std::nullopt;
    }
    setReviewMarker(context);
    setDictationError(std::nullopt);
    return merge(text, currentDraft);
}

std::optional<std::string> CompanionVoiceConversation::takeInterruptedDictationDraft(const Context& context,
                                                                                     const std::string& currentDraft) {
    if (isConversationActive() || !capture_) return std::nullopt;
    const bool failed = input_->state() == CompanionVoiceInputState::failed;
    if (!failed && !capture_->interruptedTranscript) return std::nullopt;
    if (failed) setDictationError(input_->notice());
    if (capture_->context != context || capture_->draft != currentDraft) {
        cancelCapture();
        return std::nullopt;
    }
    // The text saved at an interruption wins; a failed dictation without one uses whatever the
    // input had recognized.
    const std::string text = std::string(trimmingWhitespaceAndNewlines(capture_->interruptedTranscript.value_or(input_->transcript())));
    setCapture(std::nullopt);
    if (text.empty()) return std::nullopt;
    setReviewMarker(context);
    return merge(text, currentDraft);
}

void CompanionVoiceConversation::validateCapture(const Context& context) {
    if (!capture_ || capture_->context == context) return;
    cancelCapture();
    // Set after the cancel, which during a conversation leaves its own stop message as the notice.
    setNotice(std::string(contextChangedMessage));
    setDictationError(notice_);
}

}  // namespace ploven
