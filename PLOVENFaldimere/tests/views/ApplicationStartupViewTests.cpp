// Start-up as a user meets it, against the real session store in a temporary data root: the first-run
// agreement alone until the user accepts, the workspace after it and on every later start, the
// restoration of the selection and the window frame, the consent guard at every entry point, quitting
// through the orderly termination, a second launch activating the first, and the termination signals.
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunAgreementModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace ploven::applicationStartupViewTests {

using namespace ploven::workspaceTesting;

namespace {

// The processes of the session whose leader is `leader`, other than it: what a program started as that
// leader left behind, wherever they were reparented.
std::vector<pid_t> processesInSessionOf(pid_t leader) {
    // Works from the Linux /proc tree: the session id is the fourth value after the process name
    // in each stat line, and it stays the same when a process loses its parent, which is why the
    // search goes by session and not by parent id.
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Process directories have names made of digits, so names such as "self" or "meminfo" are
        // passed over. This also keeps std::stoi below from throwing on a name that is not a
        // number.
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the directory listing and this read; its stat file then yields
        // no line, and the entry is skipped instead of failing the test.
        if (!std::getline(stat, line)) continue;
        // The name in parentheses may itself hold spaces and parentheses, so parsing starts after
        // the last one. From "4242 (odd (x) app) S 1 4200 4200 ..." what remains is " S 1 4200
        // 4200 ...", giving state S, parent 1, group 4200 and session 4200.
        const auto afterName = line.rfind(')');
        if (afterName == std::string::npos) continue;
        std::istringstream fields(line.substr(afterName + 1));
        char state = 0;
        pid_t parent = 0, group = 0, session = 0;
        fields >> state >> parent >> group >> session;
        const pid_t pid = std::stoi(name);
        // Zombies are left out because they have already ended and merely wait to be reaped;
        // counting them would report leftovers that no longer run.
        if (session == leader && pid != leader && state != 'Z') found.push_back(pid);
    }
    return found;
}

// Hidden windows are not counted, so a window that exists but was never raised gives 0, and a
// duplicate under the same object name gives 2.
int visibleWindowsNamed(const char* name) {
    int count = 0;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->objectName() == QLatin1String(name)) ++count;
    }
    return count;
}

}  // namespace

// Launches within one test share the configuration folder, defaults_ and the data root, so what
// one delegate stored is there for the next. The delegates run inside the test process;
// applicationEnvironment and activationSocket serve the tests that start the real executable
// instead.
class ApplicationStartupViewTests : public ::testing::Test {
protected:
    // The environment of the application executable, started offscreen over this test's data root.
    static QProcessEnvironment applicationEnvironment() {
        // Starts from the inherited environment, so the child keeps things such as its library
        // paths, and then replaces the platform and the XDG folders. Without those replacements
        // the child would work on the data of the user who runs the tests.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto root = Locations::dataRoot().parent_path();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "runtime").string()));
        std::filesystem::create_directories(root / "runtime");
        // The XDG convention asks for a runtime directory that its owner alone can access, so the
        // mode is set explicitly and does not depend on the umask.
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        return environment;
    }
    static std::filesystem::path activationSocket() {
        // Has to agree with the XDG_RUNTIME_DIR set in applicationEnvironment. For user id 1000
        // the path ends in runtime/PLOVEN-1000/PLOVENFaldimere.activation; the process tests take
        // its appearance as the sign that the application is up.
        return Locations::dataRoot().parent_path() / "runtime" / ("PLOVEN-" + std::to_string(getuid())) /
               "PLOVENFaldimere.activation";
    }

    // With `counted`, termination only counts; otherwise it is the application's own. With `runtime`,
    // every request goes there.
    std::unique_ptr<PLOVENApplicationDelegate> launch(bool counted = true,
                                                      std::shared_ptr<RuntimeServing> runtime = nullptr) {
        PLOVENApplicationDelegate::Dependencies dependencies;
        dependencies.model.configurationFolder = fixture_.configurationFolder();
        dependencies.model.runtimeClient = std::move(runtime);
        dependencies.defaults = defaults_;
        dependencies.legalFolder = legalFolder_;
        dependencies.announcementTransport = viewtest::offlineAnnouncementFeed();
        // The counter replaces the real termination, so a quit leaves the test's event loop alone.
        // The lambda holds this fixture's address, so the delegate must be gone before the fixture
        // is; the tests keep it in a local variable.
        if (counted) dependencies.terminateApplication = [this] { ++terminations_; };
        auto delegate = std::make_unique<PLOVENApplicationDelegate>(std::move(dependencies));
        // Runs the start-up before returning, so a caller can look at the agreement or workspace
        // window at once. The session store may still be loading then, which is what
        // waitForStartup is for.
        delegate->applicationDidFinishLaunching();
        return delegate;
    }

    static PLOVENFirstRunAgreementModel* agreementOf(const PLOVENApplicationDelegate& delegate) {
        // The model is found as a child object of the window, so the result is null once the
        // agreement window is gone, and the pointer must not be kept past that moment.
        QQuickWindow* window = delegate.firstRunAgreementWindow();
        return window ? window->findChild<PLOVENFirstRunAgreementModel*>() : nullptr;
    }

    // Ticks what the agreement offers, as the user would, once the documents' checks have run, and
    // presses "Accept and Continue". Answers whether every document could be ticked.
    static bool acceptAgreement(PLOVENApplicationDelegate& delegate, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        PLOVENFirstRunAgreementModel* agreement = agreementOf(delegate);
        if (!agreement) return false;
        // The ticking is tried again on each turn of the event loop, because a document is refused
        // until its check has run.
        const bool ticked = eventLoopTesting::spinUntil(
            [&] {
                bool all = true;
                for (const auto& document : PLOVENConsentPolicy::requiredDocuments()) {
                    // The &= does not short-circuit, so each pass tries all the documents even
                    // after one was refused. With three documents of which the second is still
                    // being checked, the first and third are ticked and the pass answers false.
                    all &= agreement->setDocumentAccepted(QString::fromStdString(document.id), true);
                }
                return all;
            },
            patience);
        // Carries on even when a document could not be ticked: the age is confirmed and the button
        // pressed all the same, so a caller expecting a refusal also tests that the press has no
        // effect.
        agreement->setConfirmedMinimumAge(true);
        // Called by name through the meta-object system, so renaming the method still compiles
        // here and fails only at run time. The delegate lives in this thread, so the call has
        // finished when this line returns.
        QMetaObject::invokeMethod(&delegate, "acceptFirstRunAgreement");
        return ticked;
    }

    static bool waitForStartup(PLOVENApplicationDelegate& delegate) {
        // Three conditions have to hold together: the store is loaded, no start-up presentation is
        // left, and the window state has finished restoring. Selecting a session or creating one
        // sooner could collide with the restoration.
        return eventLoopTesting::spinUntil([&] {
            return delegate.model().isSessionStoreLoaded() && !delegate.startupPresentationID() &&
                   !delegate.primaryWindowState().isStartupRestorationPending();
        });
    }

    static void end(std::unique_ptr<PLOVENApplicationDelegate>& delegate) {
        // The order matters: the delegate is told about the termination while it still exists,
        // then it is destroyed, and the events left over are handled before another launch. The
        // caller's pointer is null afterwards.
        delegate->applicationWillTerminate();
        delegate.reset();
        QCoreApplication::processEvents();
    }

    // Members are built in the order of declaration and destroyed in reverse, so the fixture
    // exists before defaults_ asks Locations for its path and outlives the other members.
    WorkspaceFixture fixture_;
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(Locations::configRoot() / "defaults.conf");
    // Read by launch each time, so a test that wants other documents must replace it before
    // launching.
    std::filesystem::path legalFolder_ = platform::test::buildTreePath(PLOVEN_LEGAL_FOLDER);
    int terminations_ = 0;
};

TEST_F(ApplicationStartupViewTests, TheFirstStartShowsOnlyTheAgreementAndAcceptingOpensTheWorkspaceForGood) {
    auto delegate = launch();
    ASSERT_NE(delegate->firstRunAgreementWindow(), nullptr);
    EXPECT_TRUE(delegate->firstRunAgreementWindow()->isVisible());
    EXPECT_EQ(delegate->firstRunAgreementWindow()->title(), QStringLiteral("Welcome to PLOVEN"));
    EXPECT_EQ(delegate->workspaceWindow(), nullptr);

    ASSERT_TRUE(acceptAgreement(*delegate));
    // Checked without spinning the event loop: the change from agreement to workspace has already
    // happened when acceptAgreement returns.
    EXPECT_EQ(delegate->firstRunAgreementWindow(), nullptr);
    ASSERT_NE(delegate->workspaceWindow(), nullptr);
    EXPECT_TRUE(delegate->workspaceWindow()->isVisible());
    EXPECT_TRUE(waitForStartup(*delegate));
    end(delegate);

    auto second = launch();
    EXPECT_EQ(second->firstRunAgreementWindow(), nullptr) << "a second start skips the agreement";
    ASSERT_NE(second->workspaceWindow(), nullptr);
    EXPECT_TRUE(second->workspaceWindow()->isVisible());
    end(second);
}

TEST_F(ApplicationStartupViewTests, EveryEntryPointBeforeConsentRaisesTheOneAgreementOnly) {
    auto delegate = launch();
    // Waits for the store first, so that the empty session list checked at the end means nothing
    // was created, and not that nothing was loaded yet.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return delegate->model().isSessionStoreLoaded(); }));
    QQuickWindow* agreement = delegate->firstRunAgreementWindow();
    ASSERT_NE(agreement, nullptr);

    const std::vector<std::pair<const char*, std::function<void()>>> entryPoints = {
        {"New Session", [&] { delegate->createSession(); }},
        {"reopen", [&] { delegate->applicationShouldHandleReopen(); }},
        {"show the workspace", [&] { delegate->showPLOVENWorkspace(); }},
        {"the session window toggle", [&] { delegate->toggleSessionWindowFromViewMenu(); }},
    };
    for (const auto& [name, enter] : entryPoints) {
        // Hidden before each entry point; otherwise the window would still be visible from the
        // previous round and the check would pass without anything raising it.
        agreement->hide();
        enter();
        QCoreApplication::processEvents();
        EXPECT_EQ(delegate->workspaceWindow(), nullptr) << name;
        EXPECT_EQ(delegate->firstRunAgreementWindow(), agreement) << name << ": the same window, not a new one";
        EXPECT_TRUE(agreement->isVisible()) << name << " raises the agreement";
        EXPECT_EQ(visibleWindowsNamed("first-run-agreement-window"), 1) << name;
    }
    EXPECT_TRUE(delegate->model().sessions().empty()) << "nothing was created before consent";
    EXPECT_FALSE(delegate->hasConsent());
    end(delegate);
}

TEST_F(ApplicationStartupViewTests, ADocumentThatFailsItsDigestCannotBeAccepted) {
    // The change is made to a copy under the data root, which leaves the documents in the build
    // tree as they are for the other tests.
    const auto tampered = Locations::dataRoot() / "Legal";
    std::filesystem::create_directories(tampered);
    std::filesystem::copy(legalFolder_, tampered, std::filesystem::copy_options::recursive);
    const auto& document = PLOVENConsentPolicy::requiredDocuments().front();
    {
        // The inner block closes the stream at its end, so the changed byte is in the file before
        // the launch reads it.
        std::fstream pdf(tampered / (document.resourceName + ".pdf"), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(pdf.is_open());
        pdf.seekg(100);
        const char original = static_cast<char>(pdf.get());
        pdf.seekp(100);
        // Flips a single bit, so the byte is certain to differ whatever it was, for example 0x61
        // becomes 0x41, while the file keeps its length. Only a check of the contents can notice
        // that.
        pdf.put(static_cast<char>(original ^ 0x20));
    }
    legalFolder_ = tampered;
    auto delegate = launch();
    // This wait is expected to run out, so its length is simply added to the test's duration;
    // hence two seconds and not the default ten.
    EXPECT_FALSE(acceptAgreement(*delegate, std::chrono::seconds(2))) << "the changed document cannot be ticked";
    EXPECT_FALSE(agreementOf(*delegate)->allRequirementsConfirmed());
    EXPECT_FALSE(delegate->hasConsent());
    EXPECT_NE(delegate->firstRunAgreementWindow(), nullptr) << "the agreement stays";
    EXPECT_EQ(delegate->workspaceWindow(), nullptr);
    end(delegate);
}

TEST_F(ApplicationStartupViewTests, RestorationBringsBackTheSelectionAndTheWindowFrame) {
    auto first = launch();
    ASSERT_TRUE(acceptAgreement(*first));
    ASSERT_TRUE(waitForStartup(*first));
    const auto a = first->model().createSession();
    const auto b = first->model().createSession();
    ASSERT_TRUE(a && b);
    drain(first->model());
    // The older of the two sessions is selected, so a restoration that merely picked the latest
    // one would not pass.
    first->primaryWindowState().setSelectedSessionID(a);
    const QRect frame(140, 90, 1100, 700);
    first->workspaceWindow()->setGeometry(frame);
    // Lets the window's geometry events be delivered before the delegate is ended; the frame has
    // to be known by then to be restored.
    QCoreApplication::processEvents();
    end(first);

    auto second = launch();
    ASSERT_TRUE(waitForStartup(*second));
    EXPECT_EQ(second->model().sessions().size(), 2u);
    EXPECT_EQ(second->primaryWindowState().selectedSessionID(), a);
    ASSERT_NE(second->workspaceWindow(), nullptr);
    EXPECT_EQ(second->workspaceWindow()->geometry(), frame);
    end(second);
}

TEST_F(ApplicationStartupViewTests, QuitWaitsForTheOrderlyTerminationAndIsRefusedWhileARequestRuns) {
    const auto runtime = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    runtime->confirmFallbackChoices();
    auto delegate = launch(true, runtime);
    ASSERT_TRUE(acceptAgreement(*delegate));
    ASSERT_TRUE(waitForStartup(*delegate));
    const auto session = delegate->model().createSession();
    ASSERT_TRUE(session);
    // Must be connected before the first termination request, as the spy records just what is
    // emitted after its construction.
    QSignalSpy decisions(delegate.get(), &PLOVENApplicationDelegate::terminationDecided);

    workspaceTesting::HeldRequest request(delegate->model(), *runtime, *session, "CM-TINY-1B-4B");
    // The workspace is closed first, so the visibility check further down shows that the refusal
    // brought it back.
    delegate->workspaceWindow()->close();
    QCoreApplication::processEvents();
    // The reply "later" is not yet a decision: the outcome arrives through terminationDecided,
    // whose first argument is false for a refusal and true for a go-ahead.
    EXPECT_EQ(delegate->applicationShouldTerminate(), PLOVENApplicationDelegate::TerminateReply::later);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return decisions.count() > 0; }));
    EXPECT_EQ(decisions.count(), 1);
    EXPECT_FALSE(decisions.front().front().toBool());
    EXPECT_EQ(delegate->model().errorMessage(), std::string(WorkspaceModel::terminationRefusedMessage));
    EXPECT_FALSE(delegate->model().persistence().isShutdownRequested()) << "saving goes on after a refusal";
    ASSERT_NE(delegate->workspaceWindow(), nullptr) << "the refusal is shown in the workspace";
    EXPECT_TRUE(delegate->workspaceWindow()->isVisible());
    EXPECT_FALSE(delegate->isTerminating());

    request.release();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !delegate->model().hasActiveRequests(); }));
    // Gives the quit something to save. That keeps the preparation open long enough for the next
    // two lines to observe it and to send a second request into it.
    delegate->model().renameSession(*session, "Saved before quitting");
    delegate->requestQuit();
    ASSERT_TRUE(delegate->isQuitBeingPrepared()) << "the preparation waits for the save";
    EXPECT_EQ(delegate->applicationShouldTerminate(), PLOVENApplicationDelegate::TerminateReply::later)
        << "a second request while preparing starts nothing new";
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return terminations_ == 1; }));
    // One refusal and one go-ahead make two decisions; the request made during the preparation
    // added none.
    EXPECT_EQ(decisions.count(), 2);
    EXPECT_TRUE(decisions.back().front().toBool());
    EXPECT_TRUE(delegate->isTerminating());
    // Equal revisions mean that the last change, the new name, had been written before the
    // termination was called.
    EXPECT_EQ(delegate->model().persistence().revision(), delegate->model().persistence().completedRevision());
    EXPECT_EQ(delegate->applicationShouldTerminate(), PLOVENApplicationDelegate::TerminateReply::now);
}

// A termination signal is not refused for a running request, as Quit is: the request is stopped, its
// submission ends with its sentence, and the application quits in order.
TEST_F(ApplicationStartupViewTests, ATerminationSignalStopsTheRunningRequestAndQuits) {
    const auto runtime = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    runtime->confirmFallbackChoices();
    auto delegate = launch(true, runtime);
    ASSERT_TRUE(acceptAgreement(*delegate));
    ASSERT_TRUE(waitForStartup(*delegate));
    const auto session = delegate->model().createSession();
    ASSERT_TRUE(session);
    workspaceTesting::HeldRequest request(delegate->model(), *runtime, *session, "CM-TINY-1B-4B");
    ASSERT_TRUE(delegate->model().hasActiveRequests());

    delegate->requestQuitForTerminationSignal();
    // Sent again straight away, while the first is still being carried out.
    delegate->requestQuitForTerminationSignal();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return terminations_ > 0; }, std::chrono::seconds(15)));
    // Keeps the event loop going a little longer, because a second termination could arrive after
    // the first had already ended the wait above.
    eventLoopTesting::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(terminations_, 1) << "a second signal starts nothing new";
    EXPECT_FALSE(delegate->model().hasActiveRequests());
    EXPECT_EQ(delegate->model().errorMessage(),
              std::string(WorkspaceRequestPipeline::requestPreparationStoppedMessage));
    EXPECT_TRUE(delegate->isTerminating());
}

// A maintenance operation left half done would lose data: quitting is refused, with the reason in
// the workspace, and nothing is prepared; once it has finished, quitting goes ahead.
TEST_F(ApplicationStartupViewTests, QuitIsRefusedWhileMaintenanceRuns) {
    auto delegate = launch();
    ASSERT_TRUE(acceptAgreement(*delegate));
    ASSERT_TRUE(waitForStartup(*delegate));
    ASSERT_TRUE(delegate->maintenance().begin(PLOVENMaintenanceOperation::dataBackup, "Preparing backup", Date::now()));

    // Here the refusal is the immediate reply "cancel", unlike the running request, where "later"
    // is followed by a decision.
    EXPECT_EQ(delegate->applicationShouldTerminate(), PLOVENApplicationDelegate::TerminateReply::cancel);
    delegate->requestQuit();
    EXPECT_EQ(delegate->model().errorMessage(), std::string(PLOVENApplicationDelegate::maintenanceQuitRefusedMessage));
    EXPECT_EQ(delegate->model().errorKind(), WorkspaceErrorKind::quitRefusedForMaintenance);
    EXPECT_FALSE(delegate->isQuitBeingPrepared());
    EXPECT_FALSE(delegate->model().persistence().isShutdownRequested());
    // Gives a wrongly started quit time to reach the counter; checking for zero at once would
    // prove little.
    eventLoopTesting::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(terminations_, 0);

    delegate->maintenance().finish(false);
    delegate->requestQuit();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return terminations_ == 1; }));
    EXPECT_TRUE(delegate->isTerminating());
}

// The setup window refuses a close while setup is incomplete (it asks first); quitting must end the
// event loop all the same, whether the window is on screen or was hidden by "Close Setup".
TEST_F(ApplicationStartupViewTests, QuitEndsTheEventLoopWhileTheUnfinishedSetupAssistantIsOpenOrHidden) {
    for (const bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "after Close Setup" : "with the assistant on screen");
        // Uses the application's own termination, since the test is about the real event loop
        // coming to an end and a counter would leave it running.
        auto delegate = launch(false);
        // Consent given in the first pass is stored in the shared data root, so the second pass
        // may start without an agreement to accept.
        if (!delegate->hasConsent()) {
            ASSERT_TRUE(acceptAgreement(*delegate));
        }
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return delegate->model().isSessionStoreLoaded(); }));
        delegate->openSetupAssistant();
        QQuickWindow* setup = delegate->setupAssistantWindow();
        ASSERT_NE(setup, nullptr);
        ASSERT_FALSE(delegate->setupAssistantCoordinator().state().isCompleted);
        if (closedFirst) {
            setup->close();
            // Stands in for the user's answer to the question that close() raises; the close alone
            // does not hide the window while setup is incomplete.
            QMetaObject::invokeMethod(delegate.get(), "setupAssistantCloseConfirmed", Q_ARG(bool, true), Q_ARG(bool, false));
            ASSERT_FALSE(setup->isVisible());
        } else {
            ASSERT_TRUE(setup->isVisible());
        }

        // The application's own event loop, as main runs it; ended with 1 when quitting never ends it.
        QTimer guard;
        guard.setSingleShot(true);
        // The guard is local to the pass and is destroyed with it, so a timeout left over from one
        // pass cannot end the loop of the next.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(std::chrono::seconds(20));
        // Queued so that the quit is requested from inside the running loop. Asking Qt to exit
        // before exec() has started has no effect, and the test would then end by the guard.
        QTimer::singleShot(0, delegate.get(), [&] { delegate->requestQuit(); });
        EXPECT_EQ(QCoreApplication::exec(), 0) << "the event loop went on after Quit";
        EXPECT_TRUE(delegate->isTerminating());
        end(delegate);
    }
}

TEST_F(ApplicationStartupViewTests, ReasoningPreferencesGoOnlyWhenTheLoadedConfigurationDisablesThem) {
    for (const bool damagedProfile : {false, true}) {
        // The damage is not undone, so the intact configuration has to come first in the loop. The
        // unclosed brace is written before the launch that reads it.
        if (damagedProfile) fixture_.write(PublicBuildConfigurationLoader::buildProfileFileName, "{");
        // Set again on each pass, because the launch of the first pass removes this preference
        // from the shared defaults.
        defaults_->setBoolean("advanced.separateModelReasoning", true);
        defaults_->setBoolean("advanced.nemotronThinkingEnabled", true);
        auto delegate = launch();
        // With the intact profile the value is gone after the launch, and with the damaged one it
        // is kept, so has_value() equals damagedProfile in both passes. The preference below
        // survives both.
        EXPECT_EQ(defaults_->boolean("advanced.separateModelReasoning").has_value(), damagedProfile);
        EXPECT_EQ(defaults_->boolean("advanced.nemotronThinkingEnabled"), true);
        end(delegate);
    }
}

TEST_F(ApplicationStartupViewTests, ASecondLaunchActivatesTheRunningInstanceAndExits) {
    // Both processes get the same environment and so the same runtime folder; with different ones
    // the second could not find the first.
    const QProcessEnvironment environment = applicationEnvironment();
    QProcess running;
    running.setProcessEnvironment(environment);
    running.start(QString::fromStdString(platform::test::buildTreePath(PLOVEN_APPLICATION_PATH).string()), {});
    ASSERT_TRUE(running.waitForStarted());
    // Starting the second process before the socket exists would be a race over which of the two
    // becomes the running instance.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return std::filesystem::exists(activationSocket()); }, std::chrono::seconds(20)));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QString::fromStdString(platform::test::buildTreePath(PLOVEN_APPLICATION_PATH).string()), {});
    // A cold start of a second process, which on a loaded machine can take several seconds.
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(running.state(), QProcess::Running) << "the first instance goes on";
    // Killed outright, as the orderly end is not under test here; the wait lets the process be
    // reaped before its QProcess is destroyed.
    running.kill();
    running.waitForFinished();
}

TEST_F(ApplicationStartupViewTests, ATerminationSignalQuitsTheRunningApplicationInOrder) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        QProcess running;
        running.setProcessEnvironment(applicationEnvironment());
        // A session of its own, so that what it leaves behind can be found; the signals at their defaults,
        // as from a terminal, whatever this test process inherited.
        running.setChildProcessModifier([] {
            ::setsid();
            // Ignored signals stay ignored across exec, as SIGHUP does under nohup, so they are
            // reset here. This code runs in the child between fork and exec, where calls must be
            // async-signal-safe, as setsid and signal are.
            for (const int handled : {SIGTERM, SIGINT, SIGHUP}) ::signal(handled, SIG_DFL);
        });
        running.start(QString::fromStdString(platform::test::buildTreePath(PLOVEN_APPLICATION_PATH).string()), {});
        ASSERT_TRUE(running.waitForStarted());
        // Taken while the process runs, because QProcess reports 0 once it has finished. After
        // setsid this number is also the session id that processesInSessionOf looks for.
        const pid_t pid = static_cast<pid_t>(running.processId());
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return std::filesystem::exists(activationSocket()); },
                                                std::chrono::seconds(30)));

        ASSERT_EQ(::kill(pid, signalNumber), 0);
        // Generous: the orderly end of a cold, possibly sanitized process on a loaded machine.
        ASSERT_TRUE(running.waitForFinished(60000)) << "still running after the signal";
        // A process killed by the signal's default action would be reported as CrashExit, so
        // NormalExit shows that the application handled the signal itself.
        EXPECT_EQ(running.exitStatus(), QProcess::NormalExit) << "ended by the signal, not by its Quit";
        EXPECT_EQ(running.exitCode(), 0);
        EXPECT_EQ(processesInSessionOf(pid), std::vector<pid_t>{});
        // The next pass waits for the same path, so a socket left behind would end that wait
        // before the new process was ready.
        EXPECT_FALSE(std::filesystem::exists(activationSocket())) << "the activation socket is removed";
    }
}

}  // namespace ploven::applicationStartupViewTests
