/*
 * Shows a list model of a session's turns against a workspace whose runtime events the test yields
 * by hand. A model is bound to a session, a message is sent, events go into the open generation,
 * and the event loop spins until their effect shows. Both the model's signals and its role data
 * are then compared. The log is created or cleared just before a step whose signals matter, so
 * earlier ones do not count.
 */
#include "PLOVENFaldimere/SessionView/TurnListModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/WorkspaceSendingTesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ploven::turnListModelTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using listModelTesting::ModelContractCheck;
using listModelTesting::ModelSignalLog;

// What a streamed batch changes: the texts and the card's message, nothing of its header.
constexpr const char* textRoles =
    "[display,text,finalAnswerText,reasoningText,displayText,messageHtml,reasoningSeparationNotice,hasAnswer]";

}  // namespace

TEST(TurnListModel, AStreamingReplyChangesItsOwnRowAtEveryFlushAndNothingElse) {
    SendingWorkspace w;
    TurnListModel transcript(*w.model);
    TurnListModel otherTranscript(*w.model);
    const ModelContractCheck check(&transcript);
    const ModelContractCheck otherCheck(&otherTranscript);
    // Both models are bound before their logs exist, so the signals of binding itself are not
    // recorded.
    transcript.setSessionID(toQString(w.sessionID));
    otherTranscript.setSessionID(toQString(sessionUsing(*w.model, WorkspaceRuntime::model("CM-A"))));
    ModelSignalLog log(transcript);
    ModelSignalLog otherLog(otherTranscript);

    ASSERT_TRUE(w.send("Tell me a story"));
    auto& feed = w.generation();
    ASSERT_TRUE(spinUntil([&] { return transcript.count() == 2; }));
    // The question and its reply arrive as one insertion of rows 0 and 1, not as two.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"insert 0..1"}));
    // This plain index is used to the end of the test, which works because the reply stays at row
    // 1 and the model is not reset.
    const QModelIndex reply = transcript.index(1);
    EXPECT_EQ(transcript.data(reply, TurnListModel::StateRole).value<TurnListModel::TurnState>(),
              TurnListModel::TurnState::Streaming);
    EXPECT_EQ(transcript.data(reply, TurnListModel::SpeakerRole).value<TurnListModel::Speaker>(),
              TurnListModel::Speaker::Assistant);

    // Each flush of streamed text is one change of the reply's text roles.
    for (const std::string chunk : {"Once", " upon", " a time"}) {
        log.clear();
        feed.yield(w.event(RuntimeEventKind::token, chunk));
        // Waiting here keeps the three chunks apart, so each is compared with a log of its own.
        ASSERT_TRUE(spinUntil([&] { return !log.lines.empty(); }));
        EXPECT_EQ(log.lines, (std::vector<std::string>{std::string("change 1 ") + textRoles}));
    }
    EXPECT_EQ(transcript.data(reply, TurnListModel::FinalAnswerTextRole).toString(), "Once upon a time");
    EXPECT_EQ(transcript.data(transcript.index(0), TurnListModel::TextRole).toString(), "Tell me a story");

    // The end: the reply's state and completion, still in place.
    log.clear();
    feed.yield(w.event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
    ASSERT_FALSE(log.lines.empty());
    // Searching from position 0 makes this a prefix test, and the space after the 1 keeps out a
    // row such as 10. Which roles change at the end, and in how many signals, is left open.
    for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("change 1 ", 0), 0u) << line;
    EXPECT_EQ(transcript.data(reply, TurnListModel::StateRole).value<TurnListModel::TurnState>(),
              TurnListModel::TurnState::Completed);
    EXPECT_TRUE(transcript.data(reply, TurnListModel::CompletedAtRole).toDateTime().isValid());
    // Another session's transcript heard nothing of it.
    EXPECT_TRUE(otherLog.lines.empty());
    EXPECT_EQ(otherTranscript.count(), 0);
}

TEST(TurnListModel, ACancelledReplyBecomesRetryableInPlaceAndAnotherSessionResets) {
    SendingWorkspace w;
    TurnListModel transcript(*w.model);
    const ModelContractCheck check(&transcript);
    transcript.setSessionID(toQString(w.sessionID));
    ASSERT_TRUE(w.send());
    auto& feed = w.generation();
    feed.yield(w.event(RuntimeEventKind::token, "Partial"));
    // The text must have reached the workspace before the cancellation is yielded, or there would
    // be no partial answer to keep.
    ASSERT_TRUE(spinUntil([&] { return transcript.count() == 2 && w.session().turns.back().text == "Partial"; }));
    EXPECT_FALSE(transcript.data(transcript.index(1), TurnListModel::CanRetryRole).toBool());

    ModelSignalLog log(transcript);
    feed.yield(w.event(RuntimeEventKind::cancelled));
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
    EXPECT_TRUE(transcript.data(transcript.index(1), TurnListModel::CanRetryRole).toBool());
    EXPECT_EQ(transcript.data(transcript.index(1), TurnListModel::TextRole).toString(), "Partial");
    // Changes to rows are allowed here; only a reset, which would invalidate a view's indexes, is
    // ruled out.
    EXPECT_TRUE(std::ranges::none_of(log.lines, [](const std::string& line) { return line == "reset"; }));
    EXPECT_EQ(transcript.indexOfTurn(toQString(w.session().turns.back().id)), 1);

    // Showing another session replaces the rows at once; showing none leaves none.
    log.clear();
    transcript.setSessionID(toQString(sessionUsing(*w.model, WorkspaceRuntime::model("CM-A"))));
    // The event loop does not spin after the switch, so the reset has to come from within
    // setSessionID.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"reset"}));
    EXPECT_EQ(transcript.count(), 0);
    // Going back finds both turns again, because the workspace holds them and the model only shows
    // them.
    transcript.setSessionID(toQString(w.sessionID));
    EXPECT_EQ(transcript.count(), 2);
    transcript.setSessionID({});
    EXPECT_EQ(transcript.count(), 0);
}

}  // namespace ploven::turnListModelTests
