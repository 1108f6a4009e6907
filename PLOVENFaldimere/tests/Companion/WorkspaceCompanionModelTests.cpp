#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Companion/CompanionModelSelection.hpp"
#include "PLOVENFaldimere/CompanionControls/CompanionModelPickerModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceCompanionModelTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;

const CompanionModelChoice tinyChoice{"CM-TINY-1B-4B", revisionA};
const CompanionModelChoice secondChoice{"CM-SECOND", revisionA};

// A loaded workspace with the companion features and two installed models, and a companion state.
class WorkspaceCompanionModelTest : public ::testing::Test {
protected:
    WorkspaceCompanionModelTest() {
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                       documentText(featureCatalogueOf({featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                                        featureRecord("session.companion"), featureRecord("session.voiceInput")})
                                        .toJSON()));
        fixture_.writeProfile();
        CuratedModel unpinned = installableModel("CM-UNPINNED");
        unpinned.revision.reset();
        library_ = std::make_shared<LocalModelLibrary>(
            catalogueOf({installableModel("CM-SECOND"), unpinned, installableModel(), installableModel("CM-DISABLED")}));
        for (const char* id : {"CM-TINY-1B-4B", "CM-SECOND", "CM-UNPINNED", "CM-DISABLED"}) {
            library_->setState(id, LocalModelState::installed);
        }
        library_->setDisabledModelIDs({"CM-DISABLED"});
        WorkspaceModel::Dependencies dependencies;
        dependencies.localModels = library_;
        model_ = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
    }

    PLOVENSession conversation() const { return *model_->session(state_.conversationID()); }
    std::optional<CompanionModelChoice> choice() const { return preferences_.modelChoice(CompanionCharacter::ploven); }

    WorkspaceFixture fixture_;
    std::shared_ptr<LocalModelLibrary> library_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    CompanionDesktopState state_{UserDefaults(fixture_.configurationFolder() / "companion.conf"), preferences_};
};

}  // namespace

TEST_F(WorkspaceCompanionModelTest, OptionsAreTheEnabledPinnedInstalledModelsInCatalogueOrder) {
    const auto options = model_->companionModelOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].choice, secondChoice);
    EXPECT_EQ(options[0].title, "Local · Tiny CM-SECOND");
    EXPECT_EQ(options[1].choice, tinyChoice);
    library_->setState("CM-SECOND", LocalModelState::paused(0.5));
    EXPECT_EQ(model_->companionModelOptions().size(), 1u);
}

// The first application stores the preferred session model once and selects it for the
// conversation; without a preferred model nothing is stored and the policy runs again later.
TEST_F(WorkspaceCompanionModelTest, TheFirstChoiceIsThePreferredSessionModelAndIsAppliedToTheConversation) {
    EXPECT_FALSE(applyCompanionModel(*model_, state_)) << "no conversation";
    ASSERT_TRUE(state_.ensureConversation(*model_));
    EXPECT_FALSE(preferences_.hasInitializedModelChoice()) << "no preferred model yet";
    EXPECT_FALSE(companionModelIsApplied(*model_, state_));
    EXPECT_TRUE(model_->companionExactModelSessionIDs().contains(*state_.conversationID())) << "registered before the checks";

    ASSERT_TRUE(library_->selectPreferredSessionModel(installableModel()));
    EXPECT_TRUE(applyCompanionModel(*model_, state_));
    EXPECT_EQ(choice(), tinyChoice);
    EXPECT_TRUE(preferences_.hasInitializedModelChoice());
    EXPECT_EQ(conversation().selectedModelID, "CM-TINY-1B-4B");
    EXPECT_EQ(conversation().selectedModelRevision, revisionA);
    EXPECT_TRUE(companionModelIsApplied(*model_, state_));
    EXPECT_TRUE(applyCompanionModel(*model_, state_)) << "idempotent";

    // Another preferred model is never taken once a first choice was made.
    ASSERT_TRUE(library_->selectPreferredSessionModel(installableModel("CM-SECOND")));
    EXPECT_FALSE(initializeCompanionModelIfNeeded(*model_, state_));
    EXPECT_EQ(choice(), tinyChoice);

    // Not the companion's while its window shows another session; not usable once archived.
    const UUID other = *model_->createSession();
    state_.windowState().setSelectedSessionID(other);
    EXPECT_FALSE(companionModelIsApplied(*model_, state_));
    EXPECT_FALSE(applyCompanionModel(*model_, state_));
    state_.windowState().setSelectedSessionID(state_.conversationID());
    model_->archive(*state_.conversationID());
    EXPECT_FALSE(companionModelIsApplied(*model_, state_));
    EXPECT_FALSE(applyCompanionModel(*model_, state_));
}

TEST_F(WorkspaceCompanionModelTest, ASelectionIsStoredAndAppliedOrRefusedWithItsReason) {
    // Without a conversation the choice is stored and applied later.
    EXPECT_TRUE(selectCompanionModel(*model_, secondChoice, CompanionCharacter::ploven, state_));
    EXPECT_EQ(choice(), secondChoice);
    ASSERT_TRUE(state_.ensureConversation(*model_));
    EXPECT_EQ(conversation().selectedModelID, "CM-SECOND") << "applied when the conversation was ensured";

    EXPECT_TRUE(selectCompanionModel(*model_, tinyChoice, state_));
    EXPECT_EQ(conversation().selectedModelID, "CM-TINY-1B-4B");
    EXPECT_FALSE(selectCompanionModel(*model_, CompanionModelChoice{"CM-DISABLED", revisionA}, state_));
    EXPECT_EQ(choice(), tinyChoice) << "a refused selection stores nothing";

    // While attachments are prepared, and while a call is open, the model stays.
    const auto token = state_.beginAttachmentPreparation(*state_.conversationID());
    EXPECT_EQ(companionModelSelectionIssue(*model_, state_), "Wait for attachment preparation to finish before changing the model.");
    EXPECT_FALSE(selectCompanionModel(*model_, secondChoice, state_));
    state_.finishAttachmentPreparation(*token);
    ASSERT_TRUE(state_.selectInteractionMode(CompanionDesktopState::InteractionMode::call));
    ASSERT_TRUE(state_.beginCall(*model_));
    EXPECT_EQ(companionModelSelectionIssue(*model_, state_), "End the current call before changing its model.");
    EXPECT_FALSE(selectCompanionModel(*model_, secondChoice, state_));
    EXPECT_EQ(choice(), tinyChoice);
    state_.endCall(*model_);
    state_.windowState().setSelectedSessionID(*model_->createSession());
    EXPECT_EQ(companionModelSelectionIssue(*model_, state_), "Reopen Companion Mode before changing its model.");
    state_.windowState().setSelectedSessionID(state_.conversationID());

    // "Choose a model" clears the choice for good: the first-choice policy stays off, the
    // conversation keeps its model.
    ASSERT_TRUE(library_->selectPreferredSessionModel(installableModel("CM-SECOND")));
    EXPECT_TRUE(selectCompanionModel(*model_, std::nullopt, state_));
    EXPECT_FALSE(choice());
    EXPECT_TRUE(preferences_.hasInitializedModelChoice());
    EXPECT_FALSE(applyCompanionModel(*model_, state_));
    EXPECT_FALSE(choice());
    EXPECT_EQ(conversation().selectedModelID, "CM-TINY-1B-4B");
    EXPECT_EQ(model_->companionModelIssue(choice()),
              "Choose a model in the Companion’s Model and message options or Settings → Companion.");
}

// The picker shows a stored choice that is no longer offered, and the conversation takes it up
// without another choice once it is offered again; the preferred model becomes the first choice.
TEST_F(WorkspaceCompanionModelTest, ThePickerFollowsTheModelsOnOffer) {
    CompanionModelPickerModel picker(*model_, state_, CompanionCharacter::ploven);
    auto titles = [&picker] {
        std::vector<std::string> list;
        for (const QVariant& item : picker.items()) list.push_back(item.toMap().value("title").toString().toStdString());
        return list;
    };
    ASSERT_TRUE(state_.ensureConversation(*model_));
    picker.shown();
    EXPECT_FALSE(choice());
    EXPECT_EQ(picker.selectedIndex(), 0);
    EXPECT_EQ(picker.issue().toStdString(), "Choose a model in the Companion’s Model and message options or Settings → Companion.");
    EXPECT_EQ(picker.help().toStdString(), "Choose an installed Local model for PLOVEN");

    // A preferred session model set before any choice is taken up by itself.
    ASSERT_TRUE(library_->selectPreferredSessionModel(installableModel()));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return choice() == tinyChoice; }));
    EXPECT_EQ(conversation().selectedModelID, "CM-TINY-1B-4B");
    EXPECT_EQ(picker.selectedIndex(), 2);

    // Disabled: kept as the selection, never offered; the conversation keeps it until it is usable again.
    library_->setDisabledModelIDs({"CM-DISABLED", "CM-TINY-1B-4B"});
    eventLoopTesting::spinFor(std::chrono::milliseconds(10));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Choose a model", "Local · Tiny CM-SECOND", "Unavailable · Local · CM-TINY-1B-4B"}));
    EXPECT_EQ(picker.selectedIndex(), 2);
    EXPECT_FALSE(picker.choose(2)) << "an unavailable entry cannot be chosen";
    EXPECT_EQ(picker.issue().toStdString(), "The selected companion model is not installed and enabled. Review Settings → Models.");
    ASSERT_TRUE(picker.choose(1));
    EXPECT_EQ(conversation().selectedModelID, "CM-SECOND");
    preferences_.setModelChoice(tinyChoice, CompanionCharacter::ploven);
    eventLoopTesting::spinFor(std::chrono::milliseconds(10));
    EXPECT_EQ(conversation().selectedModelID, "CM-SECOND") << "a stored choice alone changes nothing";

    library_->setDisabledModelIDs({"CM-DISABLED"});
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return conversation().selectedModelID == "CM-TINY-1B-4B"; }));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Choose a model", "Local · Tiny CM-SECOND", "Local · Tiny CM-TINY-1B-4B"}));
    EXPECT_TRUE(picker.issue().isEmpty());

    // While a call is open the menu is disabled with its reason, and a choice is refused.
    ASSERT_TRUE(state_.selectInteractionMode(CompanionDesktopState::InteractionMode::call));
    ASSERT_TRUE(state_.beginCall(*model_));
    EXPECT_EQ(picker.busyReason().toStdString(), "End the current call before changing its model.");
    EXPECT_FALSE(picker.choose(1));
    EXPECT_EQ(picker.selectedIndex(), 2);
    state_.endCall(*model_);

    // "Choose a model" clears the choice.
    EXPECT_TRUE(picker.choose(0));
    EXPECT_FALSE(choice());
    EXPECT_TRUE(preferences_.hasInitializedModelChoice());
    EXPECT_EQ(picker.selectedIndex(), 0);
}

}  // namespace ploven::workspaceCompanionModelTests
