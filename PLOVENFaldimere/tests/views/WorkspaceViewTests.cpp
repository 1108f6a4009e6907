// The primary workspace window's content as the user meets it: the welcome screen, creating a session,
// the sidebar's sessions and toggle, and the alerts that clear their message however they close.
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Shell/RedactedDiagnosticsExportModel.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace ploven::workspaceViewTests {

using viewtest::ShownView;
using namespace ploven::workspaceTesting;

namespace {

// Each call draws a new random id, so two sessions with the same title stay distinct. `createdAt`
// is the same for all of them, which leaves `updatedAt`, in seconds since the reference date, as
// the only time that can order them.
PLOVENSession session(std::string title, double updatedAt) {
    PLOVENSession made;
    made.id = UUID::random();
    made.title = std::move(title);
    made.createdAt = Date::fromSecondsSinceReferenceDate(1);
    made.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    return made;
}

}  // namespace

// Everything the window needs, wired together once per test. Members are built in declaration
// order and destroyed in reverse, and the later ones refer to the earlier ones: the model is made
// by `fixture_` with `runtime_`, and both view models refer to `*model_` and `state_`. Moving a
// declaration can therefore make a member use another that is not yet built.
class WorkspaceViewTests : public ::testing::Test {
protected:
    WorkspaceViewTests()
        : model_(fixture_.makeLoadedModel(nullptr, {.runtimeClient = runtime_})),
          coordinator_(std::make_shared<UserDefaults>(Locations::configRoot() / "view.conf")),
          viewModel_(*model_, state_),
          sidebarViewModel_(*model_, state_) {}

    // The window receives pointers to the fixture's members, so it must be gone before the fixture
    // is; each test keeps it in a local, which ends with the test body. Tests call this themselves
    // instead of relying on a SetUp, so that they can fill the model first or choose another size.
    std::unique_ptr<ShownView> show(QSize size = {1240, 780}) {
        auto view = std::make_unique<ShownView>(
            QStringLiteral("PLOVEN.Faldimere.Shell"), QStringLiteral("WorkspaceWindow"),
            QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                        {"viewModel", QVariant::fromValue(&viewModel_)},
                        {"sidebarViewModel", QVariant::fromValue(&sidebarViewModel_)},
                        {"windowState", QVariant::fromValue(&state_)},
                        {"diagnosticsExport", QVariant::fromValue(&diagnosticsExport_)}},
            size);
        return view;
    }

    WorkspaceFixture fixture_;
    // Takes every request: a request the tests hold never reaches a service.
    std::shared_ptr<runtimeTesting::FakeRuntimeServing> runtime_ =
        std::make_shared<runtimeTesting::FakeRuntimeServing>();
    // Both view models keep working on the object this points to, so it is set once in the
    // constructor and not replaced.
    std::unique_ptr<WorkspaceModel> model_;
    PLOVENAppearanceCoordinator coordinator_;
    // One state shared by the window and both view models: a selection made in the sidebar is seen
    // by the detail side through it, and the tests read it to learn what was selected.
    WorkspaceWindowState state_{std::nullopt, false, nullptr};
    WorkspaceViewModel viewModel_;
    WorkspaceSidebarViewModel sidebarViewModel_;
    RedactedDiagnosticsExportModel diagnosticsExport_;
};

TEST_F(WorkspaceViewTests, AnEmptyStoreShowsTheWelcomeAndCreateSessionOpensTheNewSession) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_TRUE(view->isShown("workspace-welcome"));
    EXPECT_TRUE(view->isShown("finish-setup"));
    EXPECT_FALSE(view->isShown("session-workspace"));
    view->snapshot(QStringLiteral("workspace-welcome"));

    view->click(QStringLiteral("create-session"));
    // Fatal on purpose: `front()` on an empty list below would be undefined.
    ASSERT_EQ(model_->sessions().size(), 1u);
    // One click must both create the session and select it; the selection is what replaces the
    // welcome with the session's workspace.
    EXPECT_EQ(state_.selectedSessionID(), model_->sessions().front().id);
    EXPECT_TRUE(view->isShown("session-workspace"));
    EXPECT_FALSE(view->isShown("workspace-welcome"));
}

TEST_F(WorkspaceViewTests, TheSidebarListsSessionsSelectsOnClickAndHidesWithItsToggle) {
    const auto older = session("Trip notes", 10);
    const auto newer = session("Budget review", 20);
    // The sessions are in place before the window is shown, because the selection checked below is
    // made as the view appears. The older one (10) is passed first and the newer one (20) second,
    // so simply taking the first as passed would select the wrong session.
    model_->setSessions({older, newer});
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(state_.selectedSessionID(), newer.id) << "the view selects a session when it appears";

    // Rows are named after the session's id, not its position, so the click finds the right row
    // whatever the sort order. It goes to the row that is not selected, so the selection has to
    // change.
    view->click(QStringLiteral("session-row-") + QString::fromStdString(older.id.uuidString()));
    EXPECT_EQ(state_.selectedSessionID(), older.id);
    EXPECT_EQ(view->item(QStringLiteral("session-title"))->property("text").toString(), QStringLiteral("Trip notes"));
    view->snapshot(QStringLiteral("workspace-session"));

    // The pointer is kept across the clicks, so the toggle must remain the same item while the
    // sidebar is hidden. Its text names what the next click does, not the present state.
    QQuickItem* toggle = view->item(QStringLiteral("sessions-sidebar-toggle"));
    EXPECT_EQ(toggle->property("text").toString(), QStringLiteral("Hide Sessions Sidebar"));
    view->click(QStringLiteral("sessions-sidebar-toggle"));
    EXPECT_FALSE(view->isShown("workspace-sidebar"));
    EXPECT_EQ(toggle->property("text").toString(), QStringLiteral("Show Sessions Sidebar"));
    view->click(QStringLiteral("sessions-sidebar-toggle"));
    EXPECT_TRUE(view->isShown("workspace-sidebar"));
}

TEST_F(WorkspaceViewTests, AnAlertShowsTheModelsTextAndItsButtonClearsIt) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    model_->setErrorMessage("PLOVEN could not save this Session.");
    view->settle();
    // Looked up as a plain QObject, since a Qt Quick popup is not itself a QQuickItem; the message
    // and the button inside it are found as items.
    QObject* alert = view->root()->findChild<QObject*>(QStringLiteral("ploven-error-alert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->property("visible").toBool());
    EXPECT_EQ(view->item(QStringLiteral("ploven-error-alert-message"))->property("text").toString(),
              QStringLiteral("PLOVEN could not save this Session."));
    // This message was set without a kind and gets the general title; the two quit refusals below
    // pass a kind and get a different one.
    EXPECT_EQ(alert->property("title").toString(), "PLOVEN Error");
    view->snapshot(QStringLiteral("workspace-error-alert"));
    view->click(QStringLiteral("ploven-error-alert-button"));
    EXPECT_FALSE(model_->errorMessage());

    // A quit refused while a reply is written: a plain title, and where to stop the reply.
    const auto session = model_->createSession();
    ASSERT_TRUE(session);
    model_->renameSession(*session, "Trip plan");
    // Keeps a reply in progress for this session until `release()`. The alert names the session
    // being written to, which is why it was first renamed to a title that the expected text can
    // quote.
    workspaceTesting::HeldRequest request(*model_, *runtime_, *session, "CM-TINY-1B-4B");
    model_->setErrorMessage(std::string(WorkspaceModel::terminationRefusedMessage),
                            WorkspaceErrorKind::quitRefusedForActiveWork);
    view->settle();
    EXPECT_EQ(alert->property("title").toString(), "PLOVEN Cannot Quit Yet");
    EXPECT_EQ(view->item(QStringLiteral("ploven-error-alert-message"))->property("text").toString(),
              QString::fromUtf8("Stop active work or wait for model operations to finish, then quit again. A reply is still "
                                "being written in \u201cTrip plan\u201d: choose Stop under its message box to end it."));
    view->snapshot(QStringLiteral("workspace-quit-refused-alert"));
    view->click(QStringLiteral("ploven-error-alert-button"));
    // With the reply ended, the maintenance refusal that follows must show exactly its own
    // constant, with no sentence about a session added.
    request.release();
    model_->setErrorMessage(std::string(WorkspaceModel::maintenanceTerminationRefusedMessage),
                            WorkspaceErrorKind::quitRefusedForMaintenance);
    view->settle();
    EXPECT_EQ(alert->property("title").toString(), "PLOVEN Cannot Quit Yet");
    EXPECT_EQ(view->item(QStringLiteral("ploven-error-alert-message"))->property("text").toString().toStdString(),
              WorkspaceModel::maintenanceTerminationRefusedMessage);
    view->click(QStringLiteral("ploven-error-alert-button"));

    model_->setFallbackNoticeMessage("Using the protected fallback.");
    view->settle();
    QObject* notice = view->root()->findChild<QObject*>(QStringLiteral("fallback-notice-alert"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->property("visible").toBool());
    // Closes the popup by its QML method, without a click on the button, so the message must be
    // cleared by the closing itself.
    QMetaObject::invokeMethod(notice, "close");
    view->settle();
    EXPECT_FALSE(model_->fallbackNoticeMessage()) << "dismissed without its button, the message goes too";
}

TEST_F(WorkspaceViewTests, TheWelcomeFitsTheMinimumWindowSize) {
    const auto view = show({900, 600});
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* welcome = view->item(QStringLiteral("workspace-welcome"));
    QQuickItem* detail = view->item(QStringLiteral("workspace-detail"));
    // Puts the welcome's rectangle in the detail area's coordinates, so that its edges can be
    // compared with 0 and the area's width. In an area 600 wide, a centred welcome of 560 spans 20
    // to 580 and passes, while one of 640 spans -20 to 620 and fails on both sides.
    const QRectF inDetail = welcome->mapRectToItem(detail, welcome->boundingRect());
    EXPECT_GE(inDetail.left(), 0);
    EXPECT_LE(inDetail.right(), detail->width());
    view->snapshot(QStringLiteral("workspace-minimum"));
}

}  // namespace ploven::workspaceViewTests
