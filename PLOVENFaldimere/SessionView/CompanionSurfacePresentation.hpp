#pragma once

// What the companion presentation of a session shows in its speech bubble: the greeting or the
// latest reply, a status, and the reply controls with their texts. Plain values over the session,
// its request state and the facts the companion records for each presentation; the surface view
// model binds them.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

// What the companion records when a presentation of its conversation begins. Without a companion
// state every identifier is absent and the revision is 0.
struct CompanionPresentationRecord {
    std::uint64_t presentationRevision = 0;
    std::optional<UUID> assistantTurnIDBeforePresentation;
    std::optional<UUID> userTurnIDBeforePresentation;
    std::optional<UUID> pendingSubmissionIDBeforePresentation;

    friend bool operator==(const CompanionPresentationRecord&, const CompanionPresentationRecord&) = default;
};

// The bubble's scroll area: the first rule that applies.
struct CompanionFeedback {
    enum class Kind { pendingStatus, reply, working, greeting, noReply, empty };
    Kind kind = Kind::empty;
    // pendingStatus, working, noReply: the label; greeting: the greeting; reply: the answer.
    std::string text;
    // The label's icon, or empty.
    std::string icon;
    // reply only.
    std::optional<std::string> fallbackLabel;
    std::optional<std::string> reasoningText;
    bool reasoningStartsExpanded = false;
    std::optional<std::string> reasoningSeparationNotice;
    std::optional<std::string> outcomeText;
    bool outcomeIsFailure = false;
    // greeting only: the model issue under it.
    std::optional<std::string> modelIssue;

    friend bool operator==(const CompanionFeedback&, const CompanionFeedback&) = default;
};

// The row under the bubble: speak or stop, pause or resume, copy.
struct CompanionReplyControls {
    // "reply" or "greeting".
    std::string subject;
    std::string text;
    std::optional<std::string> readingSourceID;
    bool isReading = false;
    bool isCopied = false;
    bool canSpeak = false;
    std::string speakIcon;
    std::string speakHelp;
    // ReaderPauseResumeButton's subject: "PLOVEN’s reply".
    std::string pauseResumeSubject;
    bool canCopy = false;
    std::string copyIcon;
    std::string copyHelp;

    friend bool operator==(const CompanionReplyControls&, const CompanionReplyControls&) = default;
};

struct CompanionSurfacePresentation {
    static constexpr std::string_view noCompanionStateIssue = "Open Companion Mode again to start a conversation.";

    // The latest assistant turn, unless it was there before the presentation began.
    static std::optional<PLOVENTurn> visibleReply(const PLOVENSession& session, const CompanionPresentationRecord& record);
    // The greeting while nothing newer takes its place; `userFriendlyName` as stored.
    static std::optional<std::string> visibleGreeting(const PLOVENSession& session,
                                                      const std::optional<PendingSessionSubmission>& pending,
                                                      const CompanionPresentationRecord& record,
                                                      const std::optional<std::string>& userFriendlyName);
    // "Hello, <name>." or "Hello," and the companion's sentence.
    static std::string openingGreeting(const std::optional<std::string>& userFriendlyName);
    // Absent outside the companion presentation; without a companion state its own sentence; else
    // the model's issue with the character's choice.
    static std::optional<std::string> modelIssue(bool isCompanionPresentation, bool hasCompanionState,
                                                 const std::optional<std::string>& choiceIssue);
    static CompanionFeedback feedback(const PLOVENSession& session,
                                      const std::optional<PendingSessionSubmission>& pending,
                                      const std::string& pendingStatusText, bool isRequestActive,
                                      const CompanionPresentationRecord& record,
                                      const std::optional<std::string>& greeting,
                                      const std::optional<std::string>& modelIssue,
                                      const std::optional<CuratedModelCatalogue>& catalogue);
    // `readerSourceID`: the source the reader is speaking or waiting for, absent while it is idle.
    static CompanionReplyControls replyControls(const std::optional<PLOVENTurn>& visibleReply,
                                                const std::optional<std::string>& greeting, bool hasCompanionState,
                                                const std::optional<std::string>& greetingSourceID,
                                                const std::optional<std::string>& readerSourceID, bool isReaderEnabled,
                                                const std::optional<UUID>& copiedTurnID,
                                                const std::optional<std::string>& copiedGreetingSourceID);

    CompanionSurfacePresentation() = delete;
};

}  // namespace ploven
