/*
 * Checks how the setup assistant's progress is read from and written to its one defaults entry, a
 * small JSON object. The first test plants raw text under the key, constructs a coordinator and
 * compares both the state it holds and the text left behind. The second drives a single
 * coordinator through visits, suppression, completion and assignment, counting its signals and
 * rereading the entry along the way. Both check the file through freshly made stores, so a value
 * held only in a coordinator's memory does not pass for a saved one.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"

#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace ploven::setupAssistantCoordinatorTests {
namespace {

using Step = PLOVENSetupStep;
constexpr std::string_view key = PLOVENSetupPersistentState::defaultsKey;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

class SetupAssistantCoordinator : public ::testing::Test {
protected:
    std::shared_ptr<UserDefaults> store() const { return std::make_shared<UserDefaults>(folder_.root() / "defaults.conf"); }
    // An absent entry comes back as nullopt, which keeps it apart from an entry with empty text.
    std::optional<std::string> stored() const {
        const auto data = store()->data(key);
        return data ? std::optional(text(*data)) : std::nullopt;
    }

    ploven::testing::TemporaryStoreFolder folder_;
};

}  // namespace

TEST_F(SetupAssistantCoordinator, LoadsTheStoredFormMigratesTheEarlierOneAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::optional<std::string> entry;
        PLOVENSetupPersistentState expected;
        // None: the entry stays as it was.
        std::optional<std::string> rewritten;
    };
    const PLOVENSetupPersistentState initial = PLOVENSetupPersistentState::initial();
    const std::string stepTwo = R"({"schemaVersion":2,"isCompleted":false,"suppressesAutomaticPresentation":true,"lastStep":"licence"})";
    const std::string third = R"({"schemaVersion":3,"isCompleted":true,"suppressesAutomaticPresentation":true,"lastStep":"models"})";
    const std::string mixed = R"({"schemaVersion":2,"didPresentAutomatically":true,"isCompleted":true,"lastStep":"models"})";
    // The earlier form is the one that gets rewritten: its didPresentAutomatically is dropped and
    // suppression starts as false, even though the old flag was true. The licence step is read as
    // memory without touching the entry. Entries that are refused give the initial state and also
    // stay as they are.
    const Case cases[] = {
        {"no entry", std::nullopt, initial, std::nullopt},
        {"current form, members in any order, others ignored",
         R"({"lastStep":"modelRoles","extra":1,"suppressesAutomaticPresentation":true,"isCompleted":false,"schemaVersion":2})",
         {2, false, true, Step::modelRoles}, std::nullopt},
        {"earlier form", R"({"schemaVersion":1,"didPresentAutomatically":true,"isCompleted":true,"lastStep":"appearance"})",
         {2, true, false, Step::appearance},
         R"({"schemaVersion":2,"isCompleted":true,"suppressesAutomaticPresentation":false,"lastStep":"appearance"})"},
        {"licence step of an earlier list", stepTwo, {2, false, true, Step::memory}, std::nullopt},
        {"unknown step", R"({"schemaVersion":2,"isCompleted":true,"suppressesAutomaticPresentation":false,"lastStep":"summary"})",
         initial, std::nullopt},
        {"later version", third, initial, std::nullopt},
        {"version 2 number over the earlier members", mixed, initial, std::nullopt},
        {"a Boolean as a string", R"({"schemaVersion":2,"isCompleted":"true","suppressesAutomaticPresentation":false,"lastStep":"memory"})",
         initial, std::nullopt},
        {"missing member", R"({"schemaVersion":2,"isCompleted":true,"lastStep":"memory"})", initial, std::nullopt},
        {"not JSON", "{schemaVersion", initial, std::nullopt},
    };
    for (const Case& c : cases) {
        auto defaults = store();
        // The rows share one file, so the entry of the row before must go first.
        defaults->remove(key);
        if (c.entry) defaults->setData(key, bytes(*c.entry));
        const PLOVENSetupAssistantCoordinator coordinator(defaults);
        EXPECT_EQ(coordinator.state(), c.expected) << c.name;
        EXPECT_EQ(stored(), c.rewritten ? c.rewritten : c.entry) << c.name;
    }
}

TEST_F(SetupAssistantCoordinator, WritesOnlyRealChangesAndCompletesOnEveryCall) {
    PLOVENSetupAssistantCoordinator coordinator(store());
    int notifications = 0;
    QObject::connect(&coordinator, &PLOVENSetupAssistantCoordinator::stateChanged, [&] { ++notifications; });

    // Welcome and no suppression are already the initial values, so neither call may write or
    // signal.
    coordinator.visit(Step::welcome);
    coordinator.setSuppressesAutomaticPresentation(false);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(notifications, 0);

    coordinator.visit(Step::models);
    EXPECT_EQ(stored(), R"({"schemaVersion":2,"isCompleted":false,"suppressesAutomaticPresentation":false,"lastStep":"models"})");
    coordinator.setSuppressesAutomaticPresentation(true);
    EXPECT_EQ(PLOVENSetupAssistantCoordinator(store()).state(), (PLOVENSetupPersistentState{2, false, true, Step::models}));

    // Completion also moves the last step from models to readiness and keeps the suppression set
    // above.
    coordinator.complete();
    const std::string completed =
        R"({"schemaVersion":2,"isCompleted":true,"suppressesAutomaticPresentation":true,"lastStep":"readiness"})";
    EXPECT_EQ(stored(), completed);
    // A second completion writes again, the same state.
    store()->remove(key);
    // The entry was removed behind the coordinator's back, so only a real write can bring it back.
    coordinator.complete();
    EXPECT_EQ(stored(), completed);
    // The three are the visit to models, the suppression and the first completion; the second
    // completion changed no state and stays silent.
    EXPECT_EQ(notifications, 3);

    // Assigning does not write; the factory reset persists after it.
    coordinator.setState(PLOVENSetupPersistentState::initial());
    EXPECT_EQ(stored(), completed);
    coordinator.persist();
    EXPECT_EQ(PLOVENSetupAssistantCoordinator(store()).state(), PLOVENSetupPersistentState::initial());
}

}  // namespace ploven::setupAssistantCoordinatorTests
