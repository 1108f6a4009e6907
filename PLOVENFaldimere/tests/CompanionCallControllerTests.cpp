#include "PLOVENFaldimere/Companion/CompanionCallController.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/tests/CompanionVoiceTestSupport.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::companionCallControllerTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;
using State = CompanionDesktopState;
using companionVoiceTesting::ScriptedDriver;

// A loaded workspace with the companion, voice input and reader features and the tiny model
// installed and chosen; the companion shown, its voice over a scripted recogniser.
class CompanionCallControllerTest : public ::testing::Test {
protected:
    CompanionCallControllerTest() {
        std::vector<FeatureRecord> records = {featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                              featureRecord("session.companion"), featureRecord("session.voiceInput"),
                                              featureRecord("session.reader")};
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName, documentText(featureCatalogueOf(records).toJSON()));
        fixture_.writeProfile();
        auto library = std::make_shared<LocalModelLibrary>(catalogueOf({installableModel()}));
        library->setState("CM-TINY-1B-4B", LocalModelState::installed);
        WorkspaceModel::Dependencies dependencies;
        dependencies.localModels = std::move(library);
        model_ = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
        preferences_.setModelChoice(CompanionModelChoice{"CM-TINY-1B-4B", revisionA}, CompanionCharacter::ploven);
        state_ = std::make_unique<State>(UserDefaults(fixture_.configurationFolder() / "companion.conf"), preferences_,
                                         std::make_unique<CompanionVoiceConversation>(std::make_unique<CompanionVoiceInput>(
                                             driver_, CompanionVoiceConversation::maximumRecordingDuration,
                                             CompanionVoiceEndpointPolicy::standard())));
        state_->show();
        state_->ensureConversation(*model_);
    }
    ~CompanionCallControllerTest() override {
        state_->voice().endPresentation();
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }

    CompanionCallController& calls() { return state_->callController(); }

    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    std::shared_ptr<ScriptedDriver> driver_ = std::make_shared<ScriptedDriver>();
    std::unique_ptr<State> state_;
    readerTesting::ReaderFixture readers_;
    std::unique_ptr<ReaderService> reader_ = readers_.makeReader();
};

}  // namespace

// A start that finds an issue opens nothing and keeps its own reason.
TEST_F(CompanionCallControllerTest, AStartWithAnIssueOpensNothing) {
    preferences_.setModelChoice(std::nullopt, CompanionCharacter::ploven);
    ASSERT_TRUE(calls().startIssue(*model_, reader_.get(), *state_));
    EXPECT_FALSE(calls().start(*model_, *reader_, *state_));
    EXPECT_EQ(calls().endReason(), std::string(CompanionCallController::couldNotStartMessage));
    EXPECT_FALSE(state_->callSessionID());
    EXPECT_FALSE(state_->voice().isConversationActive());
}

}  // namespace ploven::companionCallControllerTests
