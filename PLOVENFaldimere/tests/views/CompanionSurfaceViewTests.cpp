// The companion surface and the model details section offscreen: what the bubble, its controls and
// the input bar show, found by their accessibility identifiers.
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionModelDetailsViewModel.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::companionSurfaceViewTests {
namespace {

using namespace ploven::workspaceTesting;

// The companion surface over the given view model, filling its window.
constexpr char surfaceQml[] = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.SessionView
    Item {
        id: root
        required property CompanionSurfaceViewModel surface
        PLOVENThemeEnvironment { id: environment }
        CompanionSurface { anchors.fill: parent; environment: environment; surface: root.surface }
    })";

// Builds one finished turn for a session. Calls that leave out the last two arguments share one
// model and revision, so a test names them just where it needs a second revision.
PLOVENTurn turnOf(PLOVENTurnRole role, std::string text, std::string modelID = "CM-TINY-1B-4B",
                  std::string revision = "rev-a") {
    PLOVENTurn turn;
    // Each turn gets fresh random IDs, so a question and its answer made here do not share a
    // requestID.
    turn.id = UUID::random();
    turn.requestID = UUID::random();
    turn.role = role;
    turn.text = std::move(text);
    turn.modelID = std::move(modelID);
    turn.modelRevision = std::move(revision);
    // The snapshot reads the turn's own fields because modelID and revision were moved from above.
    // It must stay after those assignments, or it would carry empty values that disagree with the
    // turn.
    turn.requestSnapshot = PLOVENRequestSnapshot::directTextNoMemory(turn.requestID, Date::now(), turn.modelID,
                                                                     turn.modelRevision, "p", 64, std::nullopt);
    return turn;
}

}  // namespace

// Takes one surface through its states in order: greeting, reply, copied, draft. Each step starts
// from what the one before left, so the blocks cannot be reordered.
TEST(CompanionSurfaceViewTests, TheBubbleShowsTheGreetingThenTheNewReply) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeScriptedModel();
    const UUID sessionID = *model->createSession();
    CompanionSurfaceViewModel surface(*model);
    surface.setSessionID(toQString(sessionID));
    surface.setHasCompanionState(true);
    surface.setGreetingSourceID("companion-greeting-1");
    // The view gets a bare pointer to surface. Locals are destroyed in reverse order, so declaring
    // the view last means it goes away while surface still exists.
    viewtest::ShownView view(QByteArray(surfaceQml), {{QStringLiteral("surface"), QVariant::fromValue(&surface)}},
                             QSize(420, 460));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_TRUE(view.item("companion-welcome-greeting")->property("text").toString().startsWith("Hello,"));
    // With no draft the input bar offers voice recording and no send button. The draft set at the
    // end of the test brings the send button in.
    EXPECT_TRUE(view.isShown("companion-record-voice"));
    EXPECT_FALSE(view.isShown("send-message"));
    EXPECT_TRUE(view.isShown("companion-message-status"));

    // The spy has to exist before the click, since it counts just the signals emitted after it was
    // attached.
    QSignalSpy hides(&surface, &CompanionSurfaceViewModel::hideResponsesRequested);
    view.click("companion-hide-reply");
    EXPECT_EQ(hides.count(), 1);
    // The bubble stays until the host turns the responses off.
    EXPECT_TRUE(view.isShown("companion-speech-bubble"));

    // This is a copy, so the new turns reach the model when setSessions hands it back. It keeps
    // its ID, which is how the surface still finds it under the session ID set earlier.
    PLOVENSession session = *model->session(sessionID);
    session.turns = {turnOf(PLOVENTurnRole::user, "What should I pack?"),
                     turnOf(PLOVENTurnRole::assistant, "Light layers and good shoes.")};
    std::vector<PLOVENSession> sessions{session};
    model->setSessions(sessions);
    view.settle();
    // findItem asks for more than isShown: the greeting must be gone from the tree, not just
    // hidden behind the reply.
    EXPECT_FALSE(view.findItem("companion-welcome-greeting"));
    EXPECT_EQ(view.item("companion-reply-text")->property("text").toString(), "Light layers and good shoes.");
    EXPECT_TRUE(view.item("companion-copy-reply")->isEnabled());
    // A copy puts the answer on the clipboard and marks the button until 1.4 s have passed.
    view.click("companion-copy-reply");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Light layers and good shoes.");
    EXPECT_EQ(surface.copyIcon(), "checkmark");
    // The expected text uses the typographic apostrophe U+2019, so a help text with a plain one
    // would not match.
    EXPECT_EQ(surface.copyHelp(), QString::fromUtf8("Copied PLOVEN\u2019s reply"));
    EXPECT_TRUE(eventLoopTesting::spinUntil([&surface] { return surface.copyIcon() == "doc-on-doc"; }));

    surface.setWindowDraft("Thanks!");
    view.settle();
    EXPECT_TRUE(view.isShown("send-message"));
    view.snapshot(QStringLiteral("companion-surface"));
}

// Starts with a session without turns, where the section stays hidden, then adds turns and expands
// it.
TEST(CompanionSurfaceViewTests, ModelDetailsListEachRevisionWithItsLinksWhenExpanded) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeScriptedModel();
    const UUID sessionID = *model->createSession();
    SessionModelDetailsViewModel details(*model);
    details.setSessionID(toQString(sessionID));
    viewtest::ShownView view(QByteArray(R"(
        import QtQuick
        import PLOVEN.Faldimere.Theme
        import PLOVEN.Faldimere.SessionView
        Item {
            id: root
            required property SessionModelDetailsViewModel details
            PLOVENThemeEnvironment { id: environment }
            SessionModelDetails { width: parent.width; environment: environment; details: root.details }
        })"),
                             {{QStringLiteral("details"), QVariant::fromValue(&details)}}, QSize(600, 400));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_FALSE(view.isShown("session-model-details"));

    PLOVENSession session = *model->session(sessionID);
    // Three turns with one model ID but two revisions: rev-a twice and rev-b once. The title must
    // therefore say 2, which rules out counting turns (3) or model IDs (1).
    session.turns = {turnOf(PLOVENTurnRole::user, "q"), turnOf(PLOVENTurnRole::assistant, "a"),
                     turnOf(PLOVENTurnRole::assistant, "b", "CM-TINY-1B-4B", "rev-b")};
    model->setSessions({session});
    view.settle();
    // Stops the test if the section is missing, because the toggle clicked below belongs to it.
    ASSERT_TRUE(view.isShown("session-model-details"));
    EXPECT_EQ(details.title(), "Models used in this Session (2)");
    // A row's identifier joins model ID and revision, so two revisions of one model stay separate
    // rows. Collapsed, the row is not shown; the click on the toggle reveals it.
    EXPECT_FALSE(view.isShown("session-model-CM-TINY-1B-4B-rev-b"));
    view.click("session-model-details-toggle");
    EXPECT_TRUE(view.isShown("session-model-CM-TINY-1B-4B-rev-b"));
    // The fixture's catalogue pins another revision: no metadata, so no links.
    EXPECT_FALSE(view.findItem("session-model-page-CM-TINY-1B-4B"));
    // No link is on screen to click, so the addresses go straight to the view model. It must
    // refuse both plain http and a script scheme by returning false.
    EXPECT_FALSE(details.openLink("http://example.com/"));
    EXPECT_FALSE(details.openLink("javascript:alert(1)"));
}

// Feeds three replies of growing length through one view: the first must land between 52 and 280,
// the second must be taller, and the third must stop at exactly 280.
TEST(CompanionSurfaceViewTests, TheFeedbackAreaGrowsWithTheReplyUpTo280PointsThenScrolls) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeScriptedModel();
    const UUID sessionID = *model->createSession();
    CompanionSurfaceViewModel surface(*model);
    surface.setSessionID(toQString(sessionID));
    surface.setHasCompanionState(true);
    // The window is 700 high, well over the 280 limit, so it is the limit and not the window that
    // stops the growth.
    viewtest::ShownView view(QByteArray(surfaceQml), {{QStringLiteral("surface"), QVariant::fromValue(&surface)}},
                             QSize(420, 700));
    ASSERT_NE(view.root(), nullptr);
    // Replaces the session's turns instead of appending, so each reply is measured alone, and
    // looks the item up again once the view has settled.
    const auto showReply = [&](const std::string& text) {
        PLOVENSession session = *model->session(sessionID);
        session.turns = {turnOf(PLOVENTurnRole::user, "Tell me more."), turnOf(PLOVENTurnRole::assistant, text)};
        std::vector<PLOVENSession> sessions{session};
        model->setSessions(sessions);
        view.settle();
        return view.item("companion-feedback");
    };
    std::string paragraph;
    // Six sentences of 42 characters give 252, enough to wrap over several lines at a window width
    // of 420.
    for (int sentence = 0; sentence < 6; ++sentence) paragraph += "Pack light layers and good walking shoes. ";

    // The height is stored as a number at once, because the next reply may resize the same item.
    const double shortHeight = showReply("Yes.")->height();
    EXPECT_GE(shortHeight, 52);
    EXPECT_LT(shortHeight, 280);
    const double longerHeight = showReply(paragraph)->height();
    EXPECT_GT(longerHeight, shortHeight);
    // The item and the view model must agree on the height exactly, so the layout follows the
    // computed value.
    EXPECT_DOUBLE_EQ(longerHeight, surface.bubbleContentHeight());

    std::string essay;
    // Eight paragraphs with their blank lines make 8 * 254 = 2032 characters, which overflows the
    // limit.
    for (int repeat = 0; repeat < 8; ++repeat) essay += paragraph + "\n\n";
    QQuickItem* feedback = showReply(essay);
    EXPECT_DOUBLE_EQ(feedback->height(), 280);
    // The rest scrolls, and the end of the reply is what shows.
    auto* flickable = feedback->property("contentItem").value<QQuickItem*>();
    // The cast gives null when contentItem is absent or not an item, and the checks below
    // dereference it.
    ASSERT_NE(flickable, nullptr);
    EXPECT_GT(flickable->property("contentHeight").toDouble(), 280);
    // At the end, the offset equals the content height less the visible height. Content 900 high
    // in a 280 high area would put contentY at 620.
    const auto showsTheEnd = [flickable] {
        return flickable->property("contentY").toDouble() ==
               flickable->property("contentHeight").toDouble() - flickable->height();
    };
    // The scroll may follow the layout a little later, so the condition is polled. A failure
    // prints the offset it got stuck at.
    EXPECT_TRUE(eventLoopTesting::spinUntil(showsTheEnd)) << flickable->property("contentY").toDouble();
    view.snapshot(QStringLiteral("companion-surface-long-reply"));
}

}  // namespace ploven::companionSurfaceViewTests
