// A first run through the setup assistant in its offscreen window: the recommended starter model is
// downloaded from the local model hub, verified by the quick test on the real service and handed over
// to the workspace; the next launch opens the workspace, not the assistant.

#include "PLOVENFaldimere/tests/Workspace/WorkspaceEndToEndTestSupport.hpp"

#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/ModelInstallation.hpp"
#include "PLOVENFaldimere/tests/DesktopSession/FakeHotKeyRegistrar.hpp"
#include "PLOVENFaldimere/tests/ModelInstallation/LocalHubTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace ploven::setupAssistantEndToEndViewTests {

using namespace workspaceEndToEndTesting;
using eventLoopTesting::spinUntil;
using localHubTesting::ModelFile;
using viewtest::clickInWindow;
using viewtest::findInWindow;

// This id ties the parts together: it keys the model in the library, ends the hub's repository
// name and ends the names of the model's buttons, as in "setup-accept-terms-CM-L32-3B-4B".
const std::string recommendedID = "CM-L32-3B-4B";

// The tiny model's files as the hub serves them: random weights, no end-of-sequence token, so that
// its short answer is never empty.
std::vector<ModelFile> tinyModelFiles(engineTestSupport::InstalledModels& models) {
    // The model is installed only to obtain its files. Both edits below are written back before
    // the folder is walked, so the bytes collected for the hub already carry them.
    const fs::path folder = models.install("CM-SCRATCH");
    nlohmann::json configuration = nlohmann::json::parse(testing::fileBytes(folder / "config.json"));
    configuration["max_position_embeddings"] = 4096;
    // The end token is named in two files and has to go from both. Erasing a key that is absent
    // does nothing.
    configuration.erase("eos_token_id");
    writeFileAtomically(folder / "config.json", configuration.dump());
    nlohmann::json tokenizer = nlohmann::json::parse(testing::fileBytes(folder / "tokenizer_config.json"));
    tokenizer.erase("eos_token");
    writeFileAtomically(folder / "tokenizer_config.json", tokenizer.dump());
    std::vector<ModelFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The walk also yields folders, which have no bytes to serve, and the installation record,
        // which is left out of the served files. Names are kept relative to the folder with
        // forward slashes, so a file "b" in a subfolder "a" becomes "a/b".
        if (!entry.is_regular_file() || entry.path().filename() == "PLOVENInstallation.json") continue;
        files.push_back({fs::relative(entry.path(), folder).generic_string(), localHubTesting::readFile(entry.path())});
    }
    // From here on the files exist only in memory, so the model has to arrive through the
    // download.
    fs::remove_all(folder);
    return files;
}

// Builds a catalogue entry from two sources: the general fields come from an installable test
// model, while repository, revision and files come from an entry computed over the served bytes.
// These three are taken together so that they describe the same content. The base model must have
// a runtime profile, because its fallback flag is set to match the role: true for the 1B, false
// for the 3B.
CuratedModel starter(const std::string& id, const std::string& name, CuratedModel::Role role, const std::vector<ModelFile>& files) {
    CuratedModel model = catalogueTest::installableModel(id);
    const CuratedModel served = localHubTesting::curatedModel(files, id, "ploven-tests/" + id);
    model.displayName = name;
    model.role = role;
    model.repository = served.repository;
    model.revision = served.revision;
    model.files = served.files;
    model.runtimeProfile->protectsFallback = role == CuratedModel::Role::protectedFallback;
    return model;
}

class SetupAssistantEndToEndView : public ::testing::Test {
protected:
    SetupAssistantEndToEndView()
        : files_(tinyModelFiles(models_)),
          threeB_(starter(recommendedID, "Llama 3.2 3B", CuratedModel::Role::general, files_)),
          oneB_(starter("CM-L32-1B-4B", "Llama 3.2 1B", CuratedModel::Role::protectedFallback, files_)),
          hub_(threeB_.repository, files_),
          environment_(folder_, models_.root()) {
        // The same two models are written for the placed service and for the application, so that
        // both know them under the same ids.
        serviceTest::placeServiceWithTinyModel(platform::test::buildTreePath(PLOVEN_SERVICE_PATH), folder_.root);
        serviceTest::writeBuildConfiguration(folder_.root / "share" / "PLOVEN" / "BuildConfiguration", {threeB_, oneB_});
        writeApplicationConfiguration(folder_.configuration(), {threeB_, oneB_});
    }

    // The application as it starts: the standard defaults, the library downloading from the hub,
    // session workers of the placed service.
    void launch() {
        // On a second launch the previous application has to be gone before its successor opens
        // the same defaults file and model folder. Without this it would live until the assignment
        // further down.
        delegate_.reset();
        // One defaults object serves both the library's model selection and the application. It is
        // read from the standard file, which is how values pass from one launch to the next.
        auto defaults = std::make_shared<UserDefaults>(UserDefaults::standardFile());
        LocalModelLibrary::Options options;
        // The same folder on each launch, so the second one finds what the first one installed.
        options.rootOverride = Locations::dataRoot() / "PLOVEN" / "Models";
        options.selectionDefaults = defaults;
        options.installer = ModelInstallation::forInstaller(std::make_unique<ManagedModelInstaller>(hub_.session()));
        options.monitorConnectivity = false;
        PLOVENApplicationDelegate::Dependencies dependencies;
        dependencies.model.configurationFolder = folder_.configuration();
        dependencies.model.localModels = std::make_shared<LocalModelLibrary>(folder_.configuration(), options);
        dependencies.model.compatibilityRuntimeClientOverride = std::make_shared<runtimeTesting::FakeRuntimeServing>();
        // 16 GiB, that is 17179869184 bytes, whatever the machine running the test has.
        dependencies.model.machineMemoryBytesOverride = std::uint64_t{16} << 30;
        // The executable's path is captured by value, so the factory does not depend on this
        // fixture. Each call makes a new client for the session it is given.
        dependencies.model.sessionRuntimeClientFactory = [executable = folder_.executable()](const UUID& sessionID) {
            return std::make_shared<SessionWorkerRuntimeClient>(sessionID, executable);
        };
        dependencies.defaults = defaults;
        dependencies.legalFolder = platform::test::buildTreePath(PLOVEN_LEGAL_FOLDER);
        dependencies.announcementTransport = viewtest::offlineAnnouncementFeed();
        dependencies.terminateApplication = [] {};
        dependencies.makeHotKeyRegistrar = [] { return std::make_unique<hotKeyTesting::FakeRegistrar>(); };
        dependencies.openURL = [](const QUrl&) {};
        delegate_ = std::make_unique<PLOVENApplicationDelegate>(std::move(dependencies));
        // Consent is recorded before launching finishes, so that the start already finds it given.
        delegate_->firstRunConsentCoordinator().recordAcceptance("test", "1");
        delegate_->applicationDidFinishLaunching();
        ASSERT_TRUE(spinUntil([&] { return delegate_->model().isSessionStoreLoaded() && !delegate_->startupPresentationID(); }, guard));
    }

    // Clicks a control of the setup window once it is there and enabled.
    void click(const QString& name) {
        QQuickWindow* window = delegate_->setupAssistantWindow();
        // The item is looked up again on each pass, because a page may create it only later. A
        // failed assertion returns from this helper alone; the calling test runs on.
        ASSERT_TRUE(spinUntil([&] {
            QQuickItem* item = findInWindow(window, name);
            return item && item->isVisible() && item->isEnabled();
        }, guard)) << name.toStdString();
        ASSERT_TRUE(clickInWindow(window, name)) << name.toStdString();
        QCoreApplication::processEvents();
    }
    void expectStep(const char* step) const {
        ASSERT_TRUE(spinUntil([&] { return delegate_->setupAssistant()->selectedStepText() == step; }, guard)) << step;
    }

    // The order of these members matters. The constructor derives the files from the models, the
    // two starters from the files and the hub from the 3B's repository, and members are
    // initialised in the order declared. They are destroyed in reverse, so the application goes
    // first, while the hub and folders it uses still exist.
    engineTestSupport::InstalledModels models_;
    serviceTest::TemporaryFolder temporary_;
    const RunFolder folder_{temporary_.path()};
    std::vector<ModelFile> files_;
    CuratedModel threeB_;
    CuratedModel oneB_;
    localHubTesting::LocalHub hub_;
    RunEnvironment environment_;
    std::unique_ptr<PLOVENApplicationDelegate> delegate_;
};

TEST_F(SetupAssistantEndToEndView, AFirstRunInstallsVerifiesAndHandsOverAndTheNextLaunchOpensTheWorkspace) {
    // Room beyond the starter's 4 GiB recommendation; the memory step saves it again.
    UserDefaults(UserDefaults::standardFile()).setInteger(LocalMemoryBudget::defaultsKey, 8);
    // Comes after the budget is written, since launch() reads the defaults file through an object
    // of its own.
    launch();
    ASSERT_TRUE(spinUntil([&] { return delegate_->setupAssistantWindow() && delegate_->setupAssistantWindow()->isExposed(); }, guard))
        << "a first start opens the assistant by itself";
    QQuickWindow* window = delegate_->setupAssistantWindow();
    // Room for the longest page, so that every control is on screen.
    window->resize(1100, 1900);
    PLOVENSetupAssistantViewModel* assistant = delegate_->setupAssistant();
    ASSERT_NE(assistant, nullptr);

    expectStep("welcome");
    click("setup-primary-action");
    expectStep("memory");
    click("setup-primary-action");
    expectStep("models");
    EXPECT_FALSE(findInWindow(window, "setup-primary-action")->isEnabled()) << "no model to continue with yet";

    // Both starters consented to; the 3B goes first.
    for (const std::string& id : {recommendedID, oneB_.id}) {
        click("setup-accept-terms-" + QString::fromStdString(id));
        click("setup-authorize-download-" + QString::fromStdString(id));
    }
    click("setup-install-recommended-model");
    LocalModelLibrary& library = delegate_->model().localModels();
    // Waits on the library's state rather than on the page; the page's own sign of readiness is
    // awaited separately afterwards.
    ASSERT_TRUE(spinUntil([&] { return library.state(recommendedID).kind == LocalModelState::Kind::installed; }, guard))
        << "state " << int(library.state(recommendedID).kind) << " " << library.state(recommendedID).message << "; queue "
        << library.downloadQueue().size() << "; " << library.errorMessage().value_or("") << "; hub requests "
        << hub_.requests().size();
    ASSERT_TRUE(spinUntil([&] { return findInWindow(window, "setup-existing-model-ready")->isVisible(); }, guard));
    // The 3B is no Fallback of its own: the consented 1B stays on offer, ready to install.
    QQuickItem* fallbackInstall = findInWindow(window, "setup-install-optional-model");
    ASSERT_NE(fallbackInstall, nullptr);
    EXPECT_TRUE(fallbackInstall->isVisible());
    EXPECT_TRUE(fallbackInstall->isEnabled());

    click("setup-primary-action");
    expectStep("modelRoles");
    // The test clicks nothing to start the quick test. Both conditions are needed: before it
    // starts it is not running either, and only a result shows that it has ended. The failure
    // message below also relies on there being a first result.
    ASSERT_TRUE(spinUntil([&] { return !assistant->isQuickTestRunning() && !assistant->quickTestResults().empty(); }, guard));
    ASSERT_TRUE(assistant->setupModelQuickTestPassed())
        << assistant->quickTestResults().begin()->second.message << " " << delegate_->model().errorMessage().value_or("");
    EXPECT_EQ(library.preferredSessionModelID(), recommendedID);
    ASSERT_TRUE(spinUntil([&] { return findInWindow(window, "setup-model-test-congratulations")->isVisible(); }, guard));

    click("setup-primary-action");
    expectStep("appearance");
    click("setup-primary-action");
    expectStep("readiness");
    click("setup-primary-action");
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }, guard));
    ASSERT_NE(delegate_->workspaceWindow(), nullptr);
    EXPECT_TRUE(delegate_->workspaceWindow()->isVisible());
    EXPECT_TRUE(delegate_->setupAssistantCoordinator().state().isCompleted);
    // Pending work is drained before the next launch destroys this application. The library
    // reference and the window and assistant pointers above belong to it and must not be used
    // after that launch.
    workspaceTesting::drain(delegate_->model());

    launch();
    // An absence cannot be waited for, so the assistant gets 200 ms in which it could appear
    // before the check.
    eventLoopTesting::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(delegate_->setupAssistantWindow(), nullptr) << "a completed setup does not open again";
    ASSERT_NE(delegate_->workspaceWindow(), nullptr);
    EXPECT_TRUE(delegate_->workspaceWindow()->isVisible());
    // Asked of the new application's library, which has to find the model on disk.
    EXPECT_EQ(delegate_->model().localModels().state(recommendedID).kind, LocalModelState::Kind::installed);
}

}  // namespace ploven::setupAssistantEndToEndViewTests
