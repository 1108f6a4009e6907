// The inspector panel in a window at the least and the greatest width the session view gives it:
// nothing runs past its edge, its sections open and close from their headers, its stored attachments
// verify from their button and the close control hides it.
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Inspector/SessionInspectorViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::sessionInspectorViewTests {
namespace {

using namespace workspaceTesting;
using eventLoopTesting::spinUntil;
using viewtest::ShownView;

// The root declares `inspector` as required, so the property map built in show() has to carry a
// key of exactly that name. The panel is wrapped in a Component and reads the property through the
// root's id.
constexpr const char* themedPanel = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.Inspector
    PLOVENThemedRoot {
        id: root
        required property SessionInspectorViewModel inspector
        content: Component {
            SessionInspectorPanel { inspector: root.inspector }
        }
    })";

// A session view with the panel handed down to its pane, as a window's session pane hands it.
constexpr const char* themedSessionViewWithPanel = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.SessionView
    import PLOVEN.Faldimere.Inspector
    PLOVENThemedRoot {
        id: root
        required property SessionWorkspaceViewModel sessionViewModel
        content: Component {
            SessionWorkspaceView {
                id: sessionView
                viewModel: root.sessionViewModel
                inspector: Component {
                    SessionInspectorPanel {
                        environment: sessionView.environment
                        inspector: root.sessionViewModel.inspector
                    }
                }
            }
        }
    })";

// Every visible item below `item` whose right edge lies past `limit` in scene coordinates.
void overflowing(QQuickItem* item, double limit, QStringList& found) {
    // Leaving here skips the whole subtree: a child inside a hidden or zero-width item is not
    // measured.
    if (!item->isVisible() || item->width() <= 0) return;
    // A scroll view clips what lies below its fold, never beside it.
    const double right = item->mapToScene(QPointF(item->width(), 0)).x();
    // Half a unit of rounding is allowed. With a limit of 260 a right edge at 260.5 passes and one
    // at 260.6 is reported, by class and object name, so that the failure message tells which item
    // it was.
    if (right > limit + 0.5) found.append(QString::fromLatin1(item->metaObject()->className()) + " " + item->objectName());
    // The walk goes on below an item already reported, so a single wide child can appear in the
    // list together with the ancestors it stretched.
    for (QQuickItem* child : item->childItems()) overflowing(child, limit, found);
}

}  // namespace

// One seeded session is shared by the model, the window state and both view models. The tests act
// through the view or the window state and then check the other side. Each test keeps its view in
// a local, so the view is gone before the fixture members it points to.
class SessionInspectorViewTests : public ::testing::Test {
protected:
    SessionInspectorViewTests() : coordinator_(std::make_shared<UserDefaults>(Locations::configRoot() / "inspector.conf")) {
        // This is the folder seed() writes the attachment files into, so the verify button has
        // those files to check.
        inspector_.setStorageRootOverride(root_.path());
        seed();
    }

    // A completed request with its budget, memory record and metrics, and two stored attachments.
    void seed() {
        // This works on a copy of the session list: nothing below reaches the model until
        // setSessions() at the end. The search result is dereferenced unchecked, which relies on
        // the model holding the session that w_ names.
        auto sessions = w_.model->sessions();
        auto& session = *std::ranges::find(sessions, w_.sessionID, &PLOVENSession::id);
        session.title = "A session title long enough to need more than one line in the narrowest inspector";
        // The long name strains the narrow layout and the short one is the plain case.
        for (const std::string name : {"notes-with-a-rather-long-file-name.md", "b.txt"}) {
            PLOVENAcceptedAttachment attachment;
            attachment.id = UUID::random();
            attachment.displayName = name;
            attachment.format = PLOVENAttachmentFormat::markdown;
            // Size, character count and digest all describe the text "hello" written below: five
            // bytes, five characters. Change that text and all three must change with it.
            attachment.byteCount = 5;
            attachment.extractedCharacterCount = 5;
            attachment.contentSHA256 = SHA256::hex(std::string("hello"));
            // The path is Sessions, session id, Attachments, attachment id, file name. The ids
            // here must be the ones stored in the session's record, or record and file no longer
            // belong together.
            root_.write(std::filesystem::path("Sessions") / w_.sessionID.uuidString() / "Attachments" / attachment.id.uuidString() / name,
                        "hello");
            session.attachments.push_back(attachment);
        }
        // Both turns carry this id, since the reply is copied from the user turn. It is what ties
        // the reply to the request snapshot, which only the user turn keeps.
        const UUID request = UUID::random();
        PLOVENTurn user;
        user.id = UUID::random();
        user.requestID = request;
        user.role = PLOVENTurnRole::user;
        user.text = "Summarise";
        user.modelID = "CM-A";
        user.modelRevision = catalogueTest::revisionA;
        user.createdAt = Date::now();
        user.requestSnapshot = PLOVENRequestSnapshot::directTextNoMemory(request, user.createdAt, "CM-A", catalogueTest::revisionA,
                                                                         std::string(400, 'x'), 64, std::nullopt);
        user.requestSnapshot->budget.exactPromptTokens = 812;
        // The figures agree with each other: 98304 bytes per token times 4096 tokens is the
        // 402653184 bytes reserved, and 4096 is 16 allocation steps of 256.
        LocalRequestMemoryCalculation memory;
        memory.availableBytesBeforeReservation = 6442450944;
        memory.reservedBytes = 402653184;
        memory.bytesPerTokenUpperBound = 98304;
        memory.allocationStepTokens = 256;
        // With no space to wrap at, this value is a hard case for the check that nothing runs past
        // the panel's edge.
        memory.evidenceID = "a-memory-evidence-identifier-without-any-spaces-in-it-at-all";
        user.requestSnapshot->budget.memoryCalculation = memory;
        PLOVENTurn reply = user;
        reply.id = UUID::random();
        reply.role = PLOVENTurnRole::assistant;
        // The copy brought the snapshot along, so it is dropped here. Text, model and creation
        // time stay as copied from the user turn.
        reply.requestSnapshot.reset();
        // The metrics are optional and have to be given a value before the arrow accesses below
        // may write into them.
        reply.generationMetrics = PLOVENGenerationMetrics{};
        reply.generationMetrics->generationStartedAt = user.createdAt;
        reply.generationMetrics->terminalAt = user.createdAt.addingSeconds(3);
        reply.generationMetrics->exactGeneratedTokens = 300;
        reply.generationMetrics->generationSeconds = 3.2;
        reply.completedAt = reply.generationMetrics->terminalAt;
        session.turns = {user, reply};
        replyID_ = reply.id;
        // The turns go into the model before the window selects one, so the selected id already
        // names a turn the model holds.
        w_.model->setSessions(std::move(sessions));
        window_.setInspectorVisible(true);
        window_.selectInspectorTurn(reply.id, w_.sessionID);
    }

    // The view receives plain pointers to fixture members and owns neither. The window is exactly
    // as wide as asked, which lets a test use the same width as the limit for overflow.
    std::unique_ptr<ShownView> show(int width) {
        return std::make_unique<ShownView>(QByteArray(themedPanel),
                                           QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                                                       {"inspector", QVariant::fromValue(&inspector_)}},
                                           QSize(width, 900));
    }

    // The whole session view with the panel in its pane.
    std::unique_ptr<ShownView> showSessionView() {
        // Set before the view is built, because the panel in the QML text takes its inspector from
        // the session view model's property.
        workspace_.sessionView()->setInspector(&inspector_);
        return std::make_unique<ShownView>(QByteArray(themedSessionViewWithPanel),
                                           QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                                                       {"sessionViewModel", QVariant::fromValue(workspace_.sessionView())}},
                                           QSize(1100, 800));
    }

    // Declaration order matters from here on: the window state takes its session id from w_, the
    // workspace refers to the model and the window state, and the inspector refers to those and to
    // the workspace's session view. The constructor body, and so seed(), runs once all of them
    // exist.
    const testing::TemporaryFolder root_{"SessionInspectorView"};
    SendingWorkspace w_;
    WorkspaceWindowState window_{w_.sessionID, false, nullptr};
    WorkspaceViewModel workspace_{*w_.model, window_, false};
    SessionInspectorViewModel inspector_{*w_.model, window_, *workspace_.sessionView()};
    PLOVENAppearanceCoordinator coordinator_;
    UUID replyID_;
};

TEST_F(SessionInspectorViewTests, AtTheLeastAndGreatestWidthNothingRunsPastThePanel) {
    for (const int width : {260, 460}) {
        SCOPED_TRACE(width);
        const auto view = show(width);
        ASSERT_NE(view->root(), nullptr);
        // Open every section, so that each content is laid out.
        for (int section = 0; section < 10; ++section) inspector_.setSectionExpanded(SessionInspectorViewModel::Section(section), true);
        view->settle();
        EXPECT_EQ(view->item("session-inspector")->property("text").toString(), "Inspector");
        EXPECT_EQ(view->item("session-inspector-subtitle")->property("text").toString(), "Session and selected request metadata");
        EXPECT_TRUE(view->item("session-inspector-section-performance-and-memory")->isVisible());
        EXPECT_TRUE(view->item("stored-attachments-inspector")->isVisible());
        // The note is hidden rather than absent here: the pointer is read without a null check, so
        // the item must exist even while a turn is inspected.
        EXPECT_EQ(view->findItem("session-inspector-empty")->isVisible(), false);
        QStringList outside;
        overflowing(view->item("session-inspector-panel"), width, outside);
        EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
        view->snapshot(QStringLiteral("inspector-%1").arg(width));
    }
}

TEST_F(SessionInspectorViewTests, ScrolledToTheEndTheLastSectionShowsWholeAboveTheFold) {
    const auto view = show(340);
    ASSERT_NE(view->root(), nullptr);
    // The numbers 0 to 9 are cast to sections, so a section with a value of 10 or more would stay
    // as it was and go untested here.
    for (int section = 0; section < 10; ++section)
        inspector_.setSectionExpanded(SessionInspectorViewModel::Section(section), true);
    view->settle();
    QQuickItem* scroll = view->item("session-inspector-scroll");
    auto* flickable = scroll->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    const double contentHeight = flickable->property("contentHeight").toDouble();
    // If everything fitted, the position set below would be zero or negative and the test would
    // show nothing about scrolling.
    ASSERT_GT(contentHeight, flickable->height()) << "the open sections are taller than the window";
    // The furthest position is the content's height less the visible height: content of 2000 in a
    // view of 900 ends at 1100.
    flickable->setProperty("contentY", contentHeight - flickable->height());
    view->settle();
    // The audit's button is the last control of the last section.
    const QRectF last = viewtest::sceneRect(view->item("audit-session-attachment-storage"));
    const QRectF fold = viewtest::sceneRect(scroll);
    // The button must clear the fold by at least 8: with the fold at 900 it has to end at 892 or
    // above.
    EXPECT_LE(last.bottom(), fold.bottom() - 8)
        << "the button ends at " << last.bottom() << ", the view at " << fold.bottom();
}

TEST_F(SessionInspectorViewTests, HeadersToggleTheirSectionsTheVerifyButtonChecksAndCloseHides) {
    const auto view = show(340);
    ASSERT_NE(view->root(), nullptr);
    view->settle();
    // The cards are built again with every change: each look finds them afresh.
    const auto body = [&] { return view->item("session-inspector-section-context-sent-body"); };
    EXPECT_TRUE(body()->isVisible()) << "applied again when the panel appeared";
    view->click("session-inspector-section-context-sent-header");
    EXPECT_FALSE(body()->isVisible());
    // Folding by the header also reaches the session view's own state, not just the card on
    // screen.
    EXPECT_FALSE(workspace_.sessionView()->state().isContextInspectorExpanded);

    // The section has to be opened first, as its verify button lies in the body that the header
    // unfolds.
    view->click("session-inspector-section-stored-attachments-header");
    view->click("verify-stored-session-attachments");
    const QString firstID = inspector_.storedAttachments().front().toMap().value("id").toString();
    // Verification ends some time after the click. The wait needs both the first file's status on
    // show and the button enabled again, and it looks the status up on each pass because the card
    // may have been rebuilt. The wording of the status is not checked.
    ASSERT_TRUE(spinUntil([&] {
        QQuickItem* status = view->findItem("stored-attachment-status-" + firstID);
        return status && status->isVisible() && inspector_.isVerifyEnabled();
    }));

    // Without an inspected turn the note stands in for the turn's sections.
    window_.selectInspectorTurn(UUID::random(), w_.sessionID);
    view->settle();
    EXPECT_TRUE(view->item("session-inspector-empty")->isVisible());
    // The random id matches no turn, and the request's card is then missing from the item tree,
    // not merely hidden.
    EXPECT_EQ(view->findItem("session-inspector-section-selected-request"), nullptr);
    EXPECT_EQ(view->item("session-inspector-subtitle")->property("text").toString(), "Session metadata");

    view->click("session-inspector-close");
    EXPECT_FALSE(window_.isInspectorVisible());
}

TEST_F(SessionInspectorViewTests, TheSessionViewShowsThePanelBesideItsTranscriptAndReappliesTheTurnWhenItReappears) {
    SessionWorkspaceViewModel& sessionView = *workspace_.sessionView();
    const auto view = showSessionView();
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* pane = view->item("session-inspector-pane");
    // The panel may turn up in its pane only after the event loop has run, so it is waited for
    // before it is used.
    ASSERT_TRUE(spinUntil([&] { return view->findItem("session-inspector-panel") != nullptr; }));
    QQuickItem* panel = view->item("session-inspector-panel");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_GE(pane->width(), 260);
    EXPECT_LE(pane->width(), 460);
    EXPECT_DOUBLE_EQ(panel->width(), pane->width());

    // Folded by hand, then the panel hidden and shown again: the request's sections open again.
    inspector_.setSectionExpanded(SessionInspectorViewModel::Section::ContextSent, false);
    view->click("session-inspector-close");
    EXPECT_FALSE(pane->isVisible());
    view->click("session-inspector-toggle");
    // The flag went false when the section was folded, so seeing it true again shows that the turn
    // was reapplied on reopening.
    ASSERT_TRUE(spinUntil([&] { return sessionView.state().isContextInspectorExpanded; }));
    EXPECT_EQ(window_.inspectorTurnID(w_.sessionID), replyID_) << "the toggle keeps the inspected turn";
}

TEST_F(SessionInspectorViewTests, OpensBesideATranscriptOfAnsweredAndStoppedTurnsFromTheHeaderAndFromAReply) {
    auto sessions = w_.model->sessions();
    auto& session = *std::ranges::find(sessions, w_.sessionID, &PLOVENSession::id);
    // A copy of the seeded reply, metrics included. Its fresh turn and request ids make it a
    // separate turn whose request has no user turn in the session.
    PLOVENTurn stopped = session.turns.back();
    stopped.id = UUID::random();
    stopped.requestID = UUID::random();
    stopped.state = PLOVENTurnState::cancelled;
    stopped.text = "Half an answer";
    session.turns.push_back(stopped);
    w_.model->setSessions(std::move(sessions));
    // Closed with no turn inspected yet: opening it inspects a turn, which rebuilds the panel's cards
    // while the pane is still hidden.
    window_.setInspectorVisible(false);
    // seed() selected the reply, so the selection has to be cleared for the toggle to start
    // without one.
    window_.selectInspectorTurn(std::nullopt, w_.sessionID);

    const auto view = showSessionView();
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* pane = view->item("session-inspector-pane");
    EXPECT_FALSE(pane->isVisible());

    const auto opensTheInspector = [&](const char* how) {
        SCOPED_TRACE(how);
        // A panel that exists may not have its width yet, so the wait also asks for the least
        // width. A failed ASSERT leaves only this lambda, and the test carries on after the call.
        ASSERT_TRUE(spinUntil([&] {
            view->settle();
            QQuickItem* panel = view->findItem("session-inspector-panel");
            return pane->isVisible() && panel && panel->isVisible() && panel->width() >= 260;
        }));
        EXPECT_TRUE(view->item("session-turn-" + toQString(stopped.id))->isVisible()) << "the transcript stays beside it";
        // Closing again returns the pane to hidden, the state the next way of opening must start
        // from.
        view->click("session-inspector-close");
        EXPECT_FALSE(pane->isVisible());
    };
    view->click("session-inspector-toggle");
    opensTheInspector("the header's Show Inspector");

    // Inspect Details on the other reply: a new inspected turn, again while the pane is hidden.
    const QString reply = toQString(replyID_);
    view->click("message-actions-" + reply);
    // The entry's object name ends in the action's enum value, so it is built from the enum rather
    // than written out.
    view->click(QStringLiteral("message-action-%1").arg(int(SessionWorkspaceViewModel::MessageAction::Inspect)));
    opensTheInspector("the reply's Inspect Details");
    // The pane is closed again by now, so this also shows that closing keeps the inspected turn.
    EXPECT_EQ(window_.inspectorTurnID(w_.sessionID), replyID_);
}

}  // namespace ploven::sessionInspectorViewTests
