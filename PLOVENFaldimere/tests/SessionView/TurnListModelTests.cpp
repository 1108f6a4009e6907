/*
 * Feeds runtime events by hand into a test workspace and checks which rows and roles TurnListModel
 * reports as changed, while a table test checks where MessageMarkdown cuts a growing text into a
 * settled head and an open tail. An event goes in through the generation feed and reaches the
 * model later, so the tests wait with spinUntil before they read roles or logged signals. The
 * signal log holds plain strings such as "change 1 [roles]", so the order of the roles is part of
 * what is compared.
 */
#include "PLOVENFaldimere/SessionView/TurnListModel.hpp"
#include "PLOVENFaldimere/SessionView/MessageMarkdown.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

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
    "[display,text,finalAnswerText,reasoningText,displayText,messageOpenHtml,reasoningSeparationNotice,hasAnswer,hasReadableText]";

}  // namespace

// The second transcript shows another Session of the same workspace. Whatever it logged would mean
// that updates leak from one Session to another.
TEST(TurnListModel, AStreamingReplyChangesItsOwnRowAtEveryFlushAndNothingElse) {
    SendingWorkspace w;
    TurnListModel transcript(*w.model);
    TurnListModel otherTranscript(*w.model);
    const ModelContractCheck check(&transcript);
    const ModelContractCheck otherCheck(&otherTranscript);
    transcript.setSessionID(toQString(w.sessionID));
    otherTranscript.setSessionID(toQString(sessionUsing(*w.model, WorkspaceRuntime::model("CM-A"))));
    // The logs start after both Sessions are set, so the signals from choosing a Session are not
    // in them and the first expected line is the insert.
    ModelSignalLog log(transcript);
    ModelSignalLog otherLog(otherTranscript);

    ASSERT_TRUE(w.send("Tell me a story"));
    auto& feed = w.generation();
    // Sending adds the user's turn and the reply in one insert: row 0 is the question, row 1 the
    // reply that streams.
    ASSERT_TRUE(spinUntil([&] { return transcript.count() == 2; }));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"insert 0..1"}));
    // A QModelIndex does not follow rows that move. This one is kept to the end of the test
    // because the reply has to stay in row 1 throughout.
    const QModelIndex reply = transcript.index(1);
    EXPECT_EQ(transcript.data(reply, TurnListModel::StateRole).value<TurnListModel::TurnState>(),
              TurnListModel::TurnState::Streaming);
    EXPECT_EQ(transcript.data(reply, TurnListModel::SpeakerRole).value<TurnListModel::Speaker>(),
              TurnListModel::Speaker::Assistant);

    // Each flush of streamed text is one change of the reply's text roles; the rendered head of
    // finished paragraphs changes only when a paragraph is finished.
    const std::string withSettledHead =
        "[display,text,finalAnswerText,reasoningText,displayText,messageSettledHtml,messageOpenHtml,reasoningSeparationNotice,"
        "hasAnswer,hasReadableText]";
    // One chunk is sent and its change awaited before the next, since two chunks in a single flush
    // would give one line where two are expected. The fourth chunk makes the text "Once upon a
    // time.\n\nThe": a second paragraph has begun, so the first moves into the settled head and
    // messageSettledHtml joins the changed roles. The fifth only lengthens the open paragraph, and
    // the head stays as it was.
    for (const auto& [chunk, roles] : std::vector<std::pair<std::string, std::string>>{
             {"Once", textRoles}, {" upon", textRoles}, {" a time.", textRoles}, {"\n\nThe", withSettledHead}, {" end", textRoles}}) {
        log.clear();
        feed.yield(w.event(RuntimeEventKind::token, chunk));
        ASSERT_TRUE(spinUntil([&] { return !log.lines.empty(); }));
        EXPECT_EQ(log.lines, (std::vector<std::string>{"change 1 " + roles})) << chunk;
    }
    EXPECT_EQ(transcript.data(reply, TurnListModel::FinalAnswerTextRole).toString(), "Once upon a time.\n\nThe end");
    EXPECT_TRUE(transcript.data(reply, TurnListModel::MessageSettledHtmlRole).toString().contains("Once upon a time."));
    const QString open = transcript.data(reply, TurnListModel::MessageOpenHtmlRole).toString();
    // The open part starts where the settled head ends, so no paragraph appears in both.
    EXPECT_TRUE(open.contains("The end") && !open.contains("Once")) << open.toStdString();
    EXPECT_EQ(transcript.data(transcript.index(0), TurnListModel::TextRole).toString(), "Tell me a story");

    // The end: the reply's state and completion, still in place.
    log.clear();
    feed.yield(w.event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
    ASSERT_FALSE(log.lines.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix test. The roles
    // and the number of changes are left open; what counts is that no line is an insert, a
    // removal, a reset or a change of another row.
    for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("change 1 ", 0), 0u) << line;
    EXPECT_EQ(transcript.data(reply, TurnListModel::StateRole).value<TurnListModel::TurnState>(),
              TurnListModel::TurnState::Completed);
    EXPECT_TRUE(transcript.data(reply, TurnListModel::CompletedAtRole).toDateTime().isValid());
    // Another session's transcript heard nothing of it.
    EXPECT_TRUE(otherLog.lines.empty());
    EXPECT_EQ(otherTranscript.count(), 0);
}

TEST(MessageMarkdown, TheSettledHeadEndsBeforeTheLastParagraphThatStandsAlone) {
    struct Case {
        const char* markdown;
        const char* settled;
    };
    // The cut falls after the blank line: "First.\n\nSecond" settles 8 characters, while
    // "First.\n\n" settles none because no later paragraph has begun. In the numbered case "2)
    // two" belongs to the list above it, and only "After" settles the whole list. In the tilde
    // case the fence opened with four tildes, so the line of three does not close it and the code
    // stays open.
    const std::vector<Case> cases{
        {"One paragraph still being written", ""},
        {"First.\n\nSecond", "First.\n\n"},
        {"# Title\n\nText\n\n## Next\n\nMore", "# Title\n\nText\n\n## Next\n\n"},
        {"First.\n\n", ""},
        // A list, an indented continuation or a table row after a blank line belongs with what is above.
        {"Intro\n\n- one\n\n- two", ""},
        {"Intro\n\n1. one\n\n2) two\n\nAfter", "Intro\n\n1. one\n\n2) two\n\n"},
        {"Intro\n\n- one\n\n  still one", ""},
        {"Intro\n\n| a | b |", ""},
        // A paragraph may be indented by up to three spaces, unless a list item could own the line.
        {"First.\n\n   Second", "First.\n\n"},
        {"- item\n\n   more of it", ""},
        {"- item\n\nOutside\n\n  Again", "- item\n\nOutside\n\n"},
        // Blank lines inside fenced code never cut it, whatever the fence.
        {"Code:\n\n```\na\n\nb", "Code:\n\n"},
        {"Code:\n\n~~~~\na\n\n~~~\nb", "Code:\n\n"},
        {"```\na\n\nb\n```\n\nAfter", "```\na\n\nb\n```\n\n"},
        {"    indented\n\n    code", ""},
    };
    for (const Case& c : cases) {
        const QString markdown = QString::fromUtf8(c.markdown);
        // The length is applied with left(), so it counts QString's UTF-16 units and not the bytes
        // of the UTF-8 literal.
        EXPECT_EQ(markdown.left(MessageMarkdown::settledLength(markdown)), QString::fromUtf8(c.settled)) << c.markdown;
    }
}

TEST(TurnListModel, ACancelledReplyBecomesRetryableInPlaceAndAnotherSessionResets) {
    SendingWorkspace w;
    TurnListModel transcript(*w.model);
    const ModelContractCheck check(&transcript);
    transcript.setSessionID(toQString(w.sessionID));
    ASSERT_TRUE(w.send());
    auto& feed = w.generation();
    feed.yield(w.event(RuntimeEventKind::token, "Partial"));
    // The count is already 2 once the turn is sent, before any token arrives. Waiting for the text
    // as well makes sure that a reply with content is cancelled.
    ASSERT_TRUE(spinUntil([&] { return transcript.count() == 2 && w.session().turns.back().text == "Partial"; }));
    EXPECT_FALSE(transcript.data(transcript.index(1), TurnListModel::CanRetryRole).toBool());

    ModelSignalLog log(transcript);
    feed.yield(w.event(RuntimeEventKind::cancelled));
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
    EXPECT_TRUE(transcript.data(transcript.index(1), TurnListModel::CanRetryRole).toBool());
    EXPECT_EQ(transcript.data(transcript.index(1), TurnListModel::TextRole).toString(), "Partial");
    // A reset would make attached views drop their selection and current item, so a cancelled
    // reply has to be reported without one.
    EXPECT_TRUE(std::ranges::none_of(log.lines, [](const std::string& line) { return line == "reset"; }));
    EXPECT_EQ(transcript.indexOfTurn(toQString(w.session().turns.back().id)), 1);

    // Showing another session replaces the rows at once; showing none leaves none.
    log.clear();
    // No spinUntil here: setSessionID has to reset the rows before it returns. The other Session
    // has no turns, hence the count of 0.
    transcript.setSessionID(toQString(sessionUsing(*w.model, WorkspaceRuntime::model("CM-A"))));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"reset"}));
    EXPECT_EQ(transcript.count(), 0);
    transcript.setSessionID(toQString(w.sessionID));
    EXPECT_EQ(transcript.count(), 2);
    transcript.setSessionID({});
    EXPECT_EQ(transcript.count(), 0);
}

// After the Session moved to another model, a stopped reply's Retry names the model that wrote it and
// offers the one step that enables it.
TEST(TurnListModel, ARetryWaitingForTheRepliesModelNamesItAndOffersIt) {
    SendingWorkspace w;
    TurnListModel transcript(*w.model);
    const ModelContractCheck check(&transcript);
    transcript.setSessionID(toQString(w.sessionID));
    ASSERT_TRUE(w.send());
    w.generation().yield(w.event(RuntimeEventKind::cancelled));
    ASSERT_TRUE(spinUntil([&] { return w.isIdle() && transcript.count() == 2; }));
    // The index is looked up anew at each call, so the waits below read the row's current values.
    const auto role = [&](int name) { return transcript.data(transcript.index(1), name); };
    ASSERT_TRUE(role(TurnListModel::CanRetryRole).toBool());
    EXPECT_FALSE(role(TurnListModel::RetryNeedsModelRole).toBool());
    EXPECT_EQ(role(TurnListModel::UseRetryModelTitleRole).toString(), "");

    const CuratedModel replyModel = WorkspaceRuntime::model("CM-A");
    // The reply was written by CM-A. Moving the Session to CM-B is enough to disable Retry, with
    // no change to the turn itself.
    ASSERT_TRUE(w.model->selectLocalModel(WorkspaceRuntime::model("CM-B"), w.sessionID));
    ASSERT_TRUE(spinUntil([&] { return !role(TurnListModel::CanRetryRole).toBool(); }));
    EXPECT_TRUE(role(TurnListModel::RetryNeedsModelRole).toBool());
    EXPECT_EQ(role(TurnListModel::RetryHelpRole).toString().toStdString(),
              "This reply came from " + replyModel.displayName + ". To retry it, use " + replyModel.displayName +
                  " in this Session.");
    EXPECT_EQ(role(TurnListModel::UseRetryModelTitleRole).toString().toStdString(), "Use " + replyModel.displayName);

    // The result is optional and has to be checked before use. Selecting the offered model brings
    // the Session back to the reply's own, which enables Retry again.
    const auto offered = TurnListModel::choosableRetryModel(*w.model, w.session().turns.back());
    ASSERT_TRUE(offered);
    ASSERT_TRUE(w.model->selectLocalModel(*offered, w.sessionID));
    ASSERT_TRUE(spinUntil([&] { return role(TurnListModel::CanRetryRole).toBool(); }));
    EXPECT_FALSE(role(TurnListModel::RetryNeedsModelRole).toBool());

    // Not installed any more: nothing to offer, and the help says what to do instead.
    ASSERT_TRUE(w.model->selectLocalModel(WorkspaceRuntime::model("CM-B"), w.sessionID));
    // The state is set directly on the runtime's library, so sessionChanged is called by hand to
    // have the transcript look at the reply again.
    w.runtime.library->setState("CM-A", LocalModelState::notInstalled);
    w.model->sessionChanged(w.sessionID);
    ASSERT_TRUE(spinUntil([&] { return role(TurnListModel::UseRetryModelTitleRole).toString().isEmpty(); }));
    // Needing a model and being able to offer it are separate: the need remains while the title is
    // empty.
    EXPECT_TRUE(role(TurnListModel::RetryNeedsModelRole).toBool());
}

}  // namespace ploven::turnListModelTests
