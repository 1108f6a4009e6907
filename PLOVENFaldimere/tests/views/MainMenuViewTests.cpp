// The application's menu bar, commands and auxiliary windows over the real application object: enabled
// states from the key window with one and two windows, commands that reach the key window only, the
// consent guard on every command and global shortcut, and windows that are made once and raised again.
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopController.hpp"
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"
#include "PLOVENFaldimere/Export/PLOVENDiagnosticBundleValidator.hpp"
#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/FocusedTextField.hpp"
#include "PLOVENFaldimere/Shell/PLOVENMainMenuModel.hpp"
#include "PLOVENFaldimere/Shell/RedactedDiagnosticsExportModel.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowCommandRouter.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Announcements/AnnouncementCoordinatorTestSupport.hpp"
#include "PLOVENFaldimere/tests/DesktopSession/FakeHotKeyRegistrar.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace ploven::mainMenuViewTests {

using viewtest::centreOf;
using namespace ploven::workspaceTesting;
using hotKeyTesting::FakeRegistrar;
using viewtest::clickInWindow;
using viewtest::findInWindow;

namespace {

// Names the primary window for both uses in these tests: as the identifier the fake key window
// reports, and as the key under which stateOf finds that window's state in the command router.
const std::string primary = WorkspaceWindowCommandRouter::primaryWorkspaceIdentifier();

// What the menu model answers for one item, cut down to the two fields under test. Equality
// compares both, so an expectation of {true, {}} also demands that no title is supplied: an
// enabled item that answers with a title does not match it.
struct ItemState {
    bool enabled;
    QString title;
    friend bool operator==(const ItemState&, const ItemState&) = default;
    // GoogleTest prints a failed comparison through this operator, for example "disabled Pin
    // Session" against "enabled Unpin Session", instead of raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const ItemState& s) {
        return out << (s.enabled ? "enabled " : "disabled ") << s.title.toStdString();
    }
};

}  // namespace

// Runs the real application delegate with the outside world replaced: key window, hot keys, URL
// opening, announcement feed and termination are callbacks or fakes held here. A test may set
// configure_ or write configuration files first, then calls launch(), then steers commands by
// assigning keyWindow_. No window has to hold the real focus for a command to find its target;
// only the tests that send key events need an active one.
class MainMenuViewTests : public ::testing::Test {
protected:
    // Builds the delegate and starts it. With consent it returns only when the session store is
    // loaded and no start-up presentation is left, so a test can create sessions at once. Without
    // consent it returns straight after the start, with the agreement still pending.
    void launch(bool consent = true) {
        PLOVENApplicationDelegate::Dependencies dependencies;
        dependencies.model.configurationFolder = fixture_.configurationFolder();
        dependencies.defaults = defaults_;
        dependencies.legalFolder = platform::test::buildTreePath(PLOVEN_LEGAL_FOLDER);
        dependencies.announcementTransport = viewtest::offlineAnnouncementFeed();
        // A quit command must not end the test process, so it does nothing here unless configure_
        // puts a counter in its place.
        dependencies.terminateApplication = [] {};
        // Read afresh at each call, so assigning keyWindow_ between two commands is enough to
        // change their target. An empty value means that no window showing a session is the key
        // window.
        dependencies.keyWindowIdentifier = [this] { return keyWindow_; };
        // The caller of the factory owns the registrar; registrar_ only borrows it. It is null
        // until the delegate has asked for a registrar and must not be used once the delegate is
        // gone.
        dependencies.makeHotKeyRegistrar = [this] {
            auto fake = std::make_unique<FakeRegistrar>();
            registrar_ = fake.get();
            return fake;
        };
        // Collects the addresses the application wants to open, so that no browser starts and a
        // test can count and compare them.
        dependencies.openURL = [this](const QUrl& url) { opened_.push_back(url); };
        // Comes after every default above and before the delegate takes the dependencies, so
        // whatever a test sets here wins.
        if (configure_) configure_(dependencies);
        delegate_ = std::make_unique<PLOVENApplicationDelegate>(std::move(dependencies));
        // Must precede applicationDidFinishLaunching: a start that finds no recorded consent
        // presents the agreement and makes no workspace window.
        if (consent) delegate_->firstRunConsentCoordinator().recordAcceptance("test", "1");
        delegate_->applicationDidFinishLaunching();
        if (consent) {
            ASSERT_TRUE(eventLoopTesting::spinUntil([&] {
                return delegate_->model().isSessionStoreLoaded() && !delegate_->startupPresentationID();
            }));
        }
    }

    // Also called in the middle of a test that launches several times. The early return makes the
    // framework's own call afterwards harmless, and covers a test that never launched. The
    // delegate is told of the termination while it is still whole, then destroyed; events posted
    // meanwhile are delivered before the next launch.
    void TearDown() override {
        if (!delegate_) return;
        delegate_->applicationWillTerminate();
        delegate_.reset();
        QCoreApplication::processEvents();
    }

    // Asks the same validation the menu bar uses, at the moment of the call, so nothing has to be
    // refreshed after a change of key window or session. The raw value is read up to its
    // terminating null. A key missing from the answer turns into a disabled item or an empty
    // title.
    ItemState state(PLOVENMenuAction action) const {
        const QVariantMap s = delegate_->mainMenu().validate(QString::fromUtf8(rawValue(action).data()));
        return {s.value("enabled").toBool(), s.value("title").toString()};
    }
    // Goes through the menu model by the item's raw name and does not consult state() first, so a
    // test can also trigger an item that is disabled and check that nothing changes.
    void trigger(PLOVENMenuAction action) { delegate_->mainMenu().trigger(QString::fromUtf8(rawValue(action).data())); }

    // Two sessions: the primary window shows a plain one, a detached window an archived one.
    std::pair<UUID, UUID> twoWindows() {
        WorkspaceModel& model = delegate_->model();
        const UUID plain = *model.createSession();
        const UUID archived = *model.createSession();
        model.archive(archived);
        drain(model);
        // The selection and the detached window come after the archiving has been worked off, so
        // both windows start from settled sessions. The returned pair keeps this order: the
        // primary window's session first, the detached one's second.
        delegate_->primaryWindowState().setSelectedSessionID(plain);
        delegate_->showDetachedSession(archived);
        return {plain, archived};
    }

    // The primary window once it is on screen and active; nullptr (and a failure) otherwise.
    QQuickWindow* activeWorkspaceWindow() {
        // Activation is asynchronous, so the request is followed by a wait until the window is
        // both exposed and active. Key tests need this because Qt matches window shortcuts against
        // the focused window only. Callers assert on the returned pointer, which covers a missing
        // window as well as one that never became active.
        QQuickWindow* workspace = delegate_->workspaceWindow();
        if (!workspace) return nullptr;
        workspace->requestActivate();
        if (!eventLoopTesting::spinUntil([&] { return workspace->isExposed() && workspace->isActive(); })) {
            ADD_FAILURE() << "the workspace window never became active";
            return nullptr;
        }
        return workspace;
    }

    WorkspaceWindowState& stateOf(const std::string& identifier) {
        // The lookup throws for an identifier that has no registered window, so a wrong or already
        // closed window fails the test instead of yielding an empty state. The reference is good
        // only while that window stays registered.
        return *delegate_->commandRouter().statesByWindowIdentifier().at(identifier);
    }

    // Declared first and therefore destroyed last: the configuration folder is there for as long
    // as the delegate may read it.
    WorkspaceFixture fixture_;
    // One defaults object serves every launch within a test, so a later launch starts from what an
    // earlier one stored.
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(Locations::configRoot() / "defaults.conf");
    // Changes the delegate's dependencies before launch.
    std::function<void(PLOVENApplicationDelegate::Dependencies&)> configure_;
    // Reset in TearDown rather than left to the destructor, because its callbacks capture this
    // fixture and use members declared below, which would be destroyed before it.
    std::unique_ptr<PLOVENApplicationDelegate> delegate_;
    FakeRegistrar* registrar_ = nullptr;
    std::optional<std::string> keyWindow_;
    std::vector<QUrl> opened_;
};

// Checks one table of expectations three times over: for the primary window alone, for both
// windows side by side, and for a key window without a session.
TEST_F(MainMenuViewTests, ItemsFollowTheKeyWindowWithOneAndWithTwoWindows) {
    launch();
    using A = PLOVENMenuAction;
    const UUID plain = *delegate_->model().createSession();
    drain(delegate_->model());
    delegate_->primaryWindowState().setSelectedSessionID(plain);

    // One menu item with its expected answer for each kind of key window. The loops below choose
    // the column, the last one directly and the two-window pass through a pointer to member.
    struct Row {
        A action;
        ItemState primaryWindow;
        ItemState detachedWindow;
        ItemState settingsWindow;
    };
    // The archived session in the detached column explains its entries: it can be exported,
    // detached and restored, but neither pinned nor given attachments. In the settings column the
    // toggles fall back to "Pin Session" and "Archive Session". Rows with an empty title expect
    // the validation to supply none.
    const Row rows[] = {
        {A::detachSelectedSession, {true, {}}, {true, {}}, {false, {}}},
        {A::attachFilesToSelectedSession, {true, {}}, {false, {}}, {false, {}}},
        {A::togglePinnedSelectedSession, {true, "Unpin Session"}, {false, "Pin Session"}, {false, "Pin Session"}},
        {A::toggleArchivedSelectedSession, {true, "Archive Session"}, {true, "Restore Session"}, {false, "Archive Session"}},
        {A::exportSelectedSession, {true, {}}, {true, {}}, {false, {}}},
        {A::createSession, {true, {}}, {true, {}}, {true, {}}},
        {A::showAnnouncements, {true, "News & Announcements\u2026"}, {true, "News & Announcements\u2026"},
         {true, "News & Announcements\u2026"}},
        {A::toggleSessionWindowFromViewMenu, {true, {}}, {true, {}}, {true, {}}},
        // The build's feature policy leaves the companion off.
        {A::toggleCompanionFromViewMenu, {false, {}}, {false, {}}, {false, {}}},
    };
    // One window, on a pinned session.
    delegate_->model().togglePin(plain);
    keyWindow_ = primary;
    for (const auto& row : rows) EXPECT_EQ(state(row.action), row.primaryWindow) << rawValue(row.action);

    // Two windows: the detached one shows an archived session (archiving unpins it).
    const UUID archived = *delegate_->model().createSession();
    // Pinned before it is archived on purpose. The detached column expects "Pin Session", which
    // shows that archiving removed the pin; a session that was never pinned would give the same
    // title and prove nothing.
    delegate_->model().togglePin(archived);
    delegate_->model().archive(archived);
    drain(delegate_->model());
    delegate_->showDetachedSession(archived);
    ASSERT_NE(delegate_->detachedWindow(archived), nullptr);
    // The primary column is checked a second time here, now with another window open, so that a
    // detached window cannot change what the primary window's items show.
    for (const auto& [key, column] : {std::pair{primary, &Row::primaryWindow},
                                      std::pair{WorkspaceWindowCommandRouter::detachedSessionIdentifier(archived), &Row::detachedWindow}}) {
        keyWindow_ = key;
        for (const auto& row : rows) EXPECT_EQ(state(row.action), row.*column) << key << " " << rawValue(row.action);
    }
    // A window that shows no session (the settings window) disables every session item.
    delegate_->openSettings("general");
    // The settings window is not among the windows that show a session, so the key window callback
    // reports none while it is in front.
    keyWindow_ = std::nullopt;
    for (const auto& row : rows) EXPECT_EQ(state(row.action), row.settingsWindow) << rawValue(row.action);
}

// Sends the same commands with first the detached and then the primary window as key window, and
// after each checks both sessions or both window states, so a command that reached the wrong
// window or both shows up.
TEST_F(MainMenuViewTests, EachCommandReachesTheKeyWindowOnly) {
    launch();
    using A = PLOVENMenuAction;
    const auto [plain, archived] = twoWindows();
    const std::string detached = WorkspaceWindowCommandRouter::detachedSessionIdentifier(archived);
    // The spies are in place before the first command, so their counts cover the whole test: one
    // export from the detached window and, up to the last line, none from the primary one.
    QSignalSpy primaryExports(&stateOf(primary), &WorkspaceWindowState::sessionExportRequested);
    QSignalSpy detachedExports(&stateOf(detached), &WorkspaceWindowState::sessionExportRequested);

    keyWindow_ = detached;
    // The detached session starts out archived, so this toggle restores it. That also prepares the
    // pin and the attachments further down, which an archived session does not allow.
    trigger(A::toggleArchivedSelectedSession);
    trigger(A::exportSelectedSession);
    EXPECT_FALSE(delegate_->model().session(archived)->isArchived);
    EXPECT_FALSE(delegate_->model().session(plain)->isArchived);
    EXPECT_EQ(detachedExports.count(), 1);
    EXPECT_EQ(primaryExports.count(), 0);

    // Restored, the detached window's session can be pinned and take attachments.
    trigger(A::togglePinnedSelectedSession);
    trigger(A::attachFilesToSelectedSession);
    EXPECT_TRUE(delegate_->model().session(archived)->isPinned);
    EXPECT_FALSE(delegate_->model().session(plain)->isPinned);
    // The importer flag belongs to the window's state and not to the session, hence the check on
    // both windows.
    EXPECT_TRUE(stateOf(detached).showsAttachmentImporter());
    EXPECT_FALSE(stateOf(primary).showsAttachmentImporter());

    keyWindow_ = primary;
    // The archived session keeps the pin it got above: the toggle for the primary window adds one
    // to the plain session and takes none away from the other.
    trigger(A::togglePinnedSelectedSession);
    EXPECT_TRUE(delegate_->model().session(plain)->isPinned);
    EXPECT_TRUE(delegate_->model().session(archived)->isPinned);
    // Detaching acts on the session of the key window, so the plain session gets a window of its
    // own.
    trigger(A::detachSelectedSession);
    ASSERT_NE(delegate_->detachedWindow(plain), nullptr);

    // Without a key window showing a session, nothing happens.
    keyWindow_ = std::nullopt;
    // With no key window there is no session to fall back on. The plain session, still selected in
    // the primary window, must not be archived in its place.
    trigger(A::toggleArchivedSelectedSession);
    EXPECT_FALSE(delegate_->model().session(plain)->isArchived);
    EXPECT_EQ(primaryExports.count(), 0);
}

// Drives the shortcuts through real key events on the workspace window, not through trigger(), so
// that the bar, its shortcuts and their enabled states are tested together.
TEST_F(MainMenuViewTests, TheMenuKeysRunTheirCommandsWhenTheyAreEnabled) {
    launch();
    QQuickWindow* workspace = activeWorkspaceWindow();
    ASSERT_NE(workspace, nullptr);
    // Checked up front so that a missing menu bar is reported as such and not as a key that did
    // nothing.
    ASSERT_NE(findInWindow(workspace, "main-menu-bar"), nullptr);
    keyWindow_ = primary;
    // Without a session "Attach Files…" is disabled: its key does nothing.
    QTest::keyClick(workspace, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(stateOf(primary).showsAttachmentImporter());
    // Creating a session also selects it in the primary window. That selection is what enables
    // "Attach Files…", so the same key that did nothing before opens the importer afterwards.
    QTest::keyClick(workspace, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return delegate_->model().sessions().size() == 1; }));
    EXPECT_EQ(delegate_->primaryWindowState().selectedSessionID(), delegate_->model().sessions().front().id);
    QTest::keyClick(workspace, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(stateOf(primary).showsAttachmentImporter());
    // The file dialog it opened takes the window's keys until Escape dismisses it.
    QTest::keyClick(workspace, Qt::Key_Escape);
    // The importer has to be gone before the next key is sent, or the dialog would take Ctrl+Comma
    // and the settings would not open.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !stateOf(primary).showsAttachmentImporter(); }));
    QTest::keyClick(workspace, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_NE(delegate_->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate_->settingsWindow()->isVisible());
}

// Quit's key belongs to the application, as on a desktop whose menu bar is the application's own: it
// quits from the settings window, which has no menu bar, over an alert, which takes the window's own
// keys, and from the agreement before consent, as the agreement's own Quit button does.
TEST_F(MainMenuViewTests, QuitsFromEveryWindowAndOverAnAlert) {
    // Shared by all the cases and never reset; each case compares it with the value it found at
    // its own start.
    int terminations = 0;
    configure_ = [&](PLOVENApplicationDelegate::Dependencies& dependencies) {
        dependencies.terminateApplication = [&] { ++terminations; };
    };
    // Gives the window back only once it is exposed and active, and null for a missing or inactive
    // one, so the assertion in the loop reports either under the name of the case.
    const auto activated = [](QQuickWindow* window) -> QQuickWindow* {
        if (!window) return nullptr;
        window->requestActivate();
        return eventLoopTesting::spinUntil([&] { return window->isExposed() && window->isActive(); }) ? window : nullptr;
    };
    // The window is given as a function because it exists only after the launch made for its case.
    // Consent is the default; the agreement case alone turns it off.
    struct Case {
        const char* name;
        std::function<QQuickWindow*()> keyWindow;
        bool consent = true;
    };
    // The agreement first: consent, once recorded, holds for the launches after it.
    const Case cases[] = {
        {"the agreement before consent", [&] { return activated(delegate_->firstRunAgreementWindow()); }, false},
        {"the workspace window", [&] { return activeWorkspaceWindow(); }},
        {"the settings window",
         [&] {
             // Opened by the command itself, with no key window reported: showing the settings
             // does not depend on a session.
             trigger(PLOVENMenuAction::showSettings);
             return activated(delegate_->settingsWindow());
         }},
        {"an alert over the workspace window",
         [&]() -> QQuickWindow* {
             QQuickWindow* workspace = activeWorkspaceWindow();
             if (!workspace) return nullptr;
             // Set once the workspace is active, so the alert opens over a window that already
             // takes keys.
             delegate_->model().setErrorMessage("The configuration could not be read.");
             QQuickItem* view = findInWindow(workspace, "workspace-view");
             QObject* alert = view ? view->findChild<QObject*>("ploven-error-alert") : nullptr;
             // Waits for the alert to report itself opened, since a key sent earlier would reach
             // the bare workspace window and repeat the case before. A missing view or alert ends
             // in null and fails the case.
             const bool shown = alert && eventLoopTesting::spinUntil([&] { return alert->property("opened").toBool(); });
             return shown ? workspace : nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launch(c.consent);
        QQuickWindow* window = c.keyWindow();
        ASSERT_NE(window, nullptr);
        // Each case needs a termination of its own. One that starts with the counter at 2 passes
        // only when it reaches 3, so an earlier quit cannot count for it.
        const int before = terminations;
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return terminations > before; }));
        // The old delegate has to go first. The next launch constructs its delegate before the
        // assignment would destroy this one, so without this call two applications would exist at
        // once, and the old one would never be told that it terminates.
        TearDown();
    }
}

// The editing commands act on a focused text input or text edit, known by its type: an item that only
// has a text field's methods and properties is none, and no command applies to it.
TEST(MainMenuEditingViewTests, EditingCommandsTakeTextFieldsByTheirTypeAndActOnThem) {
    // The lookalike reports a selection and says it can paste, so a check by property names would
    // enable Copy and Paste for it. The text area is read-only to separate copying from the
    // commands that change text.
    viewtest::ShownView view(R"(
        import QtQuick
        import QtQuick.Controls
        Column {
            TextField { objectName: "field"; text: "hello" }
            TextArea { objectName: "notes"; readOnly: true; text: "read only" }
            Item {
                objectName: "lookalike"
                property string selectedText: "picked"
                property bool canPaste: true
                function selectAll() {}
                function paste() {}
            }
        })", {}, QSize(300, 200));
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* field = view.item(QStringLiteral("field"));
    QQuickItem* notes = view.item(QStringLiteral("notes"));
    QQuickItem* lookalike = view.item(QStringLiteral("lookalike"));
    // An empty handler is enough: the calls below hand the item straight to the menu model instead
    // of triggering a menu action.
    PLOVENMainMenuModel menu(PLOVENMainMenuModel::Handler{});
    // The item is passed in as the focused one, so the test needs neither an active window nor a
    // real focus.
    const auto enabled = [&](const char* action, QQuickItem* item) {
        return menu.isWindowActionEnabled(QString::fromUtf8(action), item, false);
    };

    EXPECT_FALSE(focusedTextField::state(lookalike));
    EXPECT_FALSE(focusedTextField::state(nullptr));
    for (const char* action : {"selectAll", "paste", "copy"}) EXPECT_FALSE(enabled(action, lookalike)) << action;
    // Closing is a command for the window and not for a text, so the type of the focused item does
    // not disable it.
    EXPECT_TRUE(enabled("performClose", lookalike));

    // Nothing selected: Select All applies, Cut and Copy do not.
    ASSERT_TRUE(focusedTextField::state(field));
    EXPECT_FALSE(focusedTextField::state(field)->isReadOnly);
    EXPECT_TRUE(enabled("selectAll", field));
    EXPECT_FALSE(enabled("cut", field));
    // Performed although it is disabled: with no selection the text must stay whole even when the
    // command arrives anyway.
    menu.performEditAction(QStringLiteral("cut"), field);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("hello"));
    menu.performEditAction(QStringLiteral("selectAll"), field);
    EXPECT_TRUE(focusedTextField::state(field)->hasSelection);
    EXPECT_TRUE(enabled("cut", field));
    // One cut is checked from three sides: the field is empty, the clipboard holds "hello", and
    // Undo has something to bring back.
    menu.performEditAction(QStringLiteral("cut"), field);
    EXPECT_EQ(field->property("text").toString(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    EXPECT_TRUE(enabled("undo", field));
    menu.performEditAction(QStringLiteral("undo"), field);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("hello"));
    // Selects again because Delete needs a selection, and the test does not count on Undo having
    // restored one.
    menu.performEditAction(QStringLiteral("selectAll"), field);
    menu.performEditAction(QStringLiteral("delete"), field);
    EXPECT_EQ(field->property("text").toString(), QString());

    // A read-only text area copies its selection but is neither cut nor changed.
    menu.performEditAction(QStringLiteral("selectAll"), notes);
    // Taken after Select All, so it describes the text area with its whole text selected. What
    // rules out Cut and Delete below is therefore the read-only flag, not a missing selection.
    const auto notesState = focusedTextField::state(notes);
    ASSERT_TRUE(notesState);
    EXPECT_TRUE(notesState->isReadOnly);
    EXPECT_TRUE(notesState->hasSelection);
    EXPECT_TRUE(enabled("copy", notes));
    EXPECT_FALSE(enabled("cut", notes));
    EXPECT_FALSE(enabled("delete", notes));
    // The model itself must refuse this; the disabled menu item is not the only barrier.
    menu.performEditAction(QStringLiteral("delete"), notes);
    EXPECT_EQ(notes->property("text").toString(), QStringLiteral("read only"));
    menu.performEditAction(QStringLiteral("copy"), notes);
    // The clipboard still held "hello" from the field's cut, so finding "read only" proves that
    // this copy took place.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("read only"));
}

// A title of the menu bar: the bar item whose menu carries that name.
QQuickItem* menuTitle(QQuickWindow* window, const QString& menuName) {
    // The menu bar must exist, as the result of the lookup is used unchecked. The search covers
    // all descendants. An item without a menu property yields a null pointer and is skipped, and
    // the class test also accepts types derived from Qt's menu bar item, such as a styled title
    // written in QML.
    for (QQuickItem* item : findInWindow(window, "main-menu-bar")->findChildren<QQuickItem*>()) {
        const auto* menu = item->property("menu").value<QObject*>();
        if (item->inherits("QQuickMenuBarItem") && menu && menu->objectName() == menuName) return item;
    }
    return nullptr;
}

// The pointer rests on File while Escape closes its menu, then moves to Edit and clicks it: Edit opens.
TEST_F(MainMenuViewTests, ATitleClickedRightAfterEscapeClosedAMenuOpensItsMenu) {
    launch();
    QQuickWindow* workspace = activeWorkspaceWindow();
    ASSERT_NE(workspace, nullptr);
    QQuickItem* file = menuTitle(workspace, "menu-file");
    QQuickItem* edit = menuTitle(workspace, "menu-edit");
    ASSERT_TRUE(file && edit);
    // Follows the title to its menu on each call. The title must own a menu, which menuTitle has
    // already made sure of.
    const auto isOpen = [](QQuickItem* title) { return title->property("menu").value<QObject*>()->property("opened").toBool(); };
    // Titles follow the pointer as on a desktop with hover effects, which the offscreen platform is not.
    for (QQuickItem* title : {file, edit}) title->setProperty("hoverEnabled", true);

    // The move comes before the click so that the title is hovered first, as under a real pointer.
    // The pointer then stays on File while Escape is sent, which is the situation under test.
    QTest::mouseMove(workspace, centreOf(file));
    QTest::mouseClick(workspace, Qt::LeftButton, Qt::NoModifier, centreOf(file));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return isOpen(file); }));
    QTest::keyClick(workspace, Qt::Key_Escape);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !isOpen(file); }));
    QTest::mouseMove(workspace, centreOf(edit));
    QTest::mouseClick(workspace, Qt::LeftButton, Qt::NoModifier, centreOf(edit));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return isOpen(edit); })) << "the click on Edit was swallowed";
    // Opening Edit must not bring File back: at most one of the two menus is open.
    EXPECT_FALSE(isOpen(file));

    // A click on the open menu's title closes it for good, and the next one opens it again.
    QTest::mouseClick(workspace, Qt::LeftButton, Qt::NoModifier, centreOf(edit));
    // A fixed wait, because staying closed is not an event one can wait for. Waiting until the
    // menu is closed would succeed at once and miss a menu that opens again a moment later.
    eventLoopTesting::spinFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(isOpen(edit));
    QTest::mouseClick(workspace, Qt::LeftButton, Qt::NoModifier, centreOf(edit));
    EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return isOpen(edit); }));
}

// The View menu shows the two desktop-wide hot keys in the keys column as the other menus show their
// shortcuts, and every title clear of the menu's edge and of the check mark's column.
TEST_F(MainMenuViewTests, TheViewMenuShowsItsHotKeysInTheKeysColumn) {
    launch();
    QQuickWindow* workspace = activeWorkspaceWindow();
    ASSERT_NE(workspace, nullptr);
    QQuickItem* view = menuTitle(workspace, "menu-view");
    ASSERT_NE(view, nullptr);
    QObject* menu = view->property("menu").value<QObject*>();
    // Opened by a direct call, since this test is about the layout of the entries and not about
    // the pointer.
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return menu->property("opened").toBool(); }));
    // Object name, visible title and text of the keys column. The companion's entry keeps its
    // title and keys even though the default feature policy disables it.
    const std::vector<std::tuple<const char*, const char*, const char*>> rows{
        {"menu-item-toggleCompanionFromViewMenu", "Show PLOVEN Companion", "Ctrl+Alt+C"},
        {"menu-item-toggleSessionWindowFromViewMenu", "Show Session Window", "Ctrl+Alt+S"},
        {"menu-item-toggleSidebar", "Toggle Sidebar", "F9"},
    };
    for (const auto& [name, title, keys] : rows) {
        QQuickItem* entry = findInWindow(workspace, QString::fromLatin1(name));
        ASSERT_NE(entry, nullptr) << name;
        QQuickItem* content = entry->property("contentItem").value<QQuickItem*>();
        // Guards the two index accesses below. The content is expected to hold the title first and
        // the keys second, so a further child would shift their meaning.
        ASSERT_EQ(content->childItems().size(), 2) << name;
        QQuickItem* label = content->childItems()[0];
        QQuickItem* keysLabel = content->childItems()[1];
        EXPECT_EQ(label->property("text").toString().toStdString(), title);
        EXPECT_EQ(keysLabel->property("text").toString().toStdString(), keys);
        // Positions are converted to the entry's own coordinates before they are compared, because
        // the labels lie inside the content item, which has an offset of its own.
        EXPECT_GE(label->mapToItem(entry, QPointF(0, 0)).x(), entry->property("leftPadding").toReal()) << name;
        QQuickItem* indicator = entry->property("indicator").value<QQuickItem*>();
        // The check mark's column matters only for an entry that can be checked. With an indicator
        // at 6 that is 16 wide, for instance, the title has to start at 22 or later.
        if (entry->property("checkable").toBool() && indicator) {
            EXPECT_GE(label->mapToItem(entry, QPointF(0, 0)).x(), indicator->x() + indicator->width()) << name << " under its check mark";
        }
        // Compares the right edge of the title with the left edge of the keys, so a long title
        // that runs into the keys column fails even though it starts in the right place.
        EXPECT_LE(label->mapToItem(entry, QPointF(label->width(), 0)).x(), keysLabel->mapToItem(entry, QPointF(0, 0)).x()) << name;
    }
    QMetaObject::invokeMethod(menu, "close");
}

// A menu that has opened once keeps its items through a garbage collection, and a theme change
// afterwards redraws them without a warning.
TEST_F(MainMenuViewTests, TheMenusKeepTheirItemsThroughAGarbageCollection) {
    launch();
    QQuickWindow* workspace = delegate_->workspaceWindow();
    ASSERT_NE(workspace, nullptr);
    QQuickItem* file = menuTitle(workspace, "menu-file");
    ASSERT_NE(file, nullptr);
    QObject* menu = file->property("menu").value<QObject*>();
    ASSERT_NE(menu, nullptr);
    // Taken before the first opening as the number to keep. The lower bound makes sure that the
    // later comparisons are not between two empty or nearly empty menus.
    const int items = menu->property("count").toInt();
    ASSERT_GT(items, 5);
    // One full opening and closing, so that the entries have been shown and released before the
    // collection. Any that only the script engine owned would then be free to be collected.
    QMetaObject::invokeMethod(menu, "open");
    QCoreApplication::processEvents();
    QMetaObject::invokeMethod(menu, "close");
    QCoreApplication::processEvents();
    qmlEngine(workspace)->collectGarbage();
    // Objects the collection gives up are deleted later, and processEvents alone leaves such
    // deletions pending when no event loop is running. Without this line the count would be read
    // before a lost item had gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(menu->property("count").toInt(), items);
    // The change of skin makes the entries evaluate their colours again, which would touch any
    // item that had been deleted in the meantime.
    delegate_->appearanceCoordinator().setInterfaceSkin(PLOVENInterfaceSkin::techDark);
    QCoreApplication::processEvents();
    EXPECT_EQ(menu->property("count").toInt(), items);
}

// Drafts are kept by window and session together. The test first switches sessions within one
// window, then opens one of them in a second window.
TEST_F(MainMenuViewTests, EachWindowsComposerFollowsThatWindowsSession) {
    launch();
    WorkspaceModel& model = delegate_->model();
    const UUID first = *model.createSession();
    const UUID second = *model.createSession();
    drain(model);
    QQuickWindow* workspace = delegate_->workspaceWindow();
    // Looks the composer up anew each time instead of keeping a pointer, because it may not exist
    // yet right after a window or a selection appears.
    const auto editorOf = [](QQuickWindow* window) { return findInWindow(window, "message-composer"); };
    const auto editorText = [&](QQuickWindow* window) { return editorOf(window)->property("text").toString(); };

    delegate_->primaryWindowState().setSelectedSessionID(first);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return editorOf(workspace) && editorOf(workspace)->isVisible(); }));
    // Writing the editor's text stands for typing. It must arrive in the window's state as the
    // draft of the session selected at that moment.
    editorOf(workspace)->setProperty("text", QStringLiteral("for the first"));
    EXPECT_EQ(delegate_->primaryWindowState().draft(first), "for the first");
    delegate_->primaryWindowState().setSelectedSessionID(second);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editorText(workspace).isEmpty()) << "the second session has no draft";
    delegate_->primaryWindowState().setSelectedSessionID(first);
    QCoreApplication::processEvents();
    EXPECT_EQ(editorText(workspace), QStringLiteral("for the first"));

    // A detached window composes for its own session in its own state.
    delegate_->showDetachedSession(second);
    QQuickWindow* detached = delegate_->detachedWindow(second);
    ASSERT_NE(detached, nullptr);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return editorOf(detached) != nullptr; }));
    editorOf(detached)->setProperty("text", QStringLiteral("for the second"));
    // The same session has two drafts here: "for the second" in the detached window's state and an
    // empty one in the primary window's. Text typed in one window must not appear in the other.
    EXPECT_EQ(stateOf(WorkspaceWindowCommandRouter::detachedSessionIdentifier(second)).draft(second), "for the second");
    EXPECT_EQ(delegate_->primaryWindowState().draft(second), "");
    EXPECT_EQ(editorText(workspace), QStringLiteral("for the first"));
}

// Tries commands and global shortcuts while consent is missing. Each may raise the agreement, but
// none may create another window or a session.
TEST_F(MainMenuViewTests, BeforeConsentCommandsAndGlobalShortcutsRaiseOnlyTheAgreement) {
    launch(false);
    ASSERT_NE(delegate_->firstRunAgreementWindow(), nullptr);
    // Hidden first, so that its being visible at the end can only come from the attempts below.
    delegate_->firstRunAgreementWindow()->hide();
    for (const auto action : {PLOVENMenuAction::showSettings, PLOVENMenuAction::showAboutInstalledModels,
                              PLOVENMenuAction::showEndUserLicenceAgreement, PLOVENMenuAction::createIndependentSessionWindow}) {
        // Calls the delegate directly instead of going through the menu model, so the guard being
        // tested is the delegate's own and not a disabled menu item.
        delegate_->performMenuAction(action);
    }
    // The registrar exists before consent as well, so the hot keys can arrive this early and need
    // the same guard.
    ASSERT_NE(registrar_, nullptr);
    registrar_->tap(CompanionShortcut::controlOptionC());
    registrar_->tap(CompanionShortcut::controlOptionZero());
    registrar_->press(0, true);
    registrar_->press(0, false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate_->firstRunAgreementWindow()->isVisible());
    // These windows are made on demand, so a null pointer means that no attempt got as far as
    // creating one, not merely that the window is hidden.
    EXPECT_EQ(delegate_->settingsWindow(), nullptr);
    EXPECT_EQ(delegate_->aboutInstalledModelsWindow(), nullptr);
    EXPECT_EQ(delegate_->legalDocumentWindow("eula"), nullptr);
    EXPECT_EQ(delegate_->workspaceWindow(), nullptr);
    EXPECT_TRUE(delegate_->model().sessions().empty());
}

// The counterpart of the test before consent: the same hot keys now reach their actions, and the
// feature policy alone decides about the companion.
TEST_F(MainMenuViewTests, TheGlobalShortcutsRunTheirActionsAfterConsent) {
    launch();
    ASSERT_NE(delegate_->workspaceWindow(), nullptr);
    // The session window has to be on screen first, because its shortcut is a toggle and would
    // otherwise show the window instead of hiding it.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return delegate_->workspaceWindow()->isExposed(); }));
    // Ctrl+Alt+S hides the visible session window; Ctrl+Alt+C toggles the companion, which this
    // build's feature policy refuses once the store is loaded: only the alert sounds.
    registrar_->press(0, true);
    registrar_->press(0, false);
    // Either outcome counts as hidden: a window that was released or one that is still there but
    // not visible.
    EXPECT_FALSE(delegate_->workspaceWindow() && delegate_->workspaceWindow()->isVisible());
    registrar_->tap(CompanionShortcut::controlOptionC());
    QCoreApplication::processEvents();
    // The refusal must leave no trace: the stored preference stays off, and no settings window
    // opens to explain it.
    EXPECT_FALSE(delegate_->companionState().preferences().enabled());
    EXPECT_EQ(delegate_->settingsWindow(), nullptr);
}

// With the companion feature on: the companion toggle shows the companion and miniaturises the session
// window, and hides it again; the companion's session-window control orders the window out but keeps
// it, and brings it back ending the companion; "New Session" with the panel key starts a conversation.
TEST_F(MainMenuViewTests, TheCompanionAndTheSessionWindowHandOverToEachOther) {
    using namespace ploven::catalogueTest;
    // The catalogue and the profile have to be in the folder before launch(), which builds the
    // model over it. The companion's record in the catalogue is what lifts the refusal seen in the
    // other tests.
    fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                   documentText(featureCatalogueOf({featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                                    featureRecord("session.companion")})
                                    .toJSON()));
    fixture_.writeProfile();
    launch();
    QQuickWindow* workspace = activeWorkspaceWindow();
    ASSERT_NE(workspace, nullptr);
    CompanionPreferences& companion = delegate_->companionState().preferences();
    CompanionDesktopController& controller = delegate_->companionDesktopController();
    EXPECT_TRUE(controller.isStarted()) << "started by the start-up";

    delegate_->toggleConfiguredCompanion();
    EXPECT_TRUE(companion.enabled());
    // The panel may not exist until the companion is first shown, so the condition tests the
    // pointer before the visibility.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return controller.panel() && controller.panel()->isVisible(); }));
    EXPECT_TRUE(workspace->windowStates() & Qt::WindowMinimized) << "the session window makes way";
    delegate_->toggleConfiguredCompanion();
    EXPECT_FALSE(companion.enabled());
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !controller.panel()->isVisible(); }));

    delegate_->toggleConfiguredCompanion();
    ASSERT_TRUE(companion.enabled());
    // First of three calls of the same control, each acting on the state it finds. Here the
    // companion is on and the window minimised, so the companion ends and the window is restored.
    // The second call hides the visible window, and the third shows it again.
    delegate_->toggleSessionWindowFromCompanion(std::nullopt);
    EXPECT_FALSE(companion.enabled()) << "the session window takes over";
    // The same pointer as before: the window is restored and not made anew, so the state it holds
    // survives the handover.
    ASSERT_EQ(delegate_->workspaceWindow(), workspace);
    EXPECT_TRUE(workspace->isVisible() && !(workspace->windowStates() & Qt::WindowMinimized));

    delegate_->toggleSessionWindowFromCompanion(std::nullopt);
    EXPECT_FALSE(workspace->isVisible());
    // The delegate still returns the hidden window and also records it as hidden by the companion.
    // The third call clears that record when it brings the window back.
    EXPECT_EQ(delegate_->workspaceWindow(), workspace) << "kept while the companion hides it";
    EXPECT_EQ(delegate_->workspaceWindowHiddenByCompanion(), workspace);
    delegate_->toggleSessionWindowFromCompanion(std::nullopt);
    EXPECT_EQ(delegate_->workspaceWindow(), workspace);
    EXPECT_TRUE(workspace->isVisible());
    EXPECT_EQ(delegate_->workspaceWindowHiddenByCompanion(), nullptr);

    // With the companion's panel as key window a new session goes to the companion: it becomes its
    // conversation, and a focus request is left for its composer.
    keyWindow_ = std::string(CompanionDesktopController::windowIdentifier);
    // Counted here so that the check is for exactly one more session, whatever was there before.
    const auto sessions = delegate_->model().sessions().size();
    delegate_->createSession();
    EXPECT_EQ(delegate_->model().sessions().size(), sessions + 1);
    EXPECT_TRUE(delegate_->companionState().conversationID());
    EXPECT_TRUE(delegate_->companionState().focusRequestID()) << "its composer is to take the focus";
}

// Follows one detached window through its whole life: opened twice, left without its session, then
// closed. At each stage the delegate, the command router and the restoration store must agree.
TEST_F(MainMenuViewTests, DetachedWindowsAreMadeOnceAndOutliveTheirSessionAsAPlaceholder) {
    launch();
    WorkspaceModel& model = delegate_->model();
    const UUID id = *model.createSession();
    drain(model);
    delegate_->showDetachedSession(id);
    QQuickWindow* window = delegate_->detachedWindow(id);
    ASSERT_NE(window, nullptr);
    delegate_->showDetachedSession(id);
    EXPECT_EQ(delegate_->detachedWindow(id), window);
    // The list holds the session once although its window was requested twice, so a restart would
    // not restore it twice.
    EXPECT_EQ(delegate_->restorationStore().load().detachedSessionIDs, std::vector<UUID>{id});
    // The window carries the same identifier that serves as its key in the command router; this
    // links a real window to its state.
    EXPECT_EQ(window->property(PLOVENApplicationDelegate::windowIdentifierProperty).toString().toStdString(),
              WorkspaceWindowCommandRouter::detachedSessionIdentifier(id));
    ASSERT_NE(findInWindow(window, "main-menu-bar"), nullptr);

    delegate_->showDetachedSession(UUID::random());
    // The primary window, the companion's panel and the detached window.
    EXPECT_EQ(delegate_->commandRouter().statesByWindowIdentifier().size(), 3u) << "no window for a session that is not there";

    // Deleting the session does not close the window. It shows a placeholder instead, and its
    // state keeps the deleted session's identifier, so the window remains known under the same
    // key.
    model.deleteSession(id);
    drain(model);
    QCoreApplication::processEvents();
    QQuickItem* placeholder = findInWindow(window, "session-unavailable");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(stateOf(WorkspaceWindowCommandRouter::detachedSessionIdentifier(id)).selectedSessionID(), id);

    // Closing removes all three records: the delegate's window, the router's state and the entry
    // for restoration. From here on the window is asked for through the delegate only, not through
    // the old pointer.
    window->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate_->detachedWindow(id), nullptr);
    EXPECT_FALSE(delegate_->commandRouter().statesByWindowIdentifier().count(WorkspaceWindowCommandRouter::detachedSessionIdentifier(id)));
    EXPECT_TRUE(delegate_->restorationStore().load().detachedSessionIDs.empty());
}

// Requests every auxiliary window at least twice and compares pointers or the number of visible
// windows, so a second copy shows up.
TEST_F(MainMenuViewTests, AuxiliaryWindowsAreMadeOnceAndRaisedOnTheNextRequest) {
    launch();
    delegate_->openSettings("info");
    QQuickWindow* settings = delegate_->settingsWindow();
    ASSERT_NE(settings, nullptr);
    // Reads the category through the window's view model at each call, since the same window is
    // given a new category by every request.
    const auto category = [&] { return settings->property("settings").value<SettingsViewModel*>()->selectedCategoryText(); };
    EXPECT_EQ(category(), "info");
    // Unlike a detached session window, the closed settings window is kept: the next request must
    // show the same object again with the new category.
    settings->close();
    delegate_->openSettings("backup");
    EXPECT_EQ(delegate_->settingsWindow(), settings);
    EXPECT_TRUE(settings->isVisible());
    // The requested name need not be the category shown: "backup" leads to "maintenance", and a
    // name nobody knows, such as "unknown", to "general".
    EXPECT_EQ(category(), "maintenance");
    delegate_->openSettings("unknown");
    EXPECT_EQ(category(), "general");

    // The first round creates the windows and the second must only raise them.
    for (int round = 0; round < 2; ++round) {
        delegate_->presentLegalPDF(PLOVENConsentPolicy::endUserLicenceAgreement());
        delegate_->showThirdPartyNotices();
        delegate_->showAboutInstalledModels();
        delegate_->presentAnnouncements();
        delegate_->openSetupAssistant();
    }
    const std::vector<QQuickWindow*> windows{delegate_->legalDocumentWindow("eula"), delegate_->legalDocumentWindow("third-party-notices"),
                                             delegate_->aboutInstalledModelsWindow(), delegate_->announcementsWindow(),
                                             delegate_->setupAssistantWindow()};
    int windowsOfTheApplication = 0;
    // Hidden top-level windows exist as well and are left out. A duplicate from the second round
    // would be visible and push the count above seven.
    for (QWindow* window : QGuiApplication::topLevelWindows()) windowsOfTheApplication += window->isVisible() ? 1 : 0;
    for (QQuickWindow* window : windows) {
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible()) << window->objectName().toStdString();
    }
    EXPECT_EQ(delegate_->legalDocumentWindow("eula")->title(), "PLOVEN End User Licence Agreement");
    EXPECT_EQ(delegate_->announcementsWindow()->title(), "News & Announcements");
    // The primary window, the settings and the five above, each once.
    EXPECT_EQ(windowsOfTheApplication, 7);
}

// Takes three announcements from the start-up check through the setup assistant and the pending
// view to the history, and watches the unread count in the Help item's title on the way.
TEST_F(MainMenuViewTests, TheStartupCheckOffersNewAnnouncementsAndTheHelpItemCountsTheUnread) {
    announcementCoordinatorTesting::CoordinatorFixture feed;
    // Queued before launch, because the start-up check sends its request by itself shortly after
    // the start and finds only what is already waiting.
    feed.transport->enqueue(announcementCoordinatorTesting::CoordinatorFixture::answer(
        feed.feed(1, {{.id = "a", .publishedAt = "2026-03-01T12:00:00Z"}, {.id = "b"}, {.id = "c", .publishedAt = "2026-02-01T10:00:00Z"}})));
    configure_ = [&](PLOVENApplicationDelegate::Dependencies& dependencies) {
        dependencies.announcementTransport = feed.transport;
        dependencies.announcementTrustedKeys = std::vector{feed.key.trustedKey(announcementCoordinatorTesting::keyID)};
        // A very short delay keeps the test quick; the check still runs from the timer and not
        // within launch().
        dependencies.announcementOptions.startupDelay = std::chrono::milliseconds(10);
    };
    launch();
    using A = PLOVENMenuAction;
    PLOVENAnnouncementCoordinator& coordinator = delegate_->announcementCoordinator();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return coordinator.lastOutcome().has_value(); }));
    // Exactly one request: neither the start nor the wait above may make the check run twice.
    EXPECT_EQ(feed.transport->requests().size(), 1u);
    EXPECT_EQ(state(A::showAnnouncements), (ItemState{true, "News & Announcements… (3)"}));

    // The setup assistant comes first; when the user leaves it, the window shows the three, one at a time.
    QQuickWindow* setup = delegate_->setupAssistantWindow();
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return setup->isExposed(); }));
    // The announcements have already arrived, as the count of 3 shows, yet their window must hold
    // back while the setup assistant is open.
    EXPECT_EQ(delegate_->announcementsWindow(), nullptr);
    emit delegate_->setupAssistant()->openPLOVEN(false);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return delegate_->announcementsWindow() && delegate_->announcementsWindow()->isVisible(); }));
    auto* announcements = delegate_->announcementsWindow()->property("announcements").value<PLOVENAnnouncementsViewModel*>();
    ASSERT_NE(announcements, nullptr);
    EXPECT_EQ(announcements->pendingPanel()->counter(), "1 of 3");
    EXPECT_TRUE(delegate_->higherPriorityFlowActive());
    // Being done at "1 of 3" settles all three at once: the window closes and the item's title
    // loses its "(3)" without the others having been paged through.
    announcements->pendingPanel()->done();
    QCoreApplication::processEvents();
    EXPECT_FALSE(delegate_->announcementsWindow()->isVisible());
    EXPECT_EQ(state(A::showAnnouncements), (ItemState{true, "News & Announcements…"}));

    // From the Help menu: the history, with the newest selected.
    trigger(A::showAnnouncements);
    // Fetched again and not reused, because the window may have been given another view model for
    // the history than for the pending announcements.
    announcements = delegate_->announcementsWindow()->property("announcements").value<PLOVENAnnouncementsViewModel*>();
    ASSERT_NE(announcements, nullptr);
    EXPECT_FALSE(announcements->showsPending());
    EXPECT_EQ(announcements->selection(), "a#1");
}

// Completes the assistant by emitting its signal and follows the invitation until the visit button
// ends it.
TEST_F(MainMenuViewTests, FinishingTheSetupAssistantOffersTheStayConnectedInvitationOnce) {
    launch();
    delegate_->openSetupAssistant();
    QQuickWindow* setup = delegate_->setupAssistantWindow();
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return setup->isExposed(); }));
    // What Finish Setup hands over on a first completion.
    emit delegate_->setupAssistant()->openPLOVEN(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(setup->isVisible());
    ASSERT_NE(delegate_->workspaceWindow(), nullptr);
    // Nothing was created beforehand, so a session in the list can only come from finishing the
    // assistant.
    EXPECT_FALSE(delegate_->model().sessions().empty()) << "a session is made when there is none";
    EXPECT_TRUE(delegate_->isStayConnectedInvitationActive());
    // A second invitation is not stacked over the first.
    EXPECT_FALSE(delegate_->presentStayConnectedInvitation());

    // Taken after the assistant has handed over, since the invitation appears inside this window.
    QQuickWindow* workspace = delegate_->workspaceWindow();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return findInWindow(workspace, "stay-connected-visit") != nullptr; }));
    // The click is tried again until the button can be hit. The exact count also fails the test if
    // a visit opened the address more than once.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return clickInWindow(workspace, "stay-connected-visit") && opened_.size() == 1; }));
    EXPECT_EQ(opened_.front(), PLOVENReleaseIdentity::websiteURL());
    EXPECT_FALSE(delegate_->isStayConnectedInvitationActive());
}

// Runs a successful and a failing export through the same alert, which must offer to reveal the
// folder only after the success.
TEST_F(MainMenuViewTests, ExportRedactedDiagnosticsWritesTheBundleInTheChosenFolderAndSaysWhere) {
    launch();
    std::vector<std::filesystem::path> revealed;
    // Replaces the file manager before the first export, so the test records the folder that would
    // be shown.
    delegate_->diagnosticsExport().setReveal([&](const std::filesystem::path& folder) { revealed.push_back(folder); });
    trigger(PLOVENMenuAction::exportRedactedDiagnostics);
    QQuickWindow* workspace = delegate_->workspaceWindow();
    ASSERT_NE(workspace, nullptr);
    EXPECT_TRUE(workspace->isVisible());
    auto* chooser = workspace->findChild<QObject*>(QStringLiteral("diagnostics-folder-dialog"));
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->property("visible").toBool());
    EXPECT_EQ(chooser->property("title").toString(), "Choose PLOVEN Diagnostic Folder");
    EXPECT_EQ(chooser->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));

    const testing::TemporaryFolder destination("diagnostics-destination");
    // The chooser shows the destination and chooses it, as it is shown.
    QMetaObject::invokeMethod(chooser, "show",
                              Q_ARG(QVariant, QUrl::fromLocalFile(QString::fromStdString(destination.path().string()))));
    ASSERT_TRUE(clickInWindow(workspace, "file-chooser-accept"));
    // Returns an empty text for an alert that is missing or hidden, so the same function serves to
    // wait for the alert to appear and for it to go away.
    const auto alertTitle = [&] {
        QQuickItem* title = findInWindow(workspace, "diagnostics-export-alert-title");
        return title && title->isVisible() ? title->property("text").toString() : QString();
    };
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !alertTitle().isEmpty(); }));
    EXPECT_EQ(alertTitle(), "Redacted Diagnostics Exported");
    const QString message = findInWindow(workspace, "diagnostics-export-alert-message")->property("text").toString();
    // Only the beginning is compared: the bundle gets a folder of its own below the destination,
    // and that name is not fixed here. The parent path check further down covers the same
    // relation.
    EXPECT_TRUE(message.startsWith("No Session content, prompts, attachments, credentials, absolute paths, or raw memory "
                                   "were included.\n\n" + QString::fromStdString(destination.path().string())))
        << message.toStdString();

    ASSERT_TRUE(clickInWindow(workspace, "diagnostics-export-reveal"));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed.front().parent_path(), destination.path());
    // An empty list from the validator means that it found nothing to object to in the bundle just
    // written.
    EXPECT_TRUE(PLOVENDiagnosticBundleValidator::validateBundle(revealed.front()).empty());
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return alertTitle().isEmpty(); }));

    // A folder that went away: the failure alert, with nothing to reveal.
    delegate_->diagnosticsExport().exportTo(QUrl::fromLocalFile(QString::fromStdString((destination.path() / "gone").string())));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return alertTitle() == "Diagnostic Export Failed"; }));
    EXPECT_EQ(findInWindow(workspace, "diagnostics-export-alert-message")->property("text").toString(),
              "The selected diagnostic destination is not a directory.");
    // The alert is the one used for the success before, so its reveal button has to be hidden
    // again and not just left without effect.
    EXPECT_FALSE(findInWindow(workspace, "diagnostics-export-reveal")->isVisible());
    ASSERT_TRUE(clickInWindow(workspace, "diagnostics-export-ok"));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return alertTitle().isEmpty(); }));
    // Still the one folder from the first export: the failure revealed nothing.
    EXPECT_EQ(revealed.size(), 1u);
}

// Types into the recorder with real key events. A refused shortcut keeps the recording open with a
// reason in the status line; an accepted or cancelled one ends it.
TEST_F(MainMenuViewTests, TheRecorderStoresTypedShortcutsAndRefusesWhatThePartsRefuse) {
    launch();
    delegate_->openSettings("companion");
    QQuickWindow* settings = delegate_->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return settings->isExposed(); }));
    CompanionShortcutManager& manager = delegate_->shortcutManager();
    // An absent status line reads as an empty text, so the comparison fails with a clear message
    // instead of using a null pointer.
    const auto status = [&] {
        QQuickItem* line = findInWindow(settings, "companion-shortcut-status-ploven");
        return line ? line->property("text").toString() : QString();
    };
    // Starts a recording and waits for two things: the manager's recording flag and the recorder's
    // focus. Keys go to the focused item, so one sent between the two would miss the recorder. The
    // click is repeated while the button is not ready.
    const auto record = [&] {
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return clickInWindow(settings, "companion-shortcut-record") && manager.isRecording(); }));
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] {
            QQuickItem* recorder = findInWindow(settings, "companion-shortcut-recorder");
            return recorder && recorder->hasActiveFocus();
        }));
    };

    record();
    QTest::keyClick(settings, Qt::Key_C, Qt::ShiftModifier);
    // Shift alone does not count as a modifier here, so Shift+C is refused, and the same recording
    // goes on to take the next attempt.
    EXPECT_TRUE(manager.isRecording());
    EXPECT_EQ(status(), "Include Alt, Ctrl or Super and a non-modifier key. Escape cancels.");
    QTest::keyClick(settings, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(manager.isRecording());
    EXPECT_EQ(status(), "Ctrl+Alt+S is reserved for Show Session Window. Press another shortcut or Escape.");
    QTest::keyClick(settings, Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier);
    // The third attempt succeeds without a new call of record(), which shows that the two refusals
    // left the recorder usable. The store and the registrar must then hold the same shortcut.
    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(manager.store().plovenDirectShortcut(), (CompanionShortcut{96, 6, "F5"}));
    EXPECT_TRUE(registrar_->holds(CompanionShortcut{96, 6, "F5"}));
    EXPECT_EQ(status(), "Ctrl+Alt+F5 opens PLOVEN while PLOVEN is running.");

    // Escape cancels and the stored shortcut is registered again.
    record();
    QTest::keyClick(settings, Qt::Key_Escape);
    EXPECT_FALSE(manager.isRecording());
    EXPECT_TRUE(registrar_->holds(CompanionShortcut{96, 6, "F5"}));
    EXPECT_EQ(manager.store().plovenDirectShortcut(), (CompanionShortcut{96, 6, "F5"}));
}

}  // namespace ploven::mainMenuViewTests
