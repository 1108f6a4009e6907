// The hands-free conversation of CompanionVoiceConversation: its loop task, the continuation check,
// sending a spoken turn early, pausing and resuming.
#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"

#include <algorithm>

namespace ploven {

namespace {

// An absent source id gives false, even if the reader reports no source either.
bool isReadingSource(const ReaderService& reader, const std::optional<std::string>& sourceID) {
    const auto& activity = reader.activity();
    return sourceID && (activity.speakingState() || activity.isWaitingForMoreText()) && activity.sourceID() == sourceID;
}

bool hasEnded(const PLOVENTurn& turn) {
    return turn.state == PLOVENTurnState::cancelled || turn.state == PLOVENTurnState::failed;
}

}  // namespace

// What the conversation task holds for its whole life.
struct CompanionVoiceConversation::Loop {
    // Weak, because the task can outlive the model and the reader; both are tested again after a
    // suspension before they are used.
    QPointer<CompanionVoiceConversation> model;
    UUID id;
    Context context;
    QPointer<ReaderService> reader;
    bool continuousCall = false;
    Validate validate;
    Snapshot snapshot;
    Submit submit;
    // When the current turn was handed to `submit`. Paused passes clear it and the sending phase
    // sets it again.
    std::optional<std::chrono::steady_clock::time_point> submittedAt;
};

void CompanionVoiceConversation::startConversation(Context context, ReaderService& reader, bool continuousCall, Validate validate,
                                                   Snapshot snapshot, Submit submit, CancelRequest cancelRequest) {
    endPresentation();
    reader.stop(ReaderPlaybackCompletion::Outcome::interrupted);
    const UUID id = UUID::random();
    conversationID_ = id;
    isConversationPaused_ = false;
    captureNeedsResume_ = false;
    pausedTranscript_.clear();
    conversationReader_ = &reader;
    const QPointer<CompanionVoiceConversation> weak(this);
    const QPointer<ReaderService> weakReader(&reader);
    // Built from copies before `validate`, `snapshot` and `context` are moved into the loop below.
    // Pausing, resuming and early sending use this check without access to the loop.
    canContinueConversation_ = [weak, weakReader, validate, snapshot, context] {
        return weak && weakReader && weak->continuationCheck(*weakReader, validate, snapshot, context);
    };
    cancelConversationRequest_ = std::move(cancelRequest);
    // Assigned directly, so that one signal announces the new id and phase together, after all the
    // fields above are in place.
    conversationPhase_ = ConversationPhase::preparing;
    emit conversationChanged();
    auto loop = std::make_shared<Loop>(Loop{weak, id, std::move(context), weakReader, continuousCall, std::move(validate),
                                            std::move(snapshot), std::move(submit), std::nullopt});
    // If a listener of the signal has already stopped the conversation, the task finds another id
    // at its first check and ends.
    conversationTask_ = AsyncTask::start([loop]() -> QCoro::Task<void> { co_await runConversation(loop); });
}

// Static, with the shared loop as its only state: nothing here relies on `this` surviving a
// suspension. The decisions are made in pass(), an ordinary function, and the waiting and
// restarting they lead to is done here.
QCoro::Task<void> CompanionVoiceConversation::runConversation(std::shared_ptr<Loop> loop) {
    // The task begins after the start has returned, as a task of its own.
    co_await sleepFor(std::chrono::milliseconds(0));
    if (!loop->model) co_return;
    if (loop->model->conversationID_ != loop->id || !loop->reader || !loop->validate() || !loop->snapshot().readerEnabled) {
        // Stops only its own conversation. With a different id, someone has already stopped it or
        // started another, which must be left alone.
        if (loop->model->conversationID_ == loop->id) loop->model->stopConversation("Conversation is unavailable. The microphone is off.");
        co_return;
    }
    co_await loop->model->beginConversationCapture(loop->context, loop->id, *loop->reader, loop->continuousCall);
    loop->submittedAt.reset();
    for (;;) {
        // Each way back to this point may have suspended, so the model, the reader and the
        // cancellation are looked at again before every pass.
        if (!loop->model || !loop->reader || isCurrentTaskCancelled()) co_return;
        const Step step = loop->model->pass(*loop);
        if (step == Step::end) co_return;
        if (step == Step::again) continue;
        if (step == Step::wait) {
            co_await sleepFor(pollInterval);
            continue;
        }
        if (step == Step::resumeCapture) {
            co_await loop->model->beginConversationCapture(loop->context, loop->id, *loop->reader, loop->continuousCall);
            continue;
        }
        // Listening again after a reply read to its end, or after a blank turn of a call.
        const bool blank = step == Step::blankTurn;
        {
            // This reference is confined to the block, because the model may be destroyed during
            // the sleep that follows.
            CompanionVoiceConversation& self = *loop->model;
            if (blank) {
                // A blank turn skipped takeCompletedDraft, which would otherwise have dropped the
                // capture.
                self.setCapture(std::nullopt);
                self.setNotice(std::nullopt);
            } else {
                self.setReply(std::nullopt);
                // Without a request id the next turn starts clean, and replyTurn cannot match the
                // answer just read.
                self.conversationRequestID_.reset();
            }
            self.setReviewSessionID(std::nullopt);
            self.setReviewCharacter(std::nullopt);
            // A pause during the delay finds this phase and marks the capture for a later restart.
            self.setConversationPhase(ConversationPhase::resuming);
        }
        co_await sleepFor(restartDelay);
        if (!loop->model || !loop->reader) co_return;
        CompanionVoiceConversation& self = *loop->model;
        // The pause has set captureNeedsResume_, so the passes wait and then restart the capture
        // through Step::resumeCapture.
        if (self.isConversationPaused_) continue;
        // Everything is asked afresh after the delay: another request or another reading may have
        // begun in the meantime, and the microphone must not open over it.
        const bool stillOn = self.conversationID_ == loop->id && loop->validate() && loop->snapshot().readerEnabled &&
                             !loop->snapshot().requestIsActive && loop->reader->activity().isIdle();
        if (!stillOn) {
            if (self.conversationID_ == loop->id) {
                self.stopConversation(blank ? "The call is no longer available. The microphone is off."
                                            : "Conversation stopped. The microphone is off.");
            }
            co_return;
        }
        co_await self.beginConversationCapture(loop->context, loop->id, *loop->reader, loop->continuousCall);
        if (!blank) co_await sleepFor(pollInterval);
    }
}

// The order of the checks matters. The pause comes before the phase, so a paused conversation
// neither times out nor takes a turn, and a pending capture restart comes before the phase,
// because the input was cancelled and would be seen as idle.
CompanionVoiceConversation::Step CompanionVoiceConversation::pass(Loop& loop) {
    if (conversationID_ != loop.id) return Step::end;
    if (!loop.validate() || !loop.snapshot().readerEnabled) {
        stopConversation("Conversation stopped because the companion, model, language or Reader availability changed.");
        return Step::end;
    }
    if (isConversationPaused_) {
        if (canContinueConversation_ && canContinueConversation_()) {
            // Paused time does not count against the limit. A turn submitted at 0 s, paused at 10
            // s and resumed at 30 s is timed from about 30 s and again has the full 15 s.
            loop.submittedAt.reset();
            return Step::wait;
        }
        stopConversation("Voice chat changed while paused. The microphone is off.");
        return Step::end;
    }
    if (captureNeedsResume_) {
        // The capture restarts only with an idle reader, or the microphone would be open during a
        // reading.
        if (loop.reader->activity().isIdle()) return Step::resumeCapture;
        stopConversation("Conversation stopped for another reading. The microphone is off.");
        return Step::end;
    }
    switch (conversationPhase_) {
        case ConversationPhase::preparing:
        case ConversationPhase::listening:
        case ConversationPhase::finalizing: return listeningStep(loop);
        // This branch only waits or stops; the phase moves on when setConversationPhase is called
        // from elsewhere. The comparison is strict, so exactly 15 s still waits.
        case ConversationPhase::sending: {
            const auto now = clock_();
            if (!loop.submittedAt) loop.submittedAt = now;
            if (now - *loop.submittedAt > submissionLimit) {
                stopConversation(loop.continuousCall ? "Your spoken turn could not be processed. The call has ended."
                                                     : "The spoken message could not be submitted. Review the draft and try again.");
                return Step::end;
            }
            return Step::wait;
        }
        case ConversationPhase::waiting:
        case ConversationPhase::speaking: return replyStep(loop);
        case ConversationPhase::stopped:
        case ConversationPhase::resuming: return Step::wait;
    }
    return Step::wait;
}

CompanionVoiceConversation::Step CompanionVoiceConversation::listeningStep(Loop& loop) {
    if (!loop.reader->activity().isIdle()) {
        stopConversation("Conversation stopped for another reading. The microphone is off.");
        return Step::end;
    }
    switch (input_->state()) {
        // The loop awaits the capture's start before it gets here, so an idle input has no turn in
        // progress and nothing to wait for.
        case CompanionVoiceInputState::idle: stopConversation("Conversation stopped. The microphone is off."); return Step::end;
        case CompanionVoiceInputState::preparing: setConversationPhase(ConversationPhase::preparing); return Step::wait;
        case CompanionVoiceInputState::listening: setConversationPhase(ConversationPhase::listening); return Step::wait;
        case CompanionVoiceInputState::finalizing: setConversationPhase(ConversationPhase::finalizing); return Step::wait;
        case CompanionVoiceInputState::failed:
            stopConversation(input_->notice().value_or("Voice input could not continue."));
            return Step::end;
        case CompanionVoiceInputState::ready: break;
    }
    // Only a turn sent early carries this id. Its permission was checked when finishing began, and
    // the conversation may have changed while the input completed.
    if (spokenTurnFinalizationID_ && !(canContinueConversation_ && canContinueConversation_())) {
        stopConversation("Voice chat changed before the spoken turn could be sent. The microphone is off.");
        return Step::end;
    }
    // Cleared before the turn is submitted, since a leftover id would make canSendSpokenTurn
    // refuse the next turn.
    cancelSpokenTurnFinalization();
    // Tested before takeCompletedDraft, which would treat blank text as an error and set a notice.
    // A call just listens again.
    if (loop.continuousCall && isBlank(input_->transcript())) return Step::blankTurn;
    // The empty draft matches the one beginConversationCapture stored, so composer text plays no
    // part here.
    const auto text = takeCompletedDraft(loop.context, "");
    if (text && !text->empty()) {
        // The phase must change before `submit` runs, because acceptsConversationSubmission is
        // true only while sending.
        setConversationPhase(ConversationPhase::sending);
        loop.submittedAt = clock_();
        loop.submit(*text, loop.id);
        return Step::wait;
    }
    // takeCompletedDraft left its reason in notice_. If it already stopped the conversation over a
    // changed context, this second stop puts the same notice back.
    stopConversation(notice_.value_or("No speech was recognized. Start Conversation to try again."));
    return Step::end;
}

// Gives the newest matching turn as a copy, so the result does not depend on the session's
// lifetime. Without a request id there is no answer to look for.
std::optional<PLOVENTurn> CompanionVoiceConversation::replyTurn(const std::optional<PLOVENSession>& session) const {
    if (!session || !conversationRequestID_) return std::nullopt;
    const auto& turns = session->turns;
    const auto found = std::find_if(turns.rbegin(), turns.rend(), [&](const PLOVENTurn& turn) {
        return turn.role == PLOVENTurnRole::assistant && turn.requestID == conversationRequestID_;
    });
    if (found == turns.rend()) return std::nullopt;
    return *found;
}

CompanionVoiceConversation::Step CompanionVoiceConversation::replyStep(Loop& loop) {
    // One snapshot serves most of the pass, so the checks on session, failure and request agree
    // with each other.
    const ConversationSnapshot snapshot = loop.snapshot();
    if (!conversationRequestID_ || !snapshot.session || snapshot.session->id != loop.context.sessionID || snapshot.session->isArchived) {
        stopConversation("The conversation is no longer available.");
        return Step::end;
    }
    const std::optional<PLOVENTurn> answer = replyTurn(snapshot.session);
    if (snapshot.failureMessage && !snapshot.failureMessage->empty()) {
        stopConversation(*snapshot.failureMessage);
        return Step::end;
    }
    if (answer && hasEnded(*answer)) {
        stopConversation("The reply did not complete. Conversation stopped; partial output is preserved.");
        return Step::end;
    }
    // An absent active request is no replacement: the conversation's own request may simply have
    // finished.
    if (snapshot.activeRequestID && snapshot.activeRequestID != conversationRequestID_) {
        stopConversation("Another request replaced the conversation. The microphone is off.");
        return Step::end;
    }
    // This call may start the reading or drop the reply, so reply_ is looked at only after it.
    observeReply(snapshot.session, true, snapshot.readerEnabled);
    ReaderService& reader = *loop.reader;
    // The whole answer so far at every pass: the reader speaks what was added since the last one.
    if (answer) reader.observeMessageUpdate(answer->id.uuidString(), answer->finalAnswerText(), answer->state == PLOVENTurnState::streaming);
    // Starting the reading can stop the conversation through the reader's hook, so the id is
    // compared again before going on.
    if (conversationID_ != loop.id) return Step::end;
    if (!reply_) {
        stopConversation("Automatic reply speech is unavailable. Conversation stopped.");
        return Step::end;
    }
    // The turn must be completed and its request inactive; either alone keeps the loop from
    // listening again.
    const bool answerDone = answer && answer->state == PLOVENTurnState::completed && !snapshot.requestIsActive;
    if (reply_->started && reply_->sourceID) {
        setConversationPhase(ConversationPhase::speaking);
        const auto& completion = reader.lastPlaybackCompletion();
        // Completions of other sources, and those from before this reading began, are passed over.
        if (completion && reply_->playbackRevision < completion->revision && completion->sourceID == *reply_->sourceID) {
            if (completion->outcome != ReaderPlaybackCompletion::Outcome::finished) {
                stopConversation("Reply playback stopped. Start Conversation when you are ready to listen again.");
                return Step::end;
            }
            // The reader can finish the text it has while the answer still grows, so a finished
            // reading of an unfinished answer only waits.
            return answerDone ? Step::replyDone : Step::wait;
        }
        // Idle without a newer completion of this source means nothing is being spoken and no end
        // will be reported, so waiting would not help.
        if (reader.activity().isIdle()) {
            stopConversation("The reply could not be spoken. Check Reader and Voice Profile settings, then try again.");
            return Step::end;
        }
        return Step::wait;
    }
    // The answer is complete but observeReply never started it, which is what happens when its
    // final text is blank.
    if (answerDone) {
        stopConversation("The reply contained no readable answer. Conversation stopped.");
        return Step::end;
    }
    if (!answer && !snapshot.requestIsActive) {
        stopConversation(loop.continuousCall ? "The assistant could not provide a reply. The call has ended."
                                             : "The spoken request ended without a reply. Review the message and try again.");
        return Step::end;
    }
    return Step::wait;
}

bool CompanionVoiceConversation::continuationCheck(ReaderService& reader, const Validate& validate, const Snapshot& snapshot,
                                                   const Context& context) const {
    if (!validate()) return false;
    const ConversationSnapshot facts = snapshot();
    if (!facts.readerEnabled || !facts.session || facts.session->id != context.sessionID || facts.session->isArchived) return false;
    if (facts.failureMessage && !facts.failureMessage->empty()) return false;
    // Before the request id is known, an active request may be the turn's own while sending. In
    // any other phase it belongs to something else, and the conversation must not go on.
    if (!conversationRequestID_) return conversationPhase_ == ConversationPhase::sending || !facts.requestIsActive;
    if (facts.activeRequestID && facts.activeRequestID != conversationRequestID_) return false;
    if (const auto answer = replyTurn(facts.session); answer && hasEnded(*answer)) return false;
    if (reply_ && reply_->started && reply_->sourceID) {
        const auto& completion = reader.lastPlaybackCompletion();
        if (completion && completion->revision > reply_->playbackRevision && completion->sourceID == *reply_->sourceID) {
            // A reading that finished still allows going on, because the loop may not have taken
            // its result yet; any other outcome does not.
            return completion->outcome == ReaderPlaybackCompletion::Outcome::finished;
        }
    }
    return true;
}

bool CompanionVoiceConversation::acceptsConversationSubmission(const UUID& id) const {
    return conversationID_ == id && conversationPhase_ == ConversationPhase::sending;
}

// Phase and input state are both tested, because the phase follows the input only at the loop's
// passes and can lag behind by a poll interval. The finalization id keeps a second request from
// sending the same turn twice.
bool CompanionVoiceConversation::canSendSpokenTurn() const {
    return isConversationActive() && !isConversationPaused_ && conversationPhase_ == ConversationPhase::listening &&
           input_->state() == CompanionVoiceInputState::listening && capture_ && !spokenTurnFinalizationID_ &&
           !isBlank(input_->transcript()) && conversationReader_ && conversationReader_->activity().isIdle() &&
           canContinueConversation_ && canContinueConversation_();
}

bool CompanionVoiceConversation::sendSpokenTurn() {
    if (!canSendSpokenTurn() || !conversationID_ || !capture_) return false;
    const UUID finalization = UUID::random();
    const UUID conversation = *conversationID_;
    const UUID captureID = capture_->id;
    // Set before the phase signal, so a listener that asks canSendSpokenTurn already gets false.
    spokenTurnFinalizationID_ = finalization;
    setConversationPhase(ConversationPhase::finalizing);
    const QPointer<CompanionVoiceConversation> weak(this);
    spokenTurnFinalizationTask_ = AsyncTask::start([weak, finalization, conversation, captureID]() -> QCoro::Task<void> {
        co_await sleepFor(std::chrono::milliseconds(0));
        if (!weak) co_return;
        const auto current = [&] {
            return weak && weak->spokenTurnFinalizationID_ == finalization && weak->conversationID_ == conversation &&
                   weak->capture_ && weak->capture_->id == captureID;
        };
        // A stop, a new capture or a pause since the request makes this task leave without
        // touching the input.
        if (!current() || weak->isConversationPaused_) co_return;
        if (weak->canContinueConversation_ && weak->canContinueConversation_() && weak->conversationReader_ &&
            weak->conversationReader_->activity().isIdle()) {
            // The loop takes the finished transcript at its next pass.
            co_await weak->input_->finish();
        } else {
            weak->stopConversation("Voice chat changed before the spoken turn could finish. The microphone is off.");
        }
        // Only the task handle is released. The id stays set, and listeningStep relies on it to
        // check the continuation once more.
        if (weak && weak->spokenTurnFinalizationID_ == finalization) weak->spokenTurnFinalizationTask_ = AsyncTask();
    });
    return true;
}

void CompanionVoiceConversation::pauseConversation(ReaderService& reader) {
    if (!isConversationActive() || isConversationPaused_ || conversationReader_ != &reader) return;
    if (!canContinueConversation_ || !canContinueConversation_()) {
        stopConversation("Voice chat is no longer available. The microphone is off.");
        return;
    }
    // The reader is paused before any state changes. Speech that cannot be held ends the
    // conversation, since it would otherwise go on during the pause.
    if (reply_ && reply_->sourceID && isReadingSource(reader, reply_->sourceID) && !reader.pause(*reply_->sourceID)) {
        stopConversation("Reply speech could not pause. Voice chat ended; its transcript is preserved.");
        return;
    }
    // Set before the capture is cancelled, so a capture still starting sees the pause and gives
    // up.
    isConversationPaused_ = true;
    emit conversationChanged();
    cancelSpokenTurnFinalization();
    const auto phase = conversationPhase_;
    // Only the phases of the user's part touch the microphone. While sending, waiting or speaking,
    // the request and the reply are kept as they are.
    if (phase == ConversationPhase::preparing || phase == ConversationPhase::listening ||
        phase == ConversationPhase::finalizing || phase == ConversationPhase::resuming) {
        // A second pause before the loop has restarted the capture finds the words already saved;
        // the cancelled input must not overwrite them.
        if (!captureNeedsResume_) {
            if (phase == ConversationPhase::resuming) {
                // While resuming, the input still belongs to the previous turn, whose words must
                // not be carried into the next.
                pausedTranscript_.clear();
            } else if (input_->state() != CompanionVoiceInputState::idle) {
                pausedTranscript_ = input_->transcript();
            }
        }
        // Set before the capture is dropped, so listeners of captureChanged get the saved text
        // from conversationInputText.
        captureNeedsResume_ = true;
        setCapture(std::nullopt);
        input_->cancel();
    }
    setNotice(std::nullopt);
}

void CompanionVoiceConversation::resumeConversation(ReaderService& reader) {
    if (!isConversationActive() || !isConversationPaused_ || conversationReader_ != &reader) return;
    if (!canContinueConversation_ || !canContinueConversation_()) {
        stopConversation("Voice chat is no longer available. The microphone is off.");
        return;
    }
    // The reader is asked to resume only if it holds this reply paused. A reply that had not
    // started is begun later by observeReply.
    if (reply_ && reply_->sourceID && reader.pausedSourceID() == reply_->sourceID && !reader.resume(*reply_->sourceID)) {
        stopConversation("Reply speech could not resume. Voice chat ended; its transcript is preserved.");
        return;
    }
    // The microphone is not reopened here: the loop's next pass sees captureNeedsResume_ and
    // starts the capture, continuing from the saved transcript.
    isConversationPaused_ = false;
    emit conversationChanged();
    setNotice(std::nullopt);
}

}  // namespace ploven
