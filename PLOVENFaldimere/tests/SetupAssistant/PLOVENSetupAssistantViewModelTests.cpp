/*
 * Drives the setup assistant's view model through whole openings, from the first step to
 * completion, against a workspace model, a model library and a progress coordinator. The slow
 * parts are replaced: installs are entered straight into the library, machine memory is a given
 * number, and the quick test is a scripted coroutine. A test usually prepares the stored step,
 * budget and library first and then calls open(), because the opening picks the step, proposes a
 * budget and may start a quick test. Runs end on the event loop, so results are read after
 * spinUntil() has seen the run settle.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantViewModel.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace ploven::setupAssistantViewModelTests {
namespace {

using Step = PLOVENSetupStep;
using Phase = PLOVENSetupModelQuickTestPhase;
using Result = PLOVENSetupModelQuickTestResult;
using eventLoopTesting::spinUntil;

constexpr std::uint64_t gib = std::uint64_t{1} << 30;
// Scripted results carry these texts; the quick test row is expected to show the failure and the
// cancellation word for word.
const std::string passedMessage = "The model loaded and answered a short test prompt.";
const std::string cancelledMessage = "Quick Test was cancelled.";
const std::string emptyOutput = "The model completed without producing non-empty text.";

// Turns the catalogue helper's installable model into one with a chosen size and role. The size
// matters for the budget figures expected below: 3 GiB leads to a need of 6 GiB, and 20 GiB to 23
// GiB. The protectsFallback flag is kept in step with the role.
CuratedModel starter(const std::string& id, std::uint64_t requiredGiB, CuratedModel::Role role) {
    CuratedModel model = catalogueTest::installableModel(id);
    model.displayName = id == "CM-L32-3B-4B" ? "Llama 3.2 3B" : id == "CM-L32-1B-4B" ? "Llama 3.2 1B" : "Other " + id;
    model.role = role;
    model.runtimeProfile->requiredBytes = requiredGiB * gib;
    model.runtimeProfile->protectsFallback = role == CuratedModel::Role::protectedFallback;
    return model;
}

const CuratedModel threeB = starter("CM-L32-3B-4B", 3, CuratedModel::Role::general);
const CuratedModel oneB = starter("CM-L32-1B-4B", 1, CuratedModel::Role::protectedFallback);
const CuratedModel other = starter("CM-OTHER-2B-4B", 2, CuratedModel::Role::general);

// The quick test as the view sees it: each run answers the next scripted result, or, while held,
// waits until released or cancelled.
struct ScriptedQuickTest {
    // Results for the coming runs, first in, first out, true for a pass. An empty queue passes, so
    // tests that do not care about the outcome leave it alone.
    std::deque<bool> outcomes;
    // Looked at about once a millisecond by a running test, so clearing it lets the run go on to
    // its result.
    bool hold = false;
    // An id is added when a run begins, so cancelled runs count too.
    std::vector<std::string> tested;

    // The returned function keeps a pointer to this script and reads it again after each wait, so
    // the script and the function must outlive the runs.
    PLOVENSetupAssistantViewModel::QuickTestRunner runner() {
        // Model and callback are taken by value: the coroutine keeps its own copies, which stay
        // valid across its suspensions.
        return [this](CuratedModel model, std::function<void(Phase)> phaseChanged) -> QCoro::Task<Result> {
            tested.push_back(model.id);
            // Reported before the first wait, so a held run already shows the loading phase when
            // the call that started it returns.
            phaseChanged(Phase::loading);
            // Cancellation surfaces as an exception out of the sleep. It becomes an ordinary
            // failed result here, and the return skips the queue below, so the next run still gets
            // the outcome meant for it.
            try {
                while (hold) co_await sleepFor(std::chrono::milliseconds(1));
            } catch (const TaskCancelled&) {
                co_return Result{model.id, false, 0, cancelledMessage};
            }
            const bool passes = outcomes.empty() || outcomes.front();
            if (!outcomes.empty()) outcomes.pop_front();
            co_return passes ? Result{model.id, true, 5, passedMessage} : Result{model.id, false, 0, emptyOutput};
        };
    }
};

class SetupAssistantViewModel : public ::testing::Test {
protected:
    // Also called directly at the start of table rows to get a clean library and workspace. It
    // does not reset the coordinator, the two defaults files, the quick test script or opened_, so
    // a row sets those it depends on.
    void SetUp() override { start({threeB, oneB, other}); }

    // Replaces library, workspace and assistant together. The assistant goes first because it
    // refers to the workspace model. With the default 16 GiB the permitted budget ends at 12 GiB,
    // as 4 GiB are reserved for the system; with 8 GiB it ends at 4.
    void start(std::vector<CuratedModel> catalogue, std::uint64_t machineMemoryBytes = 16 * gib) {
        assistant_.reset();
        model_.reset();
        library_ = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf(std::move(catalogue)));
        WorkspaceModel::Dependencies dependencies;
        dependencies.localModels = library_;
        dependencies.machineMemoryBytesOverride = machineMemoryBytes;
        model_ = fixture_.makeScriptedModel(std::move(dependencies));
    }

    // Takes the place of a finished download: the library is told that the model is installed and
    // that its acknowledgement was accepted.
    void install(const CuratedModel& model) const {
        library_->setState(model.id, LocalModelState::installed);
        library_->recordAcceptedAcknowledgement(model);
    }

    // Acts as one opening of the assistant. The coordinator, workspace and script carry over,
    // while the earlier view model is destroyed, so a reference from a former open() must not be
    // used again. viewAppeared() comes after the connection so that no openPLOVEN signal of the
    // opening is missed.
    PLOVENSetupAssistantViewModel& open() {
        assistant_ = std::make_unique<PLOVENSetupAssistantViewModel>(coordinator_, *model_, nullptr, budget_, quickTest_.runner());
        QObject::connect(assistant_.get(), &PLOVENSetupAssistantViewModel::openPLOVEN, [this](bool first) { opened_.push_back(first); });
        assistant_->viewAppeared();
        return *assistant_;
    }

    // Also true when no run has ever started, so waiting on it proves an end, not a start.
    bool quickTestSettled() const { return !assistant_->isQuickTestRunning(); }
    // Read through a second coordinator, so it gives the step last written to the defaults and not
    // the one coordinator_ holds in memory.
    std::optional<Step> storedStep() const { return PLOVENSetupAssistantCoordinator(settings_).state().lastStep; }

    const workspaceTesting::WorkspaceFixture fixture_;
    std::shared_ptr<LocalModelLibrary> library_;
    std::unique_ptr<WorkspaceModel> model_;
    std::shared_ptr<UserDefaults> settings_ = std::make_shared<UserDefaults>(fixture_.configurationFolder() / "setup.conf");
    std::shared_ptr<UserDefaults> budget_ = std::make_shared<UserDefaults>(fixture_.configurationFolder() / "budget.conf");
    PLOVENSetupAssistantCoordinator coordinator_{settings_};
    ScriptedQuickTest quickTest_;
    // Declared after what it refers to, so it is destroyed before the workspace model, the
    // coordinator and the script.
    std::unique_ptr<PLOVENSetupAssistantViewModel> assistant_;
    std::vector<bool> opened_;
};

}  // namespace

TEST_F(SetupAssistantViewModel, OpensOnTheStoredStepOrTheFurthestOneStillAvailable) {
    struct Case {
        const char* name;
        Step stored;
        std::int64_t budget;
        bool installed;
        bool quickTestPasses;
        Step expected;
        std::vector<Step> available;
    };
    const std::vector<Step> firstTwo{Step::welcome, Step::memory};
    const std::vector<Step> throughModels{Step::welcome, Step::memory, Step::models};
    const std::vector<Step> throughRoles{Step::welcome, Step::memory, Step::models, Step::modelRoles};
    const std::vector<Step> all(allSetupSteps.begin(), allSetupSteps.end());
    // Three limits show in the rows. Without an installed model nothing beyond models is open. A
    // budget of 20 GiB is above the 12 permitted, which leaves the first two steps. Quick test
    // results are not kept between openings, so a stored readiness step opens at the roles, and
    // the later steps open up once the run there passes.
    const Case cases[] = {
        {"stored step available", Step::models, 8, false, true, Step::models, throughModels},
        {"readiness without a model lands on models", Step::readiness, 8, false, true, Step::models, throughModels},
        {"readiness reopened lands on the roles and tests again", Step::readiness, 8, true, true, Step::modelRoles, all},
        {"a failed quick test holds the later steps back", Step::appearance, 8, true, false, Step::modelRoles, throughRoles},
        {"a budget saved on a larger machine lands on memory", Step::readiness, 20, true, true, Step::memory, firstTwo},
        {"welcome stays", Step::welcome, 4, true, true, Step::welcome, throughRoles},
    };
    for (const Case& c : cases) {
        SetUp();
        // Changes memory alone, so a corrected step read from the defaults later was written by a
        // visit.
        coordinator_.setState({2, false, false, c.stored});
        budget_->setInteger(LocalMemoryBudget::defaultsKey, c.budget);
        if (c.installed) install(threeB);
        // Replaced and not appended to, because a row that stays before the roles step starts no
        // run and leaves its outcome unused. That is also why the welcome row, with an installed
        // model and a pass in the script, has no step beyond the roles.
        quickTest_.outcomes = {c.quickTestPasses};
        PLOVENSetupAssistantViewModel& assistant = open();
        ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); })) << c.name;
        EXPECT_EQ(assistant.selectedStep(), c.expected) << c.name;
        std::vector<Step> available;
        for (Step step : allSetupSteps) {
            if (assistant.stepIsAvailable(step)) available.push_back(step);
        }
        EXPECT_EQ(available, c.available) << c.name;
        if (c.expected != c.stored) {
            EXPECT_EQ(storedStep(), c.expected) << c.name << ": the correction is a visit";
        }
    }
}

TEST_F(SetupAssistantViewModel, NavigationBarWalksForwardAndBackAndRecordsEachVisit) {
    install(threeB);
    install(oneB);
    PLOVENSetupAssistantViewModel& assistant = open();
    struct Expected {
        Step step;
        QString primary;
        bool enabled;
        bool back;
    };
    const auto expect = [&](Expected e, const char* when) {
        EXPECT_EQ(assistant.selectedStep(), e.step) << when;
        EXPECT_EQ(assistant.primaryActionTitle(), e.primary) << when;
        EXPECT_EQ(assistant.primaryActionEnabled(), e.enabled) << when;
        EXPECT_EQ(assistant.hasBackStep(), e.back) << when;
    };
    expect({Step::welcome, "Continue", true, false}, "welcome");
    assistant.performPrimaryAction();
    expect({Step::memory, "Save & Continue", true, true}, "memory");
    EXPECT_EQ(storedStep(), Step::memory);
    assistant.goBack();
    expect({Step::welcome, "Continue", true, false}, "back on welcome");
    // The first press leaves welcome, the second saves the proposed budget and leaves memory.
    assistant.performPrimaryAction();
    assistant.performPrimaryAction();
    expect({Step::models, "Continue", true, true}, "models with an installed model");

    // Must be set before the press below, since arriving at the roles step starts the test within
    // that call.
    quickTest_.hold = true;
    assistant.performPrimaryAction();
    expect({Step::modelRoles, "Continue", false, true}, "roles while testing");
    EXPECT_EQ(assistant.quickTestPhase(), Phase::loading);
    EXPECT_EQ(assistant.quickTestControl(), "cancel");
    quickTest_.hold = false;
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    expect({Step::modelRoles, "Continue", true, true}, "roles after the pass");
    EXPECT_EQ(assistant.quickTestControl(), "");
    assistant.performPrimaryAction();
    expect({Step::appearance, "Continue", true, true}, "appearance");
    assistant.performPrimaryAction();
    expect({Step::readiness, "Finish Setup", true, true}, "readiness");
    EXPECT_EQ(storedStep(), Step::readiness);

    assistant.performPrimaryAction();
    EXPECT_TRUE(coordinator_.state().isCompleted);
    // The flag says whether this was the first completion.
    EXPECT_EQ(opened_, std::vector<bool>{true});
    // A later opening finishes again: not a first completion.
    PLOVENSetupAssistantViewModel& again = open();
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    // The new opening landed on the roles and tested again; readiness can be chosen now that the
    // run has passed.
    again.setSelectedStep(Step::readiness);
    again.performPrimaryAction();
    EXPECT_EQ(opened_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(again.stepIsComplete(Step::readiness));
}

TEST_F(SetupAssistantViewModel, FinishSetupWaitsForAValidBudgetAndTheTestedDefault) {
    install(threeB);
    install(oneB);
    library_->selectPreferredSessionModel(threeB);
    // Opening at the roles makes the quick test run for the 3B, which the readiness step asks for.
    coordinator_.setState({2, false, false, Step::modelRoles});
    PLOVENSetupAssistantViewModel& assistant = open();
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    assistant.setSelectedStep(Step::readiness);
    EXPECT_TRUE(assistant.primaryActionEnabled());
    // The rows have a fixed order: budget, number of installed models, Default, Fallback and quick
    // test. The budget reads 4 GiB because none has been stored.
    const QVariantList rows = assistant.readinessRows();
    const auto value = [&](int row) { return rows.at(row).toMap().value("value").toString(); };
    EXPECT_EQ(value(0), "4 GiB configured");
    EXPECT_EQ(value(1), "2");
    EXPECT_EQ(value(2), "Llama 3.2 3B");
    EXPECT_EQ(value(3), "Llama 3.2 1B");
    EXPECT_EQ(value(4), "Llama 3.2 3B passed");

    // Written to the defaults directly, so the button has to look at the stored budget on each
    // query and not at one read on opening.
    budget_->setInteger(LocalMemoryBudget::defaultsKey, 13);
    EXPECT_FALSE(assistant.primaryActionEnabled()) << "the stored budget is above this machine's 12 GiB";
    budget_->setInteger(LocalMemoryBudget::defaultsKey, 12);
    EXPECT_TRUE(assistant.primaryActionEnabled());
    // With the 3B disabled the setup model becomes the 1B, and the pass of the 3B does not count
    // for it.
    library_->setDisabledModelIDs({threeB.id});
    EXPECT_FALSE(assistant.primaryActionEnabled()) << "the setup model changed and has not been tested";
    // The action checks the conditions itself, so calling it past a disabled button completes
    // nothing.
    assistant.performPrimaryAction();
    EXPECT_FALSE(coordinator_.state().isCompleted);
}

TEST_F(SetupAssistantViewModel, MemoryDraftIsCheckedAtEveryKeystrokeAndSavedOnlyByContinue) {
    budget_->setInteger(LocalMemoryBudget::defaultsKey, 8);
    coordinator_.setState({2, false, false, Step::memory});
    PLOVENSetupAssistantViewModel& assistant = open();
    EXPECT_EQ(assistant.memoryDraft(), "8");
    EXPECT_EQ(assistant.permittedRangeText(), QString::fromUtf8("4\u201312 GiB"));
    struct Case {
        const char* draft;
        const char* status;
        bool saveEnabled;
    };
    // The draft is trimmed and read as a whole number, so " 12 \n" is 12 and "+8" equals the saved
    // 8. A number below 4 or unreadable text disables the button. A number above the 12 GiB limit
    // warns but leaves it enabled, and pressing it is then refused with the explanation checked
    // below.
    const Case cases[] = {
        {"8", "saved", true},      {" 12 \n", "unapplied", true}, {"+8", "saved", true}, {"13", "warning", true},
        {"3", "warning", false},   {"4.5", "warning", false},     {"", "warning", false}, {"eight", "warning", false},
        {"4", "unapplied", true},
    };
    for (const Case& c : cases) {
        assistant.setMemoryDraft(c.draft);
        EXPECT_EQ(assistant.memoryStatus(), c.status) << c.draft;
        EXPECT_EQ(assistant.primaryActionEnabled(), c.saveEnabled) << c.draft;
    }
    EXPECT_EQ(budget_->integer(LocalMemoryBudget::defaultsKey), 8) << "typing saves nothing";

    assistant.setMemoryDraft("13");
    assistant.performPrimaryAction();
    EXPECT_EQ(assistant.selectedStep(), Step::memory);
    EXPECT_EQ(budget_->integer(LocalMemoryBudget::defaultsKey), 8);
    EXPECT_EQ(assistant.memoryStatusText().toStdString(),
              "This computer supports at most 12 GiB of Local model memory after PLOVEN's protected 4 GiB system "
              "reserve. A computer with more system memory is required for larger models.");

    assistant.setMemoryDraft(" 12 ");
    assistant.performPrimaryAction();
    EXPECT_EQ(budget_->integer(LocalMemoryBudget::defaultsKey), 12);
    // Saving also tidies the field: the draft with spaces becomes "12", matches the stored value
    // and so counts as saved.
    EXPECT_EQ(assistant.memoryDraft(), "12");
    EXPECT_EQ(assistant.selectedStep(), Step::models);
    EXPECT_EQ(storedStep(), Step::models);
    EXPECT_EQ(assistant.memoryStatus(), "saved");
}

// Until a budget is chosen, the memory step proposes the one the starters answer at where this computer
// permits it, and says what it is; the stored default stays 4 until saved.
TEST_F(SetupAssistantViewModel, TheMemoryStepProposesTheBudgetTheStartersAnswerAt) {
    const std::string fits =
        "The starter models answer at their usual length with a Local memory budget of 6 GiB or more.";
    {
        // The extra scope ends this reference before the later open() calls destroy its object.
        PLOVENSetupAssistantViewModel& assistant = open();
        EXPECT_EQ(assistant.memoryDraft(), "6") << "the 3B, its Fallback beside it, answers from 6 GiB";
        EXPECT_EQ(assistant.memoryStatus(), "unapplied");
        EXPECT_EQ(assistant.memoryAdviceText().toStdString(), fits);
        // The proposal lives in the draft alone. The defaults still have no entry, and the
        // workspace falls back to its default of 4.
        EXPECT_EQ(budget_->integer(LocalMemoryBudget::defaultsKey), std::nullopt);
        EXPECT_EQ(model_->persistedLocalMemoryBudgetGiB(), 4);
        assistant.setSelectedStep(Step::memory);
        assistant.performPrimaryAction();
        EXPECT_EQ(budget_->integer(LocalMemoryBudget::defaultsKey), 6);
    }
    // The models page names the computers whose budget reaches what the 3B needs.
    EXPECT_EQ(assistant_->modelsSubtitle().toStdString(),
              "PLOVEN needs a Local model before it can answer in a Session. On supported computers with 16 GiB or "
              "more, Easy Start recommends Llama 3.2 3B as the capable first model.");

    // A budget the user chose stays what the field shows.
    budget_->setInteger(LocalMemoryBudget::defaultsKey, 5);
    EXPECT_EQ(open().memoryDraft(), "5");
    EXPECT_EQ(assistant_->memoryAdviceText().toStdString(), fits);

    // The workspace stores the default 4 on its first read, before the setup opens: until the setup has
    // passed its memory step, that 4 is no choice.
    budget_->setInteger(LocalMemoryBudget::defaultsKey, 4);
    for (const Step reached : {Step::welcome, Step::memory}) {
        coordinator_.setState({2, false, false, reached});
        EXPECT_EQ(open().memoryDraft(), "6") << "opened at step " << static_cast<int>(reached);
        EXPECT_EQ(assistant_->memoryStatus(), "unapplied");
    }
    // A last step after memory shows that the user has passed it with 4, so the field no longer
    // proposes 6.
    coordinator_.setState({2, false, false, Step::models});
    EXPECT_EQ(open().memoryDraft(), "4") << "4 saved in the memory step stays";
    coordinator_.setState({2, true, false, Step::welcome});
    EXPECT_EQ(open().memoryDraft(), "4") << "a completed setup proposes nothing";
    // Back to an untouched start: without this the completed state and the stored 4 would decide
    // the next draft instead of the machine.
    coordinator_.setState({2, false, false, Step::welcome});
    budget_->remove(LocalMemoryBudget::defaultsKey);

    // A computer that permits less keeps the default and says so.
    start({threeB, oneB}, 8 * gib);
    // 8 GiB less the 4 GiB reserve permits 4 GiB, so the 6 GiB proposal is out of reach.
    EXPECT_EQ(open().memoryDraft(), "4");
    EXPECT_EQ(
        assistant_->memoryAdviceText().toStdString(),
        "The starter models answer at their usual length with a Local memory budget of 6 GiB, more than the 4 GiB "
        "this computer permits.");

    // An installed model that is reused needs only its own.
    start({threeB, oneB});
    // start() has just built a library with nothing installed, so the 1B is the sole installed
    // model and its need of 5 GiB replaces the 6 of the 3B.
    install(oneB);
    EXPECT_EQ(open().memoryDraft(), "5");
    EXPECT_EQ(assistant_->memoryAdviceText().toStdString(),
              "The installed model answers at its usual length with a Local memory budget of 5 GiB or more.");
}

TEST_F(SetupAssistantViewModel, ReachingTheRolesStepSettlesTheDefaultAndTheFallback) {
    struct Case {
        const char* name;
        std::vector<CuratedModel> installed;
        std::optional<std::string> storedFallback;
        std::optional<std::string> expectedDefault;
        std::optional<std::string> expectedFallback;
    };
    // The Default is the 3B wherever it is installed, otherwise the 1B, which then is its own
    // Fallback. A Fallback that is not installed is cleared, and the 1B takes the place when it is
    // installed and nothing else was chosen.
    const Case cases[] = {
        {"only the 1B serves as both", {oneB}, std::nullopt, oneB.id, oneB.id},
        {"both starters", {threeB, oneB}, std::nullopt, threeB.id, oneB.id},
        {"a stale Fallback is cleared", {threeB}, oneB.id, threeB.id, std::nullopt},
        // The explicit Fallback stays the Fallback; it does not become the Default too.
        {"an explicit installed Fallback stays", {threeB, other, oneB}, other.id, threeB.id, other.id},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const CuratedModel& model : c.installed) install(model);
        library_->setProtectedFallbackModelID(c.storedFallback);
        coordinator_.setState({2, false, false, Step::models});
        PLOVENSetupAssistantViewModel& assistant = open();
        // The visit itself settles both roles and starts the quick test.
        assistant.setSelectedStep(Step::modelRoles);
        ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); })) << c.name;
        EXPECT_EQ(library_->preferredSessionModelID(), c.expectedDefault) << c.name;
        EXPECT_EQ(library_->protectedFallbackModelID(), c.expectedFallback) << c.name;
        EXPECT_TRUE(assistant.setupModelQuickTestPassed()) << c.name;
    }
}

// The new Default becomes the companion's first model, and its conversation follows it.
TEST_F(SetupAssistantViewModel, TheRolesStepAppliesTheCompanionsModelToItsConversation) {
    using namespace catalogueTest;
    // The files are in place before start() below builds the workspace model that this test uses;
    // the one from SetUp() was built without them.
    fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                   documentText(featureCatalogueOf({featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                                    featureRecord("session.companion")})
                                    .toJSON()));
    fixture_.writeProfile();
    start({threeB, oneB, other});
    install(threeB);
    CompanionPreferences preferences(UserDefaults(fixture_.configurationFolder() / "companion.conf"));
    CompanionDesktopState companion(UserDefaults(fixture_.configurationFolder() / "companion.conf"), preferences);
    // Made while no Default exists, so that the later change has to reach a conversation that is
    // already there.
    const auto conversation = companion.ensureConversation(*model_);
    ASSERT_TRUE(conversation);
    ASSERT_FALSE(preferences.modelChoice(CompanionCharacter::ploven)) << "no Default chosen yet";

    coordinator_.setState({2, false, false, Step::models});
    PLOVENSetupAssistantViewModel& assistant = open();
    // Has to come before the roles step is selected, because the settlement happens during that
    // visit.
    assistant.setCompanionState(&companion);
    assistant.setSelectedStep(Step::modelRoles);
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    EXPECT_EQ(preferences.modelChoice(CompanionCharacter::ploven), (CompanionModelChoice{threeB.id, revisionA}));
    EXPECT_EQ(model_->session(conversation)->selectedModelID, threeB.id);
}

TEST_F(SetupAssistantViewModel, ACompletedSetupKeepsItsRolesButTestsAgain) {
    install(threeB);
    install(oneB);
    library_->selectPreferredSessionModel(oneB);
    // The completed flag is what keeps the roles from being settled: the 3B is installed yet does
    // not take the Default, and no Fallback is filled in.
    coordinator_.setState({2, true, false, Step::modelRoles});
    open();
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    EXPECT_EQ(library_->preferredSessionModelID(), oneB.id);
    EXPECT_EQ(library_->protectedFallbackModelID(), std::nullopt);
    // One run, for the Default chosen earlier and not for the 3B.
    EXPECT_EQ(quickTest_.tested, std::vector<std::string>{oneB.id});
}

TEST_F(SetupAssistantViewModel, TheFallbackSettlementLeavesAnotherOperationsMessage) {
    install(threeB);
    // The 1B is not installed, so the settlement has a stale Fallback to clear.
    library_->setProtectedFallbackModelID(oneB.id);
    // A message of another operation arrives while the Default is taken.
    QObject::connect(library_.get(), &LocalModelLibrary::changed, [this] {
        // The message is set as soon as a Default appears, in the middle of the settlement. The
        // check for an existing message keeps the handler from setting it again on later signals,
        // including one that its own call might cause.
        if (library_->preferredSessionModelID() && !library_->errorMessage()) library_->setErrorMessage("The download failed.");
    });
    coordinator_.setState({2, false, false, Step::modelRoles});
    open();
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    EXPECT_EQ(library_->protectedFallbackModelID(), std::nullopt);
    EXPECT_EQ(library_->errorMessage(), "The download failed.");
}

TEST_F(SetupAssistantViewModel, QuickTestRunsOnceAtATimeAndRetriesWithFreshResults) {
    install(threeB);
    install(oneB);
    coordinator_.setState({2, false, false, Step::modelRoles});
    // The first entry is spent by the run that opening starts; the second is left for the last
    // retry, as the held run between them is cancelled and takes none.
    quickTest_.outcomes = {false, true};
    PLOVENSetupAssistantViewModel& assistant = open();
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    QVariantMap row = assistant.quickTestRow();
    EXPECT_EQ(row.value("indicator").toString(), "failed");
    EXPECT_EQ(row.value("text").toString().toStdString(), emptyOutput);
    EXPECT_EQ(row.value("tone").toString(), "warning");
    EXPECT_EQ(assistant.quickTestControl(), "retry");
    EXPECT_FALSE(assistant.primaryActionEnabled());

    quickTest_.hold = true;
    assistant.retryQuickTest();
    EXPECT_TRUE(assistant.quickTestResults().empty()) << "a retry starts from fresh results";
    // This call and the return to the roles step could each start a run if none were active. They
    // are dropped, which leaves two ids: the first run and the retry.
    assistant.startStarterQuickTests(true);
    assistant.setSelectedStep(Step::models);
    assistant.setSelectedStep(Step::modelRoles);
    EXPECT_EQ(quickTest_.tested.size(), 2u) << "one run at a time, and calls are not queued";
    EXPECT_EQ(assistant.quickTestRow().value("text").toString(), "Loading model");
    assistant.cancelQuickTest();
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    EXPECT_EQ(assistant.quickTestRow().value("text").toString().toStdString(), cancelledMessage);
    EXPECT_EQ(assistant.quickTestControl(), "retry");

    quickTest_.hold = false;
    assistant.retryQuickTest();
    ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); }));
    EXPECT_TRUE(assistant.setupModelQuickTestPassed());
    EXPECT_EQ(assistant.quickTestRow().value("indicator").toString(), "passed");
    // Started again with the pass stored: the run ends at once and keeps it.
    assistant.startStarterQuickTests(false);
    // No event loop turn is needed here, and the count stays at 3, so the stored pass was used
    // without asking the runner.
    EXPECT_FALSE(assistant.isQuickTestRunning());
    EXPECT_EQ(quickTest_.tested.size(), 3u);
    EXPECT_TRUE(assistant.setupModelQuickTestPassed());

    // A pass belongs to one model: another setup model must be tested again.
    ASSERT_EQ(assistant.setupModel()->id, threeB.id);
    install(other);
    library_->selectPreferredSessionModel(other);
    EXPECT_FALSE(assistant.setupModelQuickTestPassed());
}

TEST(SetupAssistantConfirmation, MentionsTheFallbackOnlyWhenOneIsConfigured) {
    const std::string sentence = "A valid Fallback is also configured.";
    EXPECT_NE(PLOVENSetupAssistantViewModel::confirmationTextFor(true).toStdString().find(sentence), std::string::npos);
    const std::string without = PLOVENSetupAssistantViewModel::confirmationTextFor(false).toStdString();
    EXPECT_EQ(without.find(sentence), std::string::npos);
    EXPECT_EQ(without,
              "The model answered the Local Quick Test and is now the Default for new Sessions. Complete the "
              "remaining setup steps before finishing the assistant. More models remain available later in Settings "
              "\u2192 Models \u2192 Model Catalogue.");
}

TEST_F(SetupAssistantViewModel, ModelsStepReusesOffersTheStartersOrFailsClosed) {
    struct Case {
        const char* name;
        std::vector<CuratedModel> catalogue;
        std::vector<CuratedModel> installed;
        QString expectedCase;
        QStringList expectedCards;
    };
    // As long as nothing is installed, offers need both starters in the catalogue; otherwise no
    // card is shown. The rows with an installed model give reuse, and a card remains just for a
    // starter that is in the catalogue and still missing.
    const Case cases[] = {
        {"nothing installed", {threeB, oneB}, {}, "starters", {"CM-L32-3B-4B", "CM-L32-1B-4B"}},
        {"no 1B in the catalogue", {threeB, other}, {}, "unavailable", {}},
        {"no 3B in the catalogue", {oneB, other}, {}, "unavailable", {}},
        // The 3B is its own automatic Fallback, which is none in effect: the 1B stays on offer.
        {"an installed 3B is reused", {threeB, oneB}, {threeB}, "reuse", {"CM-L32-1B-4B"}},
        {"both starters installed", {threeB, oneB}, {threeB, oneB}, "reuse", {}},
        // The recommended 3B can still take the Default from a reused 1B.
        {"only the 1B", {threeB, oneB}, {oneB}, "reuse", {"CM-L32-3B-4B"}},
        {"only the 1B, no 3B in the catalogue", {oneB, other}, {oneB}, "reuse", {}},
    };
    for (const Case& c : cases) {
        start(c.catalogue);
        for (const CuratedModel& model : c.installed) install(model);
        PLOVENSetupAssistantViewModel& assistant = open();
        EXPECT_EQ(assistant.modelsCase(), c.expectedCase) << c.name;
        QStringList cards;
        for (const QVariant& card : assistant.starterCards()) cards.append(card.toMap().value("id").toString());
        EXPECT_EQ(cards, c.expectedCards) << c.name;
        EXPECT_EQ(assistant.modelsTitle(), c.expectedCase == "reuse" ? "Use Your Installed Local Model" : "Get Your First Local Model")
            << c.name;
    }
}

TEST_F(SetupAssistantViewModel, AModelDownloadedInTheAssistantIsCalledInstalledNotReused) {
    PLOVENSetupAssistantViewModel& assistant = open();
    EXPECT_EQ(assistant.modelsTitle(), "Get Your First Local Model");
    EXPECT_TRUE(assistant.setupModelReadyText().isEmpty());
    // Installed after open(), which is what separates it from a model that was there before. The
    // case is reuse either way; the wording is what depends on it.
    install(threeB);
    ASSERT_EQ(assistant.modelsCase(), "reuse");
    EXPECT_EQ(assistant.modelsTitle(), "Your Local Model Is Installed");
    EXPECT_EQ(assistant.modelsSubtitle(), "The download finished and every file was verified against the curated catalogue.");
    EXPECT_EQ(assistant.setupModelReadyText(),
              "The model is installed on this computer. Continue to run the Local Quick Test, a short check that the "
              "model answers.");
    // Opened again later, the same model was there before: now it is reused.
    PLOVENSetupAssistantViewModel& reopened = open();
    EXPECT_EQ(reopened.modelsTitle(), "Use Your Installed Local Model");
    EXPECT_TRUE(reopened.setupModelReadyText().startsWith("PLOVEN will reuse this installed model."));
}

TEST_F(SetupAssistantViewModel, StarterInstallationNeedsBothConsentsOfThisOpening) {
    PLOVENSetupAssistantViewModel& assistant = open();
    // The cards are fetched anew on each call, so a later check sees the current library state.
    // Index 0 is the 3B and 1 the 1B.
    const auto card = [&](int index) { return assistant.starterCards().at(index).toMap(); };
    EXPECT_EQ(card(0).value("badgeText").toString(), "Not installed");
    EXPECT_FALSE(card(0).value("actionEnabled").toBool());
    assistant.setStarterTermsAccepted("CM-L32-3B-4B", true);
    assistant.retryStarterInstallation("CM-L32-3B-4B");
    EXPECT_EQ(library_->state(threeB.id).kind, LocalModelState::Kind::notInstalled) << "one consent is not enough";
    EXPECT_FALSE(card(1).value("termsAccepted").toBool()) << "consents are per model";

    // A paused download still occupies the single slot. The 1B has both consents and waits, and
    // the 3B cannot resume because it has just one of them.
    library_->setState(threeB.id, LocalModelState::paused(0.4));
    assistant.setStarterTermsAccepted("CM-L32-1B-4B", true);
    assistant.setStarterDownloadAuthorized("CM-L32-1B-4B", true);
    EXPECT_FALSE(card(1).value("actionEnabled").toBool()) << "the paused 3B holds the starters' slot";
    EXPECT_EQ(card(0).value("actionTitle").toString(), "Resume");
    EXPECT_FALSE(card(0).value("actionEnabled").toBool());
    library_->setState(threeB.id, LocalModelState::failed("The hub refused."));
    EXPECT_TRUE(card(1).value("actionEnabled").toBool()) << "a failed download holds nothing";
}

// A starter the library refuses for the Local budget says so on the models page, until dismissed; the roles
// page keeps the library's refusals to itself.
TEST_F(SetupAssistantViewModel, AStarterRefusedForTheBudgetSaysWhyOnTheModelsPage) {
    PLOVENSetupAssistantViewModel& assistant = open();
    assistant.setSelectedStep(Step::models);
    assistant.setStarterTermsAccepted("CM-L32-3B-4B", true);
    assistant.setStarterDownloadAuthorized("CM-L32-3B-4B", true);
    ASSERT_EQ(model_->persistedLocalMemoryBudgetGiB(), 4) << "the default budget";
    // Both consents are given, so what stops this install is the 4 GiB budget against the 6 GiB
    // needed.
    assistant.retryStarterInstallation("CM-L32-3B-4B");
    EXPECT_EQ(library_->state(threeB.id).kind, LocalModelState::Kind::notInstalled);
    // This 16 GiB machine permits the 6 GiB the 3B needs: the notice says so and offers the memory step.
    const QString refusal = QStringLiteral(
        "Llama 3.2 3B requires 6 GiB of local memory, beyond the current budget of 4 GiB. This computer permits a Local "
        "memory budget of up to 12 GiB: raise it to 6 GiB or more on the Local Memory step.");
    EXPECT_EQ(assistant.refusalNotice(), refusal);
    EXPECT_TRUE(assistant.offersBudgetRaise());
    // Changing the step hides the notice without clearing it: it is back on the return to models.
    assistant.setSelectedStep(Step::modelRoles);
    EXPECT_EQ(assistant.refusalNotice(), "");
    EXPECT_FALSE(assistant.offersBudgetRaise());
    assistant.setSelectedStep(Step::models);
    EXPECT_EQ(assistant.refusalNotice(), refusal);
    assistant.dismissRefusalNotice();
    EXPECT_EQ(assistant.refusalNotice(), "");
    EXPECT_FALSE(assistant.offersBudgetRaise());
    EXPECT_EQ(library_->errorMessage(), std::nullopt);

    // Refused a second time, because the dismissal above took away the refusal that the raise
    // works from.
    assistant.retryStarterInstallation("CM-L32-3B-4B");
    assistant.raiseBudgetForRefusedStarter();
    EXPECT_EQ(assistant.selectedStep(), Step::memory);
    // The raise fills in the draft and moves to the memory step, but the new budget is not
    // applied: the status stays unapplied until the user continues.
    EXPECT_EQ(assistant.memoryDraft(), "6");
    EXPECT_EQ(assistant.memoryStatus(), "unapplied");
    EXPECT_EQ(assistant.refusalNotice(), "");
}

// Where the machine permits no budget the starter fits, the notice says that more memory is needed and
// offers no raise.
TEST_F(SetupAssistantViewModel, AStarterNoBudgetOfThisComputerAdmitsAsksForMoreMemory) {
    CuratedModel large = threeB;
    // The 20 GiB give a need of 23 GiB, above the 12 GiB this machine permits, so no budget can
    // admit the model.
    large.runtimeProfile->requiredBytes = 20 * gib;
    start({large, oneB});
    PLOVENSetupAssistantViewModel& assistant = open();
    assistant.setSelectedStep(Step::models);
    assistant.setStarterTermsAccepted("CM-L32-3B-4B", true);
    assistant.setStarterDownloadAuthorized("CM-L32-3B-4B", true);
    assistant.retryStarterInstallation("CM-L32-3B-4B");
    EXPECT_EQ(assistant.refusalNotice().toStdString(),
              "Llama 3.2 3B requires 23 GiB of local memory, beyond the current budget of 4 GiB. This computer permits a "
              "Local memory budget of at most 12 GiB, so a system with more system memory is required to support this "
              "model.");
    EXPECT_FALSE(assistant.offersBudgetRaise());
    // Called although it is not offered: it must leave the step alone.
    assistant.raiseBudgetForRefusedStarter();
    EXPECT_EQ(assistant.selectedStep(), Step::models);
}

// Both starters consented, the 3B installed first: the 1B waits with a reason, stays on offer with its
// consents once the 3B is in, and the 3B is never shown as a valid Fallback of its own.
TEST_F(SetupAssistantViewModel, AConsentedFallbackStarterWaitsVisiblyAndStaysOfferedBesideTheInstalledDefault) {
    PLOVENSetupAssistantViewModel& assistant = open();
    for (const QString id : {"CM-L32-3B-4B", "CM-L32-1B-4B"}) {
        assistant.setStarterTermsAccepted(id, true);
        assistant.setStarterDownloadAuthorized(id, true);
    }
    // Searched by id because cards leave the list once their model is installed. A missing card
    // gives an empty map whose values read as false, so the test asserts that the card exists
    // before it relies on it.
    const auto cardOf = [&](const QString& id) {
        for (const QVariant& card : assistant.starterCards()) {
            if (card.toMap().value("id") == id) return card.toMap();
        }
        return QVariantMap{};
    };
    library_->setState(threeB.id, LocalModelState::downloading(0.3));
    EXPECT_FALSE(cardOf("CM-L32-1B-4B").value("actionEnabled").toBool());
    EXPECT_EQ(cardOf("CM-L32-1B-4B").value("statusText").toString(),
              "Available when the other starter model has finished installing: the assistant installs one at a time.");
    // A 3B that waits for the hub locks nothing: the setup can go on with the 1B meanwhile.
    for (const LocalModelState& waiting :
         {LocalModelState::waitingForNetwork(0.3, "Could not connect to the server."),
          LocalModelState::retryScheduled(0.3, Date::now(), "Could not connect to the server.")}) {
        library_->setState(threeB.id, waiting);
        EXPECT_TRUE(cardOf("CM-L32-1B-4B").value("actionEnabled").toBool());
        EXPECT_TRUE(cardOf("CM-L32-1B-4B").value("statusText").toString().isEmpty());
        EXPECT_TRUE(cardOf("CM-L32-3B-4B").value("showsPause").toBool());
        EXPECT_TRUE(cardOf("CM-L32-3B-4B").value("showsCancel").toBool());
    }
    library_->setState(threeB.id, LocalModelState::paused(0.3));
    EXPECT_FALSE(cardOf("CM-L32-1B-4B").value("actionEnabled").toBool())
        << "a paused 3B is the user's to resume or cancel";

    install(threeB);
    ASSERT_EQ(assistant.setupModelName(), "Llama 3.2 3B");
    const QVariantMap waiting = cardOf("CM-L32-1B-4B");
    ASSERT_FALSE(waiting.isEmpty()) << "the consented 1B is still offered";
    EXPECT_TRUE(waiting.value("actionEnabled").toBool()) << "with the consents of this opening";
    EXPECT_TRUE(waiting.value("statusText").toString().isEmpty());

    const auto fallbackRow = [&] { return assistant.readinessRows().at(3).toMap(); };
    // With the 3B alone, a Fallback could be no other model than the Default itself, which must
    // not count as one.
    EXPECT_FALSE(assistant.hasDistinctFallback());
    EXPECT_FALSE(fallbackRow().value("complete").toBool()) << fallbackRow().value("value").toString().toStdString();
    EXPECT_FALSE(assistant.confirmationText().contains("A valid Fallback is also configured."));

    install(oneB);
    EXPECT_TRUE(assistant.starterCards().isEmpty());
    EXPECT_EQ(fallbackRow().value("value").toString(), "Llama 3.2 1B");
    EXPECT_TRUE(fallbackRow().value("complete").toBool());
    EXPECT_TRUE(assistant.confirmationText().contains("A valid Fallback is also configured."));
}

// Both starters consented and installed one after the other on the models step, in either order and
// with or without a visit to the roles step between: the 3B ends as the Default and the 1B as its
// Fallback, and the second starter stays on offer until it is installed.
TEST_F(SetupAssistantViewModel, BothStartersEndAsDefaultAndFallbackInEitherInstallOrder) {
    struct Case {
        const char* name;
        const CuratedModel& first;
        const CuratedModel& second;
        bool visitsRolesBetween;
    };
    const Case cases[] = {
        {"3B then 1B", threeB, oneB, false},
        {"1B then 3B", oneB, threeB, false},
        {"1B, the roles step, then 3B", oneB, threeB, true},
        {"3B, the roles step, then 1B", threeB, oneB, true},
    };
    for (const Case& c : cases) {
        SetUp();
        coordinator_.setState({2, false, false, Step::models});
        // One opening spans both installs, so the consents given once must last for the second
        // starter.
        PLOVENSetupAssistantViewModel& assistant = open();
        ASSERT_EQ(assistant.selectedStep(), Step::models) << c.name;
        for (const QString id : {"CM-L32-3B-4B", "CM-L32-1B-4B"}) {
            assistant.setStarterTermsAccepted(id, true);
            assistant.setStarterDownloadAuthorized(id, true);
        }
        install(c.first);
        EXPECT_EQ(assistant.modelsCase(), "reuse") << c.name;
        EXPECT_EQ(assistant.starterCardIDs(), QStringList{QString::fromStdString(c.second.id)})
            << c.name << ": the other starter stays on offer";
        // The visit settles the roles around the first model alone: the 1B, for example, becomes
        // both Default and Fallback. The 3B installed afterwards must still take over the Default.
        if (c.visitsRolesBetween) {
            assistant.performPrimaryAction();
            ASSERT_EQ(assistant.selectedStep(), Step::modelRoles) << c.name;
            ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); })) << c.name;
            assistant.goBack();
        }
        install(c.second);
        EXPECT_EQ(assistant.setupModelName(), "Llama 3.2 3B") << c.name;
        EXPECT_TRUE(assistant.starterCards().isEmpty()) << c.name;

        assistant.performPrimaryAction();
        ASSERT_EQ(assistant.selectedStep(), Step::modelRoles) << c.name;
        // A pass is tied to its model: where the 1B was tested in between, the 3B needs a run of
        // its own before readiness opens.
        ASSERT_TRUE(spinUntil([&] { return quickTestSettled(); })) << c.name;
        EXPECT_EQ(library_->preferredSessionModelID(), threeB.id) << c.name;
        EXPECT_EQ(library_->protectedFallbackModelID(), oneB.id) << c.name;
        EXPECT_EQ(assistant.fallbackModelName(), "Llama 3.2 1B") << c.name;
        EXPECT_TRUE(assistant.hasDistinctFallback()) << c.name;
        EXPECT_TRUE(assistant.confirmationText().contains("A valid Fallback is also configured.")) << c.name;

        assistant.setSelectedStep(Step::readiness);
        const QVariantList rows = assistant.readinessRows();
        EXPECT_EQ(rows.at(2).toMap().value("value").toString(), "Llama 3.2 3B") << c.name;
        EXPECT_EQ(rows.at(3).toMap().value("value").toString(), "Llama 3.2 1B") << c.name;
        EXPECT_TRUE(rows.at(3).toMap().value("complete").toBool()) << c.name;
        EXPECT_TRUE(assistant.primaryActionEnabled()) << c.name;
    }
}

TEST_F(SetupAssistantViewModel, ShowsTheWorkspacesRefusalsAndTheSidebarFooterFollowsSuppressionAndCompletion) {
    install(threeB);
    library_->selectPreferredSessionModel(threeB);
    PLOVENSetupAssistantViewModel& assistant = open();
    EXPECT_EQ(assistant.refusalNotice(), "");
    // The 3B is the Default, so the workspace refuses the removal, and its reason shows up in the
    // assistant.
    model_->removeManagedLocalModel(threeB);
    EXPECT_EQ(assistant.refusalNotice(), "Choose another Default model before disabling or removing this model.");
    assistant.dismissRefusalNotice();
    EXPECT_EQ(assistant.refusalNotice(), "");

    EXPECT_EQ(assistant.sidebarFooter(),
              "Until setup is complete, this assistant opens at startup. You can close it "
              "at any time: what you have set up so far is kept.");
    // Set from outside the view model: the footer follows the coordinator's current state.
    coordinator_.setSuppressesAutomaticPresentation(true);
    EXPECT_EQ(assistant.sidebarFooter(),
              "Automatic startup presentation is off. You can reopen this assistant from Help or Settings.");
    // Welcome and appearance count as complete although this opening never left the first step;
    // readiness waits for the completion.
    EXPECT_TRUE(assistant.stepIsComplete(Step::welcome));
    EXPECT_TRUE(assistant.stepIsComplete(Step::appearance));
    EXPECT_FALSE(assistant.stepIsComplete(Step::readiness));
    // Reopened after setup was finished, it no longer promises to open at startup.
    coordinator_.setSuppressesAutomaticPresentation(false);
    // Suppression is already off here, so the new text can come from completion alone.
    coordinator_.complete();
    EXPECT_EQ(assistant.sidebarFooter(),
              "Setup is complete, so this assistant no longer opens at startup. You can "
              "reopen it from Help or Settings.");
}

}  // namespace ploven::setupAssistantViewModelTests
