/*
 * Checks the values that tell a transcript when to follow new output, the status line of a pending
 * submission, and which reply a companion shows. The follow revision condenses a session into its
 * ID, turn count and facts about the last turn; its text form is then the prefix of the activity
 * revision, which adds the pending request and its status. The companion checks use turn IDs as
 * baselines, so whatever was there at the baseline stays hidden. All of it is computed from plain
 * values, without a running model.
 */
#include "PLOVENFaldimere/SessionView/CompanionReplyPresentation.hpp"
#include "PLOVENFaldimere/SessionView/SessionTranscriptActivity.hpp"
#include "PLOVENFaldimere/SessionView/SessionTranscriptFollowRevision.hpp"

#include "PLOVENFaldimere/tests/SessionView/SessionViewTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::sessionTranscriptFollowRevisionTests {
namespace {

using namespace sessionViewTesting;
using K = PLOVENReasoningSegmentKind;

}  // namespace

TEST(SessionTranscriptFollowRevision, AnEmptySessionHasNoLatestTurn) {
    const PLOVENSession session = sessionWith({});
    const SessionTranscriptFollowRevision revision(session);
    EXPECT_EQ(revision.sessionID, session.id);
    EXPECT_EQ(revision.turnCount, 0);
    // The ID and the state are optionals, so an empty session is told apart from one whose last
    // turn has no output: here both are unset, while the byte counts are 0.
    EXPECT_FALSE(revision.latestTurnID);
    EXPECT_FALSE(revision.latestTurnState);
    EXPECT_EQ(revision.latestOutputUTF8Count, 0);
    EXPECT_EQ(revision.latestErrorUTF8Count, 0);
}

TEST(SessionTranscriptFollowRevision, ChangesWithTheLastTurnOnlyAndCountsUTF8Bytes) {
    // The three plain letters take one byte each and the accented one two, which gives the 5
    // expected below.
    PLOVENSession base = sessionWith({userTurn("q"), reply(PLOVENTurnState::streaming, "caf\u00E9")});
    EXPECT_EQ(SessionTranscriptFollowRevision(base).latestOutputUTF8Count, 5) << "an accented letter counts 2";

    struct Case {
        const char* name;
        std::function<void(PLOVENSession&)> change;
        bool changesRevision;
    };
    // The last turn starts as a streaming reply of 5 bytes, and each change is judged against
    // that. "abcde" also has 5 bytes, so rewriting the text leaves the revision equal: it tracks
    // length, not content.
    const std::vector<Case> cases{
        {"streamed text", [](PLOVENSession& s) { s.turns.back().text += " au lait"; }, true},
        {"streamed reasoning only",
         [](PLOVENSession& s) {
             // The turn's text stays as it was, so the revision can differ only through the
             // reasoning. Without this, a transcript would stand still while a model is thinking.
             s.turns.back().reasoningPresentation = PLOVENReasoningPresentationSnapshot{};
             s.turns.back().reasoningPresentation->enabled = true;
             s.turns.back().reasoningSegments = std::vector<PLOVENReasoningSegment>{{K::reasoning, "thinking about caf\u00E9s"}};
         },
         true},
        {"state", [](PLOVENSession& s) { s.turns.back().state = PLOVENTurnState::completed; }, true},
        {"error set", [](PLOVENSession& s) { s.turns.back().errorMessage = "Out of memory"; }, true},
        {"turn added", [](PLOVENSession& s) { s.turns.push_back(userTurn("again")); }, true},
        {"turn removed", [](PLOVENSession& s) { s.turns.pop_back(); }, true},
        {"another session", [](PLOVENSession& s) { s.id = UUID::random(); }, true},
        {"earlier turn", [](PLOVENSession& s) { s.turns.front().text = "edited"; }, false},
        {"last turn's metadata", [](PLOVENSession& s) { s.turns.back().completedAt = at(500); }, false},
        {"same-length rewrite", [](PLOVENSession& s) { s.turns.back().text = "abcde"; }, false},
    };
    const SessionTranscriptFollowRevision before(base);
    for (const Case& c : cases) {
        // Every case edits its own copy, so changes don't add up and all compare with the same
        // starting revision.
        PLOVENSession changed = base;
        c.change(changed);
        const SessionTranscriptFollowRevision after(changed);
        EXPECT_EQ(after != before, c.changesRevision) << c.name;
        // The text form must tell apart exactly what the comparison does, because the activity
        // revision is built from the text alone.
        EXPECT_EQ(after.text() != before.text(), c.changesRevision) << c.name;
    }
}

TEST(SessionTranscriptActivity, StatusTextFollowsFailureThenPhase) {
    // The submission names its model by ID; the loading text looks that ID up in the catalogue for
    // a display name.
    PendingSessionSubmission pending{UUID::random(), "Hello", at(1), "CM-A", std::nullopt};
    const auto catalogue = catalogueOf({curatedModel("CM-A", "rev-a", "Model A")});
    using P = WorkspaceSessionRequestPhase;
    LocalRequestQueueRecord record;
    record.position = 3;
    struct Case {
        P phase;
        std::optional<CuratedModelCatalogue> catalogue;
        const char* text;
    };
    // The queue position comes from the waiting record. Loading says "Model A" when the catalogue
    // lists CM-A, and falls back to "Local model" when there is no catalogue or it lists only
    // CM-B.
    const std::vector<Case> cases{
        {P{P::Waiting{record}}, catalogue, "Waiting for Local memory \u00B7 position 3"},
        {P{P::Idle{}}, catalogue, "Preparing the request\u2026"},
        {P{P::ReleasingModel{}}, catalogue, "Releasing the previous model\u2026"},
        {P{P::PreparingModel{}}, catalogue, "Loading Model A\u2026"},
        {P{P::PreparingModel{}}, std::nullopt, "Loading Local model\u2026"},
        {P{P::PreparingModel{}}, catalogueOf({curatedModel("CM-B", "rev-b", "Model B")}), "Loading Local model\u2026"},
        {P{P::Preflighting{}}, catalogue, "Calculating the exact token and memory budget\u2026"},
        {P{P::Generating{}}, catalogue, "Starting generation\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(SessionTranscriptActivity::pendingStatusText(pending, c.phase, c.catalogue), c.text);
    // Without a submission there is no status, even while the phase is generating.
    EXPECT_EQ(SessionTranscriptActivity::pendingStatusText(std::nullopt, P{P::Generating{}}, catalogue), "");
    // Set after the loop, because a failure message wins over every phase text tried from here on.
    pending.failureMessage = "Not enough memory.";
    EXPECT_EQ(SessionTranscriptActivity::pendingStatusText(pending, P{P::Generating{}}, catalogue), "Not enough memory.");

    const PLOVENSession session = sessionWith({});
    const std::string follow = SessionTranscriptFollowRevision(session).text();
    // The parts are joined by hyphens, with "none" in place of a request ID, so an empty status
    // leaves a trailing hyphen.
    EXPECT_EQ(SessionTranscriptActivity::transcriptActivityRevision(session, std::nullopt, ""), follow + "-none-");
    // The status argument is used as given: the failure message still set on the submission
    // doesn't replace "Starting".
    EXPECT_EQ(SessionTranscriptActivity::transcriptActivityRevision(session, pending, "Starting"),
              follow + "-" + pending.requestID.uuidString() + "-Starting");
}

TEST(CompanionReplyPresentation, OldRepliesAndSubmissionsStayHidden) {
    const PLOVENTurn olderReply = reply(PLOVENTurnState::completed, "old");
    const PLOVENTurn prompt = userTurn("q");
    const PLOVENTurn latestReply = reply(PLOVENTurnState::streaming, "new");
    const PLOVENSession session = sessionWith({olderReply, prompt, latestReply});

    EXPECT_EQ(CompanionReplyPresentation::visibleAssistant(session, std::nullopt)->id, latestReply.id);
    // The second argument is the reply to hide. Hiding an older one changes nothing, as the latest
    // reply is the sole candidate.
    EXPECT_EQ(CompanionReplyPresentation::visibleAssistant(session, olderReply.id)->id, latestReply.id);
    EXPECT_FALSE(CompanionReplyPresentation::visibleAssistant(session, latestReply.id)) << "older replies are not considered";
    EXPECT_FALSE(CompanionReplyPresentation::visibleAssistant(sessionWith({prompt}), std::nullopt));

    EXPECT_TRUE(CompanionReplyPresentation::hasNewUserTurn(session, std::nullopt));
    EXPECT_FALSE(CompanionReplyPresentation::hasNewUserTurn(session, prompt.id));
    // A baseline that matches no turn counts as different from the latest prompt, so that prompt
    // is new. With no user turn at all, as below, nothing is new whatever the baseline.
    EXPECT_TRUE(CompanionReplyPresentation::hasNewUserTurn(session, UUID::random()));
    EXPECT_FALSE(CompanionReplyPresentation::hasNewUserTurn(sessionWith({olderReply, latestReply}), std::nullopt));
    EXPECT_FALSE(CompanionReplyPresentation::hasNewUserTurn(sessionWith({}), std::nullopt));

    const UUID pending = UUID::random();
    EXPECT_FALSE(CompanionReplyPresentation::showsPendingSubmission(std::nullopt, std::nullopt));
    EXPECT_TRUE(CompanionReplyPresentation::showsPendingSubmission(pending, std::nullopt));
    // A submission equal to the baseline was already there and stays hidden; a different one, or
    // one with no baseline, shows.
    EXPECT_FALSE(CompanionReplyPresentation::showsPendingSubmission(pending, pending));
    EXPECT_TRUE(CompanionReplyPresentation::showsPendingSubmission(pending, UUID::random()));
}

}  // namespace ploven::sessionTranscriptFollowRevisionTests
