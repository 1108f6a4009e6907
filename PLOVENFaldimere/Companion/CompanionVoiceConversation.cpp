#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"

#include <algorithm>

namespace ploven {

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

bool CompanionVoiceConversation::isVoiceReview(const UUID& sessionID, CompanionCharacter) const {
    return reviewSessionID_ == sessionID && reviewCharacter_.has_value();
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

std::string CompanionVoiceConversation::conversationInputText() const {
    if (captureNeedsResume_ ||
        (conversationPhase_ == ConversationPhase::preparing && input_->state() == CompanionVoiceInputState::idle)) {
        return pausedTranscript_;
    }
    return input_->transcript();
}

void CompanionVoiceConversation::stopConversation(const std::optional<std::string>& message) {
    const std::optional<UUID> requestID = conversationRequestID_;
    const auto cancelRequest = cancelConversationRequest_;
    assignIfChanged(conversationID_, std::optional<UUID>(), [this] { emit conversationChanged(); });
    assignIfChanged(isConversationPaused_, false, [this] { emit conversationChanged(); });
    captureNeedsResume_ = false;
    pausedTranscript_.clear();
    canContinueConversation_ = nullptr;
    conversationReader_ = nullptr;
    setConversationPhase(ConversationPhase::stopped);
    conversationRequestID_.reset();
    cancelConversationRequest_ = nullptr;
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
    setDictationError(std::nullopt);
}

void CompanionVoiceConversation::cancelAutomaticReply() {
    ReaderService* reader = replyReader_;
    if (reply_ && reply_->sourceID && reader) {
        const auto& activity = reader->activity();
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
    const auto answer = std::find_if(turns.rbegin(), turns.rend(), [&](const PLOVENTurn& turn) {
        return turn.role == PLOVENTurnRole::assistant && turn.requestID == reply_->requestID;
    });
    if (answer == turns.rend() || reply_->started) return;
    if (answer->state == PLOVENTurnState::cancelled || answer->state == PLOVENTurnState::failed) {
        cancelAutomaticReply();
        return;
    }
    if (isConversationPaused_) return;
    const std::string text = answer->finalAnswerText();
    if (isBlank(text)) return;
    ReaderService* reader = replyReader_;
    if (!reader || !reader->activity().isIdle()) {
        cancelAutomaticReply();
        return;
    }
    // Marked started before the reader is asked: its will-start hook must find this reply's source.
    Reply started = *reply_;
    started.started = true;
    started.sourceID = answer->id.uuidString();
    started.playbackRevision = reader->lastPlaybackCompletion() ? reader->lastPlaybackCompletion()->revision : 0;
    setReply(started);
    reader->toggleMessage(*started.sourceID, text, answer->state == PLOVENTurnState::streaming,
                          reader->playbackSettings(started.voiceProfileID));
}

void CompanionVoiceConversation::endPresentation() {
    if (isConversationActive()) stopConversation(std::nullopt);
    setNotice(std::nullopt);
    cancelCapture();
    setReviewSessionID(std::nullopt);
    setReviewCharacter(std::nullopt);
    cancelAutomaticReply();
}

}  // namespace ploven
