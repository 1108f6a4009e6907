#pragma once

// Everything the desktop companion does by voice: the hands-free conversation (also used by calls),
// the one capture in progress (a conversation turn or a dictation), the draft under review in the
// composer and the automatic spoken reply. One instance, owned by the companion's desktop state. The
// operations here stop and clear; the conversation loop and the dictation that start captures build on
// them. Main thread.

// moc cannot read the standard library's concepts these headers reach.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Workspace/CompanionCharacter.hpp"
#endif

#include "PLOVENFaldimere/Companion/CompanionVoiceInput.hpp"
#include "PLOVENFaldimere/Speech/Reader/ReaderService.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ploven {

class CompanionVoiceConversation final : public QObject {
    Q_OBJECT

public:
    // The user's part of a turn is preparing to sending; the companion's is waiting to resuming.
    enum class ConversationPhase { stopped, preparing, listening, finalizing, sending, waiting, speaking, resuming };

    // What a capture is for: the companion session, its character, model and recognition locale.
    struct Context {
        UUID sessionID;
        CompanionCharacter character = CompanionCharacter::ploven;
        std::optional<CompanionModelChoice> modelChoice;
        std::string localeIdentifier;
        friend bool operator==(const Context&, const Context&) = default;
    };

    // One run of the voice input; a new capture's id makes every pending step of the old one give up.
    struct Capture {
        UUID id;
        Context context;
        // The composer text when a dictation started; empty for a conversation turn.
        std::string draft;
        // What was heard before another reading interrupted the dictation.
        std::optional<std::string> interruptedTranscript;
        friend bool operator==(const Capture&, const Capture&) = default;
    };

    // The reply to read aloud once its answer arrives.
    struct Reply {
        UUID sessionID;
        UUID requestID;
        // Absent: the reader's current settings.
        std::optional<UUID> voiceProfileID;
        // The reader's source once reading has begun (the answer turn's id).
        std::optional<std::string> sourceID;
        bool started = false;
        // The reader's last completion revision when reading began, 0 for none.
        std::uint64_t playbackRevision = 0;
        friend bool operator==(const Reply&, const Reply&) = default;
    };

    // What the conversation loop learns from its owner about the conversation's session.
    struct ConversationSnapshot {
        std::optional<PLOVENSession> session;
        std::optional<UUID> activeRequestID;
        std::optional<std::string> failureMessage;
        bool readerEnabled = false;
        bool requestIsActive = false;
    };

    static constexpr std::chrono::milliseconds maximumRecordingDuration{120'000};
    static constexpr std::string_view captureCancelledMessage = "Conversation stopped. The microphone is off.";

    // Without an input it makes its own: the on-device recognition, two minutes a recording and the
    // standard end-of-turn policy.
    explicit CompanionVoiceConversation(std::unique_ptr<CompanionVoiceInput> input = nullptr, QObject* parent = nullptr);
    ~CompanionVoiceConversation() override;

    ConversationPhase conversationPhase() const { return conversationPhase_; }
    void setConversationPhase(ConversationPhase phase);
    const std::optional<UUID>& conversationID() const { return conversationID_; }
    bool isConversationActive() const { return conversationID_.has_value(); }
    bool isConversationPaused() const { return isConversationPaused_; }
    CompanionVoiceInput& input() const { return *input_; }

    const std::optional<UUID>& reviewSessionID() const { return reviewSessionID_; }
    const std::optional<CompanionCharacter>& reviewCharacter() const { return reviewCharacter_; }
    void setReviewSessionID(const std::optional<UUID>& id);
    void setReviewCharacter(const std::optional<CompanionCharacter>& character);
    // The composer holds a reviewed spoken draft of that session.
    bool isVoiceReview(const UUID& sessionID, CompanionCharacter character) const;

    const std::optional<std::string>& notice() const { return notice_; }
    void setNotice(const std::optional<std::string>& notice);
    const std::optional<std::string>& dictationError() const { return dictationError_; }
    void setDictationError(const std::optional<std::string>& error);

    // Set by the dictation and the conversation's turns; every assignment notifies.
    const std::optional<Capture>& capture() const { return capture_; }
    void setCapture(std::optional<Capture> capture);
    const std::optional<Reply>& reply() const { return reply_; }
    void setReply(std::optional<Reply> reply);
    ReaderService* replyReader() const { return replyReader_; }
    void setReplyReader(ReaderService* reader) { replyReader_ = reader; }

    // The spoken text of the current turn for display.
    std::string conversationInputText() const;

    // Ends the running conversation: every conversation field reset, the capture and the automatic
    // reply dropped, then `message` as the notice and the pending request cancelled last.
    void stopConversation(const std::optional<std::string>& message);
    void cancelSpokenTurnFinalization();
    // During a conversation it stops it; otherwise it drops the dictation capture.
    void cancelCapture();
    // Stops the reader when it reads the reply's source, then forgets the reply and its reader.
    void cancelAutomaticReply();
    // Starts reading the awaited reply once its answer has text, the companion is visible and reading
    // is enabled; safe to call on every change of the session.
    void observeReply(const std::optional<PLOVENSession>& session, bool isVisible, bool readerEnabled);
    // Ends the conversation, the capture, the review marker and the automatic reply.
    void endPresentation();

signals:
    void conversationChanged();
    void reviewChanged();
    void noticeChanged();
    void dictationErrorChanged();
    void captureChanged();
    void replyChanged();

private:
    ConversationPhase conversationPhase_ = ConversationPhase::stopped;
    std::optional<UUID> conversationID_;
    bool isConversationPaused_ = false;
    AsyncTask conversationTask_;
    AsyncTask spokenTurnFinalizationTask_;
    std::optional<UUID> spokenTurnFinalizationID_;
    std::optional<UUID> conversationRequestID_;
    std::function<void(const UUID&)> cancelConversationRequest_;
    std::function<bool()> canContinueConversation_;
    bool captureNeedsResume_ = false;
    std::string pausedTranscript_;
    QPointer<ReaderService> conversationReader_;
    std::unique_ptr<CompanionVoiceInput> input_;
    std::optional<UUID> reviewSessionID_;
    std::optional<CompanionCharacter> reviewCharacter_;
    std::optional<std::string> notice_;
    std::optional<std::string> dictationError_;
    std::optional<Capture> capture_;
    std::optional<Reply> reply_;
    QPointer<ReaderService> replyReader_;
};

}  // namespace ploven
