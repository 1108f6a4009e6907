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
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#endif

#include "PLOVENFaldimere/Companion/CompanionVoiceInput.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include <QObject>
#include <QPointer>

#include <chrono>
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
    // Just before the reader starts reading `sourceID`: a conversation gives way unless it is its own
    // started reply; a dictation keeps what it heard so far and lets the microphone go.
    void prepareForReaderPlayback(const std::string& sourceID);

    // Review dictation into the composer: ends any voice presentation, stops the reader and records
    // from the composer text `draft` until the user stops; it fails into `dictationError`.
    QCoro::Task<void> start(Context context, std::string draft, ReaderService& reader);
    // What the composer shows meanwhile: its text with the live transcript merged in.
    std::string dictationDraft(const Context& context, const std::string& currentDraft) const;
    // The composer's new text once the voice input is ready; none while it is not, or when the
    // context or the composer text changed under the capture (which is then discarded with a notice).
    std::optional<std::string> takeCompletedDraft(const Context& context, const std::string& currentDraft);
    // The composer's new text after a dictation failed or gave way to a reading: what it heard.
    std::optional<std::string> takeInterruptedDictationDraft(const Context& context, const std::string& currentDraft);
    // Cancels a capture whose context no longer holds.
    void validateCapture(const Context& context);
    void dismissDictationError() { setDictationError(std::nullopt); }
    // The trimmed text after the draft: directly after trailing white space, else on a new line.
    static std::string merge(std::string_view text, const std::string& draft);

    // ---- The hands-free conversation ----
    using Validate = std::function<bool()>;
    using Snapshot = std::function<ConversationSnapshot()>;
    using Submit = std::function<void(const std::string& text, const UUID& conversationID)>;
    using CancelRequest = std::function<void(const UUID& requestID)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds pollInterval{100};
    static constexpr std::chrono::milliseconds restartDelay{300};
    static constexpr std::chrono::seconds submissionLimit{15};

    // Starts the loop on `context`'s session: listen, take the turn, `submit` it, read the reply as it
    // streams, listen again, for as long as `validate` holds and the session's `snapshot` allows. The
    // call controller is its caller (`continuousCall` true for a call).
    void startConversation(Context context, ReaderService& reader, bool continuousCall, Validate validate, Snapshot snapshot,
                           Submit submit, CancelRequest cancelRequest);
    // The loop is at `id`'s turn and submitting it.
    bool acceptsConversationSubmission(const UUID& id) const;
    // The spoken turn in progress can be sent now instead of at the end of speech.
    bool canSendSpokenTurn() const;
    bool sendSpokenTurn();
    // Holds the microphone and the reply speech of the conversation `reader` reads for; and lets go.
    void pauseConversation(ReaderService& reader);
    void resumeConversation(ReaderService& reader);
    const std::optional<UUID>& conversationRequestID() const { return conversationRequestID_; }
    void setConversationRequestID(const std::optional<UUID>& id) { conversationRequestID_ = id; }
    // The monotonic clock of the submission limit; tests move it.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    static constexpr std::string_view discardedMessage =
        "Voice input was discarded because the conversation, model or draft changed. Please record again.";
    static constexpr std::string_view contextChangedMessage = "Voice input stopped because the conversation or model changed.";

signals:
    void conversationChanged();
    void reviewChanged();
    void noticeChanged();
    void dictationErrorChanged();
    void captureChanged();
    void replyChanged();

private:
    // Starts the voice input for one spoken turn of conversation `id`; gives up while the reader is busy.
    QCoro::Task<void> beginConversationCapture(Context context, UUID id, ReaderService& reader, bool continuousCall);
    void setReviewMarker(const Context& context);

    // What one pass of the loop leads to.
    enum class Step { wait, again, end, resumeCapture, replyDone, blankTurn };
    struct Loop;
    static QCoro::Task<void> runConversation(std::shared_ptr<Loop> loop);
    Step pass(Loop& loop);
    Step listeningStep(Loop& loop);
    Step replyStep(Loop& loop);
    // Whether the conversation on `context` may go on, the check kept in canContinueConversation_.
    bool continuationCheck(ReaderService& reader, const Validate& validate, const Snapshot& snapshot, const Context& context) const;
    // The assistant turn of the session that answers the conversation's request.
    std::optional<PLOVENTurn> replyTurn(const std::optional<PLOVENSession>& session) const;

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
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace ploven
