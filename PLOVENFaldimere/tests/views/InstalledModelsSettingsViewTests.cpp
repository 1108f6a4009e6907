// The Models tab of the settings window offscreen, over a workspace of scripted runtimes with three
// installed models: disabling a model from its card lets its worker go and keeps it from new
// sessions, the removal waits for confirmation, and the cards read at the Standard and Extra Large
// font sizes.
#include "PLOVENFaldimere/Settings/InstalledModelsSettingsModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace ploven::installedModelsSettingsViewTests {

using namespace ploven::workspaceTesting;
using viewtest::ShownView;
using Status = WorkspaceModel::RuntimeStatus;

namespace {

// The content width is pinned to the available width, so the page does not scroll sideways, and
// the cards keep a margin of 24 on either side: 900 available gives cards 852 wide. `models` is
// required, so it has to come with the initial properties.
constexpr const char* modelsTab = R"(
    import QtQuick
    import QtQuick.Controls
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.Settings
    PLOVENThemedRoot {
        id: root
        required property InstalledModelsSettingsModel models
        content: Component {
            ScrollView {
                id: page
                required property PLOVENThemeEnvironment environment
                contentWidth: availableWidth
                InstalledModelsSettings {
                    x: 24
                    y: 24
                    width: page.availableWidth - 48
                    environment: page.environment
                    models: root.models
                }
            }
        }
    })";

}  // namespace

class InstalledModelsSettingsViewTests : public ::testing::Test {
protected:
    // Fields are built in declaration order: the fixture and the runtime come first because the
    // settled model is made from them, and `models_` follows because it is built over that model.
    InstalledModelsSettingsViewTests() : model_(settledModel(fixture_, runtime_.dependencies())), models_(*model_) {}

    // The view gets plain pointers to `coordinator_` and `models_`, so it must be destroyed before
    // the fixture's fields; a local of the test body is.
    std::unique_ptr<ShownView> show() {
        return std::make_unique<ShownView>(QByteArray(modelsTab),
                                           QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                                                       {"models", QVariant::fromValue(&models_)}},
                                           QSize(900, 2400));
    }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
    std::unique_ptr<WorkspaceModel> model_;
    InstalledModelsSettingsModel models_;
    PLOVENAppearanceCoordinator coordinator_{std::make_shared<UserDefaults>(Locations::configRoot() / "appearance.conf")};
};

TEST_F(InstalledModelsSettingsViewTests, DisablingFromTheCardReleasesTheWorkerAndKeepsTheModelFromNewSessions) {
    runtime_.library->setPreferredSessionModelID("CM-A");
    const UUID holder = sessionUsing(*model_, WorkspaceRuntime::model("CM-B"));
    // With a client and CM-B marked as loaded, the session has a worker for the disabling to
    // release.
    model_->runtimeClient(holder);
    model_->markModelLoaded("CM-B", holder);
    auto view = show();
    view->snapshot("settings-installed-models-standard");
    EXPECT_TRUE(view->item("default-model-badge-CM-A")->isVisible());
    EXPECT_FALSE(view->item("disable-installed-model-CM-A")->isEnabled()) << "the Default is protected";

    view->click("disable-installed-model-CM-B");
    // The release may go on after the click returns, so the loop runs until the runtime is no
    // longer loading.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return model_->runtimeStatus() != Status::loading; }));
    view->settle();
    // Compares the whole list: exactly one termination, the holder's. A repeated one, or one of
    // another session, fails here.
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{holder});
    EXPECT_NE(view->findItem("enable-installed-model-CM-B"), nullptr);
    EXPECT_FALSE(view->item("set-default-model-CM-B")->isEnabled());
    // This session is made after the disabling, so the refusal covers new sessions and not just
    // the holder.
    const UUID fresh = *model_->createSession();
    EXPECT_FALSE(model_->selectLocalModel(WorkspaceRuntime::model("CM-B"), fresh));

    view->click("remove-installed-model-CM-C");
    EXPECT_TRUE(models_.hasPendingRemoval());
    view->snapshot("settings-installed-models-removal");
    view->click("remove-installed-model-cancel");
    EXPECT_FALSE(models_.hasPendingRemoval());
    // Still three: the cancel kept CM-C, and the disabled CM-B counts as installed too.
    EXPECT_EQ(runtime_.library->installedModels().size(), 3u);

    coordinator_.setFontSizeRawValue(QStringLiteral("extra-large"));
    view->settle();
    view->snapshot("settings-installed-models-extra-large");
}

}  // namespace ploven::installedModelsSettingsViewTests
