// The models page's models over a workspace of scripted runtimes: the memory budget typed as a
// draft against machines of several sizes, and the installed models' cards and choices, where a model
// disabled here is refused for new sessions and its worker let go.
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Settings/InstalledModelsSettingsModel.hpp"
#include "PLOVENFaldimere/Settings/SettingsMemoryModel.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::settingsModelsPageTests {

namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using listModelTesting::ModelContractCheck;
using Status = WorkspaceModel::RuntimeStatus;
// A 64-bit unit, so machine sizes such as 64 * gib do not overflow.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

}  // namespace

// Gives each test a workspace of its choice of machine size and a settings store on one common
// file. The models are locals of the tests, so they are destroyed before the fixture and the
// scripted runtime they were built from.
class SettingsModelsPage : public ::testing::Test {
protected:
    // The size is overridden before the dependencies are handed over, so the budget limits do not
    // depend on the computer running the test.
    std::unique_ptr<WorkspaceModel> makeModel(std::uint64_t machineBytes) {
        auto dependencies = runtime_.dependencies();
        dependencies.machineMemoryBytesOverride = machineBytes;
        return settledModel(fixture_, std::move(dependencies));
    }
    // Each call makes a new store object on the same file. A value written in one round of a loop
    // can therefore still be there in the next, and tests write their starting value first.
    std::shared_ptr<UserDefaults> defaults() const {
        return std::make_shared<UserDefaults>(Locations::configRoot() / "settings-models.conf");
    }
    // Reads the optional without a check, so the budget key must be present when this is called.
    std::int64_t stored(const UserDefaults& defaults) const { return *defaults.integer(LocalMemoryBudget::defaultsKey); }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

TEST_F(SettingsModelsPage, BudgetDraftsAreAppliedOrRefusedAgainstTheMachinesMaximum) {
    // Holds the machine's size, the budget found in the store, the budget expected after the page
    // appears, and the range text.
    struct Case {
        std::uint64_t machine;
        std::int64_t storedBefore;
        std::int64_t shownOnAppearance;
        std::string rangeText;
    };
    // The maximum is the machine minus 4 GiB but at least the minimum of 4. On 16 GiB, 100 is
    // lowered to 12 and 2 is raised to 4. On 7 GiB the subtraction leaves 3, so the range closes
    // to 4–4. On 64 GiB a budget of 32 lies within 4–60 and stays.
    const Case cases[] = {
        {16 * gib, 100, 12, "Allowed range: 4\u201312 GiB. The protected 4 GiB system reserve is never included."},
        {16 * gib, 2, 4, "Allowed range: 4\u201312 GiB. The protected 4 GiB system reserve is never included."},
        {7 * gib, 8, 4, "Allowed range: 4\u20134 GiB. The protected 4 GiB system reserve is never included."},
        {64 * gib, 32, 32, "Allowed range: 4\u201360 GiB. The protected 4 GiB system reserve is never included."},
    };
    for (const Case& c : cases) {
        auto model = makeModel(c.machine);
        auto store = defaults();
        store->setInteger(LocalMemoryBudget::defaultsKey, c.storedBefore);
        SettingsMemoryModel memory(*model, store, [&] { return SystemMemorySnapshot{c.machine, 2 * gib}; });
        // Appearing corrects the stored value itself and not just the field: the store is read
        // again below and holds the adjusted number.
        memory.appear();
        EXPECT_EQ(stored(*store), c.shownOnAppearance) << c.machine;
        EXPECT_EQ(memory.draft().toStdString(), std::to_string(c.shownOnAppearance));
        EXPECT_EQ(memory.rangeText().toStdString(), c.rangeText);
        EXPECT_EQ(memory.machineRows()[0].toMap()["value"].toString().toStdString(), std::to_string(c.machine / gib) + " GiB");
    }
}

TEST_F(SettingsModelsPage, TypingEditsKeystrokeByKeystrokeAndTheAlertPutsTheStoredBudgetBack) {
    auto model = makeModel(16 * gib);
    auto store = defaults();
    store->setInteger(LocalMemoryBudget::defaultsKey, 8);
    SettingsMemoryModel memory(*model, store, [] { return SystemMemorySnapshot{16 * gib, 2 * gib}; });
    memory.appear();
    // Created after the page appeared, so it counts the alert changes caused by typing alone.
    QSignalSpy alert(&memory, &SettingsMemoryModel::showsLimitAlertChanged);

    memory.setDraft("4");
    EXPECT_EQ(stored(*store), 4);
    // Above the maximum of 12 the draft is not stored: the 4 from the keystroke before stays, and
    // the alert opens beside the warning.
    memory.setDraft("40");
    EXPECT_EQ(stored(*store), 4);
    EXPECT_TRUE(memory.showsLimitAlert());
    EXPECT_EQ(memory.warning().toStdString(),
              "This computer supports at most 12 GiB of Local model memory after PLOVEN's protected 4 GiB system reserve. A "
              "computer with more system memory is required for larger models.");
    memory.setDraft("400");
    EXPECT_EQ(alert.count(), 1) << "not presented again while it is shown";
    // Closing the alert throws away the typed 400 and shows the stored 4 again.
    memory.dismissLimitAlert();
    EXPECT_FALSE(memory.showsLimitAlert());
    EXPECT_EQ(memory.draft(), "4");

    // These are not whole numbers or lie below the minimum. They get a warning but no alert, since
    // the alert is for asking more than the machine allows, and the stored 4 is untouched each
    // time.
    for (const char* refused : {"12.5", "12 GiB", "1 2", "-", "-3", "0", " "}) {
        memory.setDraft(QString::fromLatin1(refused));
        EXPECT_FALSE(memory.warning().isEmpty()) << refused;
        EXPECT_FALSE(memory.showsLimitAlert()) << refused;
        EXPECT_EQ(stored(*store), 4) << refused;
    }
    // White space around the number and a plus sign are accepted. The field then shows the plain
    // 12, because the stored budget changed from 4 to 12.
    memory.setDraft(" +12 ");
    EXPECT_EQ(stored(*store), 12);
    EXPECT_EQ(memory.draft(), "12") << "a stored change rewrites the draft";
    // Leading zeros are read as decimal: 008 is 8, where octal reading would reject the digit.
    memory.setDraft("008");
    EXPECT_EQ(stored(*store), 8);
    memory.increment();
    EXPECT_EQ(stored(*store), 9);

    // The stepper at the maximum asks for more: the alert; at the minimum it stays.
    memory.setDraft("12");
    memory.increment();
    EXPECT_TRUE(memory.showsLimitAlert());
    memory.dismissLimitAlert();
    EXPECT_EQ(memory.draft(), "12");
    memory.setDraft("4");
    memory.decrement();
    EXPECT_EQ(stored(*store), 4);
}

// The setup assistant or a settings restore stores the budget through a store of its own on the
// same file: the open field shows it at once; a write of the shown value changes nothing.
TEST_F(SettingsModelsPage, ABudgetStoredElsewhereShowsInTheOpenField) {
    auto model = makeModel(16 * gib);
    auto store = defaults();
    store->setInteger(LocalMemoryBudget::defaultsKey, 8);
    SettingsMemoryModel memory(*model, store, [] { return SystemMemorySnapshot{16 * gib, 2 * gib}; });
    memory.appear();
    // Both spies start after the first appearance, so they count from zero for the write made
    // elsewhere.
    QSignalSpy drafts(&memory, &SettingsMemoryModel::draftChanged);
    QSignalSpy rows(&memory, &SettingsMemoryModel::rowsChanged);

    // A separate store object on the same file stands for the other part of the application. The
    // checks follow its write directly, with no event loop run, so the change has to arrive
    // synchronously.
    UserDefaults elsewhere(store->file());
    elsewhere.setInteger(LocalMemoryBudget::defaultsKey, 10);
    EXPECT_EQ(memory.draft(), "10");
    EXPECT_EQ(drafts.count(), 1);
    EXPECT_EQ(rows.count(), 1);
    elsewhere.setInteger(LocalMemoryBudget::defaultsKey, 10);
    // The key differs from the budget's by its ending alone, so matching by prefix would raise the
    // row count.
    elsewhere.setInteger("maxMemoryLocalGBX", 6);
    UserDefaults(Locations::configRoot() / "another.conf").setInteger(LocalMemoryBudget::defaultsKey, 6);
    EXPECT_EQ(rows.count(), 1) << "neither the same value, another key nor another file";

    // Typing writes to the store the model is also watching. The count rises from 1 to 2 and not
    // to 3, so the model's own write does not update the rows a second time.
    memory.setDraft("11");
    EXPECT_EQ(stored(*store), 11);
    EXPECT_EQ(rows.count(), 2) << "a budget typed here is applied once";
    // The draft is checked here and not the stored value, because the helper that reads it needs
    // the key to exist.
    elsewhere.remove(LocalMemoryBudget::defaultsKey);
    EXPECT_EQ(memory.draft(), "4") << "the default once the key is gone";
}

TEST_F(SettingsModelsPage, WhileRefreshingTheMachineAndTheWorkersAreSampledAgain) {
    auto model = makeModel(16 * gib);
    // Declared before the model, since the sampler counts through a reference to it. Each sample
    // reports a different amount of available memory.
    int samples = 0;
    SettingsMemoryModel memory(*model, defaults(), [&] {
        ++samples;
        return SystemMemorySnapshot{16 * gib, std::uint64_t(samples) * gib};
    });
    // Building the model may already have taken samples, so the later check compares with this
    // count and not with zero.
    const int before = samples;
    EXPECT_FALSE(model->localMemoryStatus());
    EXPECT_EQ(memory.footprintRows()[0].toMap()["value"], "Awaiting runtime");
    memory.setRefreshing(true);
    // The status arrives through the event loop. The ASSERT matters: the note check below reads
    // the status without testing it again.
    ASSERT_TRUE(spinUntil([&] { return model->localMemoryStatus().has_value(); }));
    EXPECT_GT(samples, before);
    // The note and the worker list exclude each other: the note has text exactly when there are no
    // workers.
    EXPECT_EQ(memory.workerNote().isEmpty(), !model->localMemoryStatus()->workers.empty());
    memory.setRefreshing(false);
    const int stopped = samples;
    // Waits a full refresh interval plus 300 ms, so a refresh that was still scheduled would have
    // come due and raised the count.
    eventLoopTesting::spinFor(SettingsMemoryModel::refreshInterval + std::chrono::milliseconds(300));
    EXPECT_EQ(samples, stopped) << "no sampling once the window is hidden";
}

TEST_F(SettingsModelsPage, ADefaultAndAFallbackAreChosenThroughTheLibraryAndTheWorkspace) {
    auto model = makeModel(64 * gib);
    InstalledModelsSettingsModel models(*model);
    ModelContractCheck check(&models);
    // Three models are installed, but index 0 belongs to having no preferred model. That is why it
    // is the starting index and CM-B is at 2.
    ASSERT_EQ(models.count(), 3);
    EXPECT_EQ(models.defaultIndex(), 0);

    EXPECT_TRUE(models.chooseDefault("CM-B"));
    EXPECT_EQ(runtime_.library->preferredSessionModelID(), "CM-B");
    EXPECT_EQ(models.defaultIndex(), 2);
    // An unknown model is refused and leaves the earlier choice in place, so the library still
    // holds CM-B.
    EXPECT_FALSE(models.chooseDefault("CM-GONE"));
    EXPECT_EQ(runtime_.library->preferredSessionModelID(), "CM-B");
    EXPECT_TRUE(models.chooseDefault(""));
    EXPECT_EQ(runtime_.library->preferredSessionModelID(), std::nullopt);
    // Clearing the choice is a decision too: the library holds no preferred model, yet the
    // migration stays marked as completed.
    EXPECT_TRUE(runtime_.library->isPreferredSessionModelMigrationCompleted());

    // A disabled model cannot be chosen; the library says why.
    runtime_.library->setDisabledModelIDs({"CM-C"});
    EXPECT_FALSE(models.chooseDefault("CM-C")) << "a disabled model is no option";
    // Two ways to the same choice answer differently: choosing in the picker just returns false,
    // while the card's action leaves a message and an action to dismiss it.
    models.setAsDefault("CM-C");
    EXPECT_EQ(models.selectionMessage().toStdString(),
              "Enable this model before choosing it as a Default or Fallback. Your saved selection has not changed.");
    EXPECT_EQ(models.selectionAction(), "dismiss");
    models.dismissMessage();
    EXPECT_TRUE(models.selectionMessage().isEmpty());

    // Removal waits for confirmation and is let go by a cancel.
    models.requestRemoval("CM-A");
    EXPECT_TRUE(models.hasPendingRemoval());
    EXPECT_EQ(models.pendingRemovalTitle(), "Remove " + QString::fromStdString(WorkspaceRuntime::model("CM-A").displayName));
    models.cancelRemoval();
    EXPECT_FALSE(models.hasPendingRemoval());
}

TEST_F(SettingsModelsPage, AModelDisabledHereIsRefusedForNewSessionsAndItsWorkerReleased) {
    auto model = makeModel(64 * gib);
    // Makes CM-A the Default before the page is built. That is what protects its card from being
    // disabled below.
    runtime_.library->setPreferredSessionModelID("CM-A");
    InstalledModelsSettingsModel models(*model);
    ModelContractCheck check(&models);

    // Three steps give CM-B a worker to release: a session that uses it, a runtime client for that
    // session, and the mark that the model is loaded there.
    const UUID holder = sessionUsing(*model, WorkspaceRuntime::model("CM-B"));
    model->runtimeClient(holder);
    model->markModelLoaded("CM-B", holder);

    // Looks the card up again on each call, so the checks after a toggle see the new state. An ID
    // without a row gives an empty map, whose fields read as false or empty.
    const auto cardOf = [&](const std::string& id) {
        for (int row = 0; row < models.count(); ++row) {
            const QModelIndex index = models.index(row);
            if (index.data(InstalledModelsSettingsModel::ModelIDRole).toString().toStdString() == id) {
                return index.data(InstalledModelsSettingsModel::CardRole).toMap();
            }
        }
        return QVariantMap{};
    };
    EXPECT_FALSE(cardOf("CM-A")["enableAllowed"].toBool()) << "the Default is protected";
    ASSERT_TRUE(cardOf("CM-B")["enableAllowed"].toBool());

    models.toggleEnabled("CM-B");
    // Letting the worker go finishes in the event loop, so the test waits until the workspace is
    // no longer loading before it looks at the terminations.
    ASSERT_TRUE(spinUntil([&] { return model->runtimeStatus() != Status::loading; }));
    // Comparing the whole list shows that the holder's worker was ended once and that no other
    // was.
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{holder});
    EXPECT_TRUE(runtime_.library->disabledModelIDs().contains("CM-B"));
    // The button names what a click would do next, so a disabled model offers Enable.
    EXPECT_EQ(cardOf("CM-B")["enableTitle"], "Enable");
    EXPECT_TRUE(cardOf("CM-B")["isDisabled"].toBool());

    // A session made after the model was disabled cannot take CM-B but can take CM-C, so the
    // refusal concerns the model and not the session.
    const UUID fresh = *model->createSession();
    EXPECT_FALSE(model->selectLocalModel(WorkspaceRuntime::model("CM-B"), fresh));
    EXPECT_TRUE(model->selectLocalModel(WorkspaceRuntime::model("CM-C"), fresh));

    // The same call enables the model again. The session that was refused, now on CM-C, can switch
    // to CM-B without being created anew.
    models.toggleEnabled("CM-B");
    EXPECT_FALSE(runtime_.library->disabledModelIDs().contains("CM-B"));
    EXPECT_TRUE(model->selectLocalModel(WorkspaceRuntime::model("CM-B"), fresh));
}

}  // namespace ploven::settingsModelsPageTests
