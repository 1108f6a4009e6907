// The session view in a window: a reply streaming into its card while only that row changes and the
// transcript keeps its end in view, the copy formats on the clipboard, model text rendered as safe
// Markdown, read-aloud from the card and its menu, the empty and pending states and the inspector toggle.
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/MessageMarkdown.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/SessionWindowTestContext.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>


namespace ploven::sessionWorkspaceViewTests {

using namespace std::chrono_literals;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using viewtest::ShownView;

namespace {

// Gives the UUID as the string that ends many item names, so a test can find one turn's controls
// by joining it to a prefix such as "session-turn-".
QString id(const UUID& value) { return toQString(value); }

// Builds a finished turn: it completes 1.5 seconds after it is created. Each call draws a new turn
// ID, while the request ID comes from the caller, so that a prompt and its answer can share one.
PLOVENTurn seededTurn(PLOVENTurnRole role, std::string text, const UUID& requestID) {
    PLOVENTurn turn;
    turn.id = UUID::random();
    turn.requestID = requestID;
    turn.role = role;
    turn.text = std::move(text);
    turn.modelID = "CM-A";
    turn.modelRevision = catalogueTest::revisionA;
    turn.createdAt = Date::now();
    turn.completedAt = turn.createdAt.addingSeconds(1.5);
    return turn;
}

}  // namespace

// Puts the real view model between a scripted workspace and a shown view. Tests drive it from
// either end: w_ feeds runtime events in and the view is clicked, then results are read from
// items, the clipboard, window_ or w_. A test that needs earlier turns calls seed before show, so
// that the view opens with them.
class SessionWorkspaceViewTests : public ::testing::Test {
protected:
    // The coordinator keeps its settings in a file of its own under the configuration root. The
    // body runs once all members are built, so the view model already has its model and window
    // when it is pointed at the session.
    SessionWorkspaceViewTests() : coordinator_(std::make_shared<UserDefaults>(Locations::configRoot() / "view.conf")) {
        viewModel_.setSessionID(id(w_.sessionID));
    }

    // Earlier requests of the session, oldest first: `pairs` prompts, each with its answer.
    std::vector<PLOVENTurn> seed(int pairs, const std::string& answer = "An answer of a few words.") {
        // This is a copy of the session list: pushing turns into it changes nothing in the model
        // until setSessions hands it back.
        auto sessions = w_.model->sessions();
        auto& session = *std::ranges::find(sessions, w_.sessionID, &PLOVENSession::id);
        for (int i = 0; i < pairs; ++i) {
            // One request ID for both turns makes them a pair. In a session that starts empty,
            // prompt i lands at index 2i and its answer at 2i + 1, which is how the tests pick
            // them: after seed(1), turns[0] is "Question 0" and turns[1] its answer.
            const UUID requestID = UUID::random();
            session.turns.push_back(seededTurn(PLOVENTurnRole::user, "Question " + std::to_string(i), requestID));
            session.turns.push_back(seededTurn(PLOVENTurnRole::assistant, answer, requestID));
        }
        // Copied before the list is moved away: session is a reference into sessions, so its turns
        // can't be relied on after the move.
        const auto turns = session.turns;
        w_.model->setSessions(std::move(sessions));
        return turns;
    }

    std::unique_ptr<ShownView> show(QSize size = {900, 700}) {
        // The view receives raw pointers to two fixture members. Each test holds the returned view
        // in a local, so it is destroyed before the fixture they live in.
        return std::make_unique<ShownView>(QByteArray(viewtest::themedSessionView),
                                           QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                                                       {"sessionViewModel", QVariant::fromValue(&viewModel_)}},
                                           size);
    }

    // Polls until the transcript has reached its end or the wait runs out, as following the end
    // may take some turns of the event loop. A wait of 0ms asks about the present position,
    // without giving the list time to catch up.
    static bool isAtEnd(ShownView& view, std::chrono::milliseconds wait = 1s) {
        QQuickItem* list = view.item(QStringLiteral("session-transcript-list"));
        // The bottom anchor is in view: the list's bottom edge reaches its content's end.
        return spinUntil(
            [&] {
                // With originY 0, contentHeight 2400 and a list 600 high, contentY 1800 gives a
                // bottom of 2400, which passes against 2399. originY has to be added because a
                // ListView may move the start of its content away from 0. The one pixel of slack
                // absorbs fractional positions.
                const double bottom = list->property("contentY").toDouble() + list->height();
                const double end = list->property("originY").toDouble() + list->property("contentHeight").toDouble();
                return bottom >= end - 1;
            },
            wait);
    }

    SendingWorkspace w_;
    viewtest::SessionWindowTestContext window_;
    // Built from the workspace's model and the window context, so both must stay declared above
    // it: members are built in declaration order and destroyed in reverse.
    SessionWorkspaceViewModel viewModel_{*w_.model, window_};
    PLOVENAppearanceCoordinator coordinator_;
};

TEST_F(SessionWorkspaceViewTests, AStreamingReplyChangesOnlyItsOwnCardAndTheTranscriptFollowsItsEnd) {
    // Twenty pairs make 40 turns. The transcript has to be taller than the window, or scrolling to
    // its beginning would not leave the end and the check for that in the loop would fail.
    const auto earlier = seed(20);
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_TRUE(isAtEnd(*view)) << "a session opens at its latest turn";
    // A QPointer becomes null when its item is destroyed. If the view rebuilt this card, a new
    // item would carry the same name but this pointer would be empty, which is what the check
    // after the stream looks at.
    QPointer<QQuickItem> lastEarlierCard = view->item(QStringLiteral("session-turn-") + id(earlier.back().id));

    // Attached after seeding and showing, so the first line it holds belongs to the send below and
    // not to the filling of the transcript.
    listModelTesting::ModelSignalLog log(*viewModel_.turns());
    ASSERT_TRUE(w_.send("Tell me a story"));
    auto& feed = w_.generation();
    // Sending adds two rows, the prompt and the reply still to be filled: 40 becomes 42. The reply
    // is then row 41, and the log must open with "insert 40..41", one insertion for both.
    ASSERT_TRUE(spinUntil([&] { return viewModel_.turns()->count() == static_cast<int>(earlier.size()) + 2; }));
    const int replyRow = viewModel_.turns()->count() - 1;
    const UUID replyID = w_.session().turns.back().id;
    EXPECT_EQ(log.lines.front(), "insert " + std::to_string(replyRow - 1) + ".." + std::to_string(replyRow));

    QQuickItem* list = view->item(QStringLiteral("session-transcript-list"));
    std::string told;
    // told gathers the chunks, so after the third one the card must contain "Once upon a". Each
    // round waits for its text before the next chunk is sent, which ties the logged changes to a
    // single chunk.
    for (const std::string chunk : {"Once", " upon", " a", " time"}) {
        // Without this, the insertion and the changes of earlier rounds would still be in the log
        // when the lines of this round are checked.
        log.clear();
        // The user scrolled away: the next batch brings the end back into view.
        if (chunk == " a") {
            // The waits run the event loop, first so that work left from the previous chunk is
            // done before the list is moved, then so that the move takes effect. The assertion
            // proves the view really left the end; otherwise the check at the foot of the round
            // would show nothing.
            QTest::qWait(300);
            QMetaObject::invokeMethod(list, "positionViewAtBeginning");
            QTest::qWait(50);
            ASSERT_FALSE(isAtEnd(*view, 0ms));
        }
        told += chunk;
        feed.yield(w_.event(RuntimeEventKind::token, chunk));
        QQuickItem* message = nullptr;
        // The card is looked up anew on each poll, since it may not exist yet, and a missing one
        // counts as not ready. The text has to contain the words and need not equal them, so
        // markup around them does no harm.
        ASSERT_TRUE(spinUntil([&] {
            message = view->findItem(QStringLiteral("message-text-") + id(replyID));
            return message && message->property("text").toString().contains(QString::fromStdString(told));
        })) << told;
        // One change of one row per flushed batch: the rest of the transcript is not touched.
        for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("change " + std::to_string(replyRow) + " ", 0), 0u) << line;
        EXPECT_TRUE(isAtEnd(*view)) << "after " << told;
    }
    feed.yield(w_.event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return w_.isIdle(); }));
    view->settle();
    EXPECT_TRUE(isAtEnd(*view));
    // The start alone is compared, which leaves the rest of the timing text free to vary from run
    // to run.
    EXPECT_TRUE(view->item(QStringLiteral("message-timing-") + id(replyID))->property("text").toString().startsWith("Completed"));
    EXPECT_TRUE(lastEarlierCard) << "an earlier card in view was never rebuilt while the reply streamed";
    view->snapshot(QStringLiteral("session-streamed-reply"));
}

// A stopped reply of a Session now set to another model: the card says which model Retry needs and one
// click on its button makes Retry available.
TEST_F(SessionWorkspaceViewTests, ARetryWaitingForAnotherModelNamesItAndOneClickEnablesIt) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    ASSERT_TRUE(w_.send());
    w_.generation().yield(w_.event(RuntimeEventKind::cancelled));
    ASSERT_TRUE(spinUntil([&] { return w_.isIdle(); }));
    // A copy of the reply, the last turn of the session. The names of the retry controls are built
    // from its request ID, not from its turn ID as those of the copy and reader buttons are.
    const PLOVENTurn stopped = w_.session().turns.back();
    const QString retry = QStringLiteral("retry-") + id(stopped.requestID);
    const QString useModel = QStringLiteral("use-retry-model-") + id(stopped.requestID);
    const QString needs = QStringLiteral("retry-needs-model-") + id(stopped.requestID);
    // The reply came from CM-A, so choosing CM-B for the session is what makes Retry unavailable.
    // The wait after it requires the button to exist and be disabled: a button not yet created
    // does not pass.
    ASSERT_TRUE(w_.model->selectLocalModel(WorkspaceRuntime::model("CM-B"), w_.sessionID));
    ASSERT_TRUE(spinUntil([&] {
        QQuickItem* button = view->findItem(retry);
        return button && !button->isEnabled();
    }));
    view->settle();
    // The name is read from the runtime's model, so the sentences are tested without fixing a
    // display name here.
    const std::string name = WorkspaceRuntime::model("CM-A").displayName;
    EXPECT_EQ(view->item(needs)->property("text").toString().toStdString(),
              "This reply came from " + name + ". To retry it, use " + name + " in this Session.");
    EXPECT_TRUE(view->item(needs)->isVisible());
    EXPECT_EQ(view->item(useModel)->property("text").toString().toStdString(), "Use " + name);
    view->snapshot(QStringLiteral("session-retry-needs-model"));

    // The click selects CM-A for the session again. The hint and its button then stay in the view
    // but are hidden, so they can still be found and asked for their visibility.
    view->click(useModel);
    ASSERT_TRUE(spinUntil([&] { return view->item(retry)->isEnabled(); }));
    EXPECT_EQ(w_.model->selectedInstalledModel(w_.sessionID)->id, "CM-A");
    EXPECT_FALSE(view->item(useModel)->isVisible());
    EXPECT_FALSE(view->item(needs)->isVisible());
}

TEST_F(SessionWorkspaceViewTests, CopyPutsOnlyPlainTextOnTheClipboardAndMarksTheCardForAMoment) {
    // The answer carries Markdown marks so that its source differs from what the card shows:
    // copying the rendered words would lose the asterisks and backticks.
    const auto turns = seed(1, "**Bold** and `code`");
    // Short enough for the test to see the mark expire, as the wait further down gives it 2
    // seconds.
    viewModel_.setCopyFeedbackDuration(150ms);
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    const QString answerCopy = QStringLiteral("copy-turn-") + id(turns[1].id);
    const QString promptCopy = QStringLiteral("copy-turn-") + id(turns[0].id);
    EXPECT_EQ(view->item(answerCopy)->property("help").toString(), "Copy response");
    EXPECT_EQ(view->item(promptCopy)->property("help").toString(), "Copy message");

    view->click(answerCopy);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), "**Bold** and `code`");
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"}) << "the answer as written, with no rich form beside it";
    EXPECT_EQ(view->item(answerCopy)->property("help").toString(), "Copied");
    EXPECT_EQ(view->item(answerCopy)->property("iconName").toString(), "checkmark");

    // A copy of another turn moves the mark at once; the first deadline leaves it alone.
    view->click(promptCopy);
    // The view model holds a single copied turn ID, so marking the prompt takes the mark off the
    // answer without waiting for a deadline. An empty ID means that no card is marked.
    EXPECT_EQ(view->item(answerCopy)->property("iconName").toString(), "doc-on-doc");
    EXPECT_EQ(view->item(promptCopy)->property("help").toString(), "Copied");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Question 0");
    ASSERT_TRUE(spinUntil([&] { return viewModel_.copiedTurnID().isEmpty(); }, 2s));
    EXPECT_EQ(view->item(promptCopy)->property("iconName").toString(), "doc-on-doc");

    // The action is given the answer's ID alone, yet the text also holds the prompt of the same
    // request, each under its speaker's name with a blank line between them.
    viewModel_.triggerMessageAction(id(turns[1].id), SessionWorkspaceViewModel::MessageAction::CopyRequestAndResponse);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "You\nQuestion 0\n\nPLOVEN\n**Bold** and `code`");
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml());
}

TEST_F(SessionWorkspaceViewTests, TheReaderButtonReadsAnAnswerShowsItsProgressAndStopsIt) {
    const auto turns = seed(1, "A first sentence to read.");
    const QString reply = id(turns[1].id);
    const QString readButton = QStringLiteral("reader-turn-") + reply;
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_FALSE(view->item(readButton)->isEnabled()) << "no reader serves the view yet";

    readerTesting::ReaderFixture readerFixture;
    const auto reader = readerFixture.makeReader();
    // The view model gets a raw pointer and the test keeps ownership. Setting the reader after the
    // view is shown checks that the button goes from disabled to enabled in place.
    viewModel_.setReader(reader.get());
    view->settle();
    ASSERT_TRUE(view->item(readButton)->isEnabled());
    EXPECT_EQ(view->item(readButton)->property("help").toString(), "Read this message aloud");
    view->click(readButton);
    // The answer is a single sentence, so the driver is handed one text and the progress row below
    // reads "Speaking 1 of 1".
    ASSERT_EQ(readerFixture.driver->spokenTexts(), (std::vector<std::string>{"A first sentence to read."}));
    EXPECT_EQ(view->item(readButton)->property("iconName").toString(), "stop-fill");
    EXPECT_EQ(view->item(readButton)->property("help").toString(), "Stop reading this message");
    const auto accessibleName = [&](const QString& name) {
        // Accessible.name is an attached property, which QObject::property cannot read.
        // QQmlProperty resolves it, and needs the item's own QML context to know the Accessible
        // type.
        return QQmlProperty::read(view->item(name), QStringLiteral("Accessible.name"), qmlContext(view->item(name))).toString();
    };
    EXPECT_EQ(accessibleName(readButton), "Stop reading PLOVEN message");
    EXPECT_EQ(accessibleName(QStringLiteral("reader-progress-stop-") + reply), "Stop reading PLOVEN message");
    QQuickItem* progress = view->item(QStringLiteral("reader-progress-") + reply);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->property("text").toString(), "Speaking 1 of 1");
    EXPECT_FALSE(view->findItem(QStringLiteral("reader-progress-") + id(turns[0].id))->isVisible());
    view->snapshot(QStringLiteral("session-reading-aloud"));
    EXPECT_FALSE(view->findItem(QStringLiteral("reader-issue-") + reply)->isVisible());

    // Paused by another caller: the row says so and the reading still counts.
    ASSERT_TRUE(reader->pause(turns[1].id.uuidString()));
    view->settle();
    EXPECT_EQ(progress->property("text").toString(), "Paused");
    const QVariantList items = viewModel_.messageActions(reply);
    EXPECT_TRUE(std::ranges::any_of(items, [](const QVariant& item) { return item.toMap()["title"] == "Stop Reading"; }));

    view->click(QStringLiteral("reader-progress-stop-") + reply);
    EXPECT_TRUE(reader->activity().isIdle());
    // Stopping from the progress row ends the reading as interrupted, which keeps it apart from
    // one that ran to its end.
    EXPECT_EQ(reader->lastPlaybackCompletion()->outcome, ReaderPlaybackCompletion::Outcome::interrupted);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(view->item(readButton)->property("iconName").toString(), "speaker-wave");

    // The menu item reads the prompt, replacing nothing; a reader that goes leaves the controls disabled.
    viewModel_.triggerMessageAction(id(turns[0].id), SessionWorkspaceViewModel::MessageAction::ReadAloud);
    EXPECT_TRUE(reader->activity().isReading(turns[0].id.uuidString()));
    viewModel_.setReader(nullptr);
    view->settle();
    EXPECT_FALSE(view->item(readButton)->isEnabled());
}

TEST_F(SessionWorkspaceViewTests, ReadAloudWithNoAudioOutputSaysSoOnTheMessageThatWasClicked) {
    const auto turns = seed(1, "A first sentence to read.");
    const QString reply = id(turns[1].id);
    readerTesting::ReaderFixture readerFixture;
    // While this holds a message the driver cannot speak, and the card must show that same message
    // word for word.
    readerFixture.driver->unavailable = "There is no audio output device to read aloud on.";
    const auto reader = readerFixture.makeReader();
    viewModel_.setReader(reader.get());
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    view->click(QStringLiteral("reader-turn-") + reply);
    view->settle();
    QQuickItem* issue = view->item(QStringLiteral("reader-issue-") + reply);
    ASSERT_TRUE(issue->isVisible());
    EXPECT_EQ(issue->property("text").toString(), "There is no audio output device to read aloud on.");
    EXPECT_FALSE(view->findItem(QStringLiteral("reader-issue-") + id(turns[0].id))->isVisible()) << "only where it was asked";
    view->snapshot(QStringLiteral("session-read-aloud-without-output"));

    // With the driver able to speak again, a second click on the same button must both start the
    // reading and clear the issue left by the first.
    readerFixture.driver->unavailable.reset();
    view->click(QStringLiteral("reader-turn-") + reply);
    view->settle();
    EXPECT_FALSE(issue->isVisible());
    EXPECT_TRUE(reader->activity().isReading(turns[1].id.uuidString()));
}

TEST_F(SessionWorkspaceViewTests, ModelTextIsRenderedAsMarkdownWithHtmlShownAsTextAndOnlyHttpsLinks) {
    // plainShown is what a reader of the card would see once the HTML is loaded into a document.
    // The two lists name fragments that the HTML itself must or must not contain, such as an
    // address that would not show in the plain text.
    struct Case {
        const char* markdown;
        const char* plainShown;
        std::vector<const char*> htmlHas;
        std::vector<const char*> htmlLacks;
    };
    const QString codeFace = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // HTML tags in the source stay visible as characters, so no bold weight may appear. The
    // refused links keep their words, "plain" and "js", and lose their addresses. A picture
    // becomes its description, with no address left to load. The line breaks round the table's
    // text are the empty blocks that QTextDocument keeps before and after a table.
    const std::vector<Case> cases{
        {"<b>bold?</b> <script>alert(1)</script>", "<b>bold?</b> <script>alert(1)</script>", {}, {"font-weight:700"}},
        {"# Title\n\n- one\n- *two*", "Title\none\ntwo", {"<h1", "<li", "font-style:italic"}, {}},
        {"| a | b |\n|---|---|\n| 1 | 2 |", "\na\nb\n1\n2\n", {"<table"}, {}},
        {"[safe](https://example.org/x) [plain](http://example.org) [js](javascript:alert(1))", "safe plain js",
         {"href=\"https://example.org/x\""}, {"http://example.org", "javascript"}},
        {"![tracker](https://tracker.example/p.png)", "[picture: tracker]", {}, {"<img", "tracker.example"}},
    };
    for (const Case& c : cases) {
        const QString html = MessageMarkdown::toHtml(QString::fromUtf8(c.markdown));
        QTextDocument shown;
        shown.setHtml(html);
        EXPECT_EQ(shown.toPlainText(), QString::fromUtf8(c.plainShown)) << c.markdown;
        for (const char* part : c.htmlHas) EXPECT_TRUE(html.contains(QString::fromUtf8(part))) << c.markdown << " has " << part;
        for (const char* part : c.htmlLacks) EXPECT_FALSE(html.contains(QString::fromUtf8(part))) << c.markdown << " lacks " << part;
    }
    EXPECT_TRUE(MessageMarkdown::toHtml("```\nint x = 1;\n```").contains(codeFace)) << "code blocks in the monospace face";

    // Stands in for the browser while it is in scope, so it is created before the first link is
    // opened. The comparison at the end shows that the accepted link arrived once and none of the
    // refused ones did, among them one with no host and one with its scheme in capitals.
    viewtest::LinkCatcher browser;
    EXPECT_TRUE(viewModel_.openLink("https://example.org/page"));
    for (const char* refused : {"http://example.org", "javascript:alert(1)", "file:///etc/passwd", "https://", "HTTP://x.org"}) {
        EXPECT_FALSE(viewModel_.openLink(QString::fromUtf8(refused))) << refused;
    }
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl("https://example.org/page")});
}

// A reply's text takes the size of the item that shows it, as the user's own message does, at every text size.
TEST(MessageMarkdown, RenderedTextTakesTheSizeOfTheItemThatShowsIt) {
    // Rendered once, with no size given: both heights below come from the same HTML, so a
    // difference can come only from the document's default font.
    const QString html = MessageMarkdown::toHtml(QStringLiteral("Plain *words*."));
    const auto lineHeightAt = [&](qreal pointSize) {
        QTextDocument shown;
        QFont font = shown.defaultFont();
        font.setPointSizeF(pointSize);
        shown.setDefaultFont(font);
        shown.setHtml(html);
        shown.size();  // lays it out
        return shown.begin().layout()->lineAt(0).height();
    };
    // Twice the point size should give about twice the line height, and 1.8 leaves room for
    // rounding: a line of 20 at 13 points must exceed 36 at 26. A size fixed in the HTML would
    // give equal heights and fail.
    EXPECT_GT(lineHeightAt(26), 1.8 * lineHeightAt(13)) << html.toStdString();
}

TEST_F(SessionWorkspaceViewTests, ANewSessionIsEmptyUntilItsFirstPromptShowsThePendingCards) {
    w_.withoutFallbackModels();
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_TRUE(view->item(QStringLiteral("session-empty-state"))->isVisible());
    EXPECT_EQ(view->item(QStringLiteral("session-empty-state-description"))->property("text").toString(),
              "Write a message below to start this Session.")
        << "its model is installed and selected";
    EXPECT_FALSE(view->item(QStringLiteral("session-transcript"))->isVisible());

    // A first prompt waiting for memory: the transcript with the pending cards, not the empty state;
    // then its failure, in place of the progress.
    w_.preflight = [this](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
        // Position 2 is the number that the status text must show. The queue status below gives
        // the same answer at every call, so the prompt never moves up and its waiting ends in
        // failure.
        co_return RuntimePreflightOutcome::waiting(queueRecord(arguments.requestID, w_.sessionID, 2));
    };
    w_.queueStatus = [this](const UUID& requestID) -> QCoro::Task<RuntimePreflightOutcome> {
        co_return RuntimePreflightOutcome::waiting(queueRecord(requestID, w_.sessionID, 2));
    };
    ASSERT_TRUE(w_.send("Summarise the notes"));
    QQuickItem* status = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // This pointer is used again after the failure, so the same item must survive and change
        // its text from the queue position to the failure.
        status = view->findItem(QStringLiteral("pending-status-text"));
        return status && status->isVisible() && status->property("text").toString() == "Waiting for Local memory \u00B7 position 2";
    }));
    EXPECT_FALSE(view->item(QStringLiteral("session-empty-state"))->isVisible());
    EXPECT_EQ(view->item(QStringLiteral("pending-user-prompt"))->property("text").toString(), "Summarise the notes");
    EXPECT_TRUE(view->item(QStringLiteral("pending-progress"))->isVisible());
    ASSERT_TRUE(spinUntil([&] { return viewModel_.pendingFailed(); }));
    view->settle();
    EXPECT_TRUE(view->item(QStringLiteral("pending-failure-mark"))->isVisible());
    EXPECT_FALSE(view->item(QStringLiteral("pending-progress"))->isVisible());
    // Compared with the view model's own text: the test checks that the view shows it, not how the
    // failure is worded.
    EXPECT_EQ(status->property("text").toString(), viewModel_.pendingStatusText());

}

TEST_F(SessionWorkspaceViewTests, TheInspectorToggleAndATapSelectTurnsAndAnArchivedSessionIsReadOnly) {
    // Shown for the first time, the inspector inspects the session's last turn.
    const auto turns = seed(2);
    const auto view = show();
    EXPECT_EQ(view->item(QStringLiteral("session-inspector-toggle"))->property("help").toString(), "Show Inspector");
    EXPECT_FALSE(view->item(QStringLiteral("session-inspector-pane"))->isVisible());
    view->click(QStringLiteral("session-inspector-toggle"));
    EXPECT_TRUE(window_.visible);
    // No card has been tapped yet, so opening the inspector must itself have chosen the turn. With
    // two pairs seeded this is index 3, the second answer; the tap below moves to index 1, the
    // first.
    EXPECT_EQ(window_.inspectorTurnID(w_.sessionID), turns.back().id);
    QQuickItem* inspector = view->item(QStringLiteral("session-inspector-pane"));
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_GE(inspector->width(), 260);
    EXPECT_LE(inspector->width(), 460);
    EXPECT_EQ(view->item(QStringLiteral("session-inspector-toggle"))->property("help").toString(), "Hide Inspector");
    QQuickItem* inspectedCard = view->item(QStringLiteral("session-turn-") + id(turns.back().id));
    // The border is a grouped property, an object of its own, so its width is read through that
    // object. The width of 1.5 marks the inspected card.
    EXPECT_DOUBLE_EQ(inspectedCard->property("border").value<QObject*>()->property("width").toDouble(), 1.5);
    // A tap on another card inspects it; hiding keeps the selection.
    QQuickItem* otherCard = view->item(QStringLiteral("session-turn-") + id(turns[1].id));
    // The click is sent to the window, so the point 6 pixels in from the card's top left corner is
    // first mapped to scene coordinates.
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, otherCard->mapToScene(QPointF(6, 6)).toPoint());
    view->settle();
    EXPECT_EQ(window_.inspectorTurnID(w_.sessionID), turns[1].id);
    view->click(QStringLiteral("session-inspector-toggle"));
    EXPECT_FALSE(window_.visible);
    EXPECT_EQ(window_.inspectorTurnID(w_.sessionID), turns[1].id);

    // Archived: the composer column explains why it is read-only.
    auto sessions = w_.model->sessions();
    std::ranges::find(sessions, w_.sessionID, &PLOVENSession::id)->isArchived = true;
    w_.model->setSessions(sessions);
    view->settle();
    EXPECT_TRUE(view->item(QStringLiteral("archived-session-read-only"))->isVisible());
    // Disabling an item in Qt Quick disables its children too, so this one check covers the
    // controls inside the column.
    EXPECT_FALSE(view->item(QStringLiteral("session-composer-column"))->isEnabled());
}

}  // namespace ploven::sessionWorkspaceViewTests
