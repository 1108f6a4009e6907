/*
 * Checks what a window shows at startup: the launch destination, the session it selects and the
 * notices it presents. The tests load a model from a fixture, give it sessions and a window state,
 * and let WorkspaceViewModel reconcile the two. Reconciling happens on an explicit call, when the
 * pending restoration flag changes and when the order of sessions changes. Selections are compared
 * by session id, so an edited copy of a session still counts as the same one.
 */
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Shell/PLOVENLaunchPlan.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::workspaceStartupRulesTests {
namespace {

using namespace ploven::workspaceTesting;

// Every session gets a new random id and the same creation date, so the update time, the two flags
// and the list order are what can tell sessions apart for selection.
PLOVENSession session(std::string title, double updatedAt, bool pinned = false, bool archived = false) {
    PLOVENSession made;
    made.id = UUID::random();
    made.title = std::move(title);
    made.createdAt = Date::fromSecondsSinceReferenceDate(1);
    made.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    made.isPinned = pinned;
    made.isArchived = archived;
    return made;
}

}  // namespace

TEST(PLOVENLaunchPlan, ADueSetupForcesTheSessionWindow) {
    using D = PLOVENLaunchDestination;
    // A due setup overrides the companion choice; without one the requested destination is kept.
    EXPECT_EQ(PLOVENLaunchPlan::make(true, D::companion).destination, D::sessionWindow);
    EXPECT_EQ(PLOVENLaunchPlan::make(false, D::companion).destination, D::companion);
    EXPECT_EQ(PLOVENLaunchPlan::make(false, D::sessionWindow).destination, D::sessionWindow);
    // Setup is due only when both arguments are false.
    EXPECT_TRUE(PLOVENLaunchPlan::isSetupDue(false, false));
    EXPECT_FALSE(PLOVENLaunchPlan::isSetupDue(false, true));
    EXPECT_FALSE(PLOVENLaunchPlan::isSetupDue(true, false));
}

TEST(WorkspaceStartupRules, ReasoningPreferencesGoOnlyWhenALoadedConfigurationTurnsTheFeatureOff) {
    const WorkspaceFixture fixture;
    UserDefaults defaults(Locations::configRoot() / "rules.conf");
    const auto seed = [&] {
        for (const auto key : removedReasoningPreferenceKeys) defaults.setBoolean(key, true);
        // Not one of the removed keys, so it must come through the clean-up unchanged.
        defaults.setBoolean("advanced.nemotronThinkingEnabled", true);
    };

    const auto loaded = fixture.makeLoadedModel();
    // If the feature were on, the clean-up below would have no grounds to run.
    ASSERT_TRUE(reasoningOutputResolvesDisabled(*loaded)) << "the fixture's catalogue has no reasoning feature";
    seed();
    disableReasoningOutputPreferences(defaults);
    for (const auto key : removedReasoningPreferenceKeys) EXPECT_FALSE(defaults.boolean(key)) << key;
    EXPECT_EQ(defaults.boolean("advanced.nemotronThinkingEnabled"), true);

    // A damaged profile: the feature check fails closed, but that says nothing about the user's choice.
    fixture.write(PublicBuildConfigurationLoader::buildProfileFileName, "{");
    // Loaded after the damaged profile was written, so this model sees it. A feature that is off
    // because loading failed must not count as turned off by configuration, or the user's
    // preferences would be lost.
    const auto failed = fixture.makeLoadedModel();
    EXPECT_FALSE(reasoningOutputResolvesDisabled(*failed));
}

TEST(WorkspaceStartupRules, FallbackAndAutomaticSelectionIgnoreTheSidebarSearch) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    const auto recent = session("Recent", 50);
    const auto pinned = session("Pinned", 10, true);
    // The pinned session was updated at 10 and the recent one at 50, so choosing the pinned one
    // shows that pinning outranks the date.
    model->setSessions({recent, pinned, session("Old", 5)});
    model->setSessionSearchText("matches nothing");
    WorkspaceWindowState state(std::nullopt, false, nullptr);
    // Both the model and the window state carry a search that hides every session, so using either
    // for the choice would leave nothing to select.
    state.setSessionSearchText("matches nothing");
    WorkspaceViewModel view(*model, state);

    EXPECT_EQ(startupFallbackSessionID(*model), pinned.id) << "pinned first, even when older";
    view.reconcileAutomaticSessionSelection();
    EXPECT_EQ(state.selectedSessionID(), pinned.id);
}

TEST(WorkspaceViewModel, AutomaticSelectionKeepsTheWindowOnAnExistingSession) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    const auto first = session("First", 10);
    const auto tie = session("Tie", 10);
    const auto archivedOld = session("Archived old", 1, false, true);
    const auto archivedNew = session("Archived new", 2, false, true);
    struct Case {
        const char* name;
        std::vector<PLOVENSession> sessions;
        std::optional<UUID> selected;
        std::optional<UUID> expected;
    };
    const auto deleted = UUID::random();
    // With equal dates the first listed session wins, and the deleted-selection row swaps the two
    // to show that the order decides and not the id. Archived sessions are chosen only when there
    // is nothing else, the newest first: update time 2 beats 1. A selection that still exists is
    // kept even if archived.
    const std::vector<Case> cases = {
        {"equal keys keep the model's order", {first, tie}, std::nullopt, first.id},
        {"only archived sessions", {archivedOld, archivedNew}, std::nullopt, archivedNew.id},
        {"an archived selection stays", {first, archivedOld}, archivedOld.id, archivedOld.id},
        {"a deleted selection moves on", {tie, first}, deleted, tie.id},
        {"no sessions at all", {}, deleted, std::nullopt},
    };
    for (const auto& c : cases) {
        model->setSessions(c.sessions);
        WorkspaceWindowState state(c.selected, false, nullptr);
        WorkspaceViewModel view(*model, state);
        view.reconcileAutomaticSessionSelection();
        EXPECT_EQ(state.selectedSessionID(), c.expected) << c.name;
    }
}

TEST(WorkspaceViewModel, StartupRestorationDecidesUntilItEnds) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    const auto only = session("Only", 10);
    model->setSessions({only});
    const auto stale = UUID::random();
    WorkspaceWindowState state(stale, false, nullptr);
    // Set before the view exists, so the view finds restoration pending from the start.
    state.setStartupRestorationPending(true);
    WorkspaceViewModel view(*model, state);

    view.reconcileAutomaticSessionSelection();
    model->setSessions({only, session("Another", 5)});
    // Neither the explicit call nor the new list may replace the selection while restoration is
    // pending, although its id is in no list.
    EXPECT_EQ(state.selectedSessionID(), stale);
    state.setStartupRestorationPending(false);
    EXPECT_EQ(state.selectedSessionID(), only.id) << "the flag's change reconciles by itself";

    // A new order reconciles; a title edit that keeps the order does not.
    const auto newer = session("Newer", 30);
    model->setSessions({newer, only});
    // Puts an unknown id back after the new order has reconciled, so the next lines can show
    // whether reconciling runs again: it would replace this id.
    state.setSelectedSessionID(stale);
    // The copy keeps its id and dates, so the title is the only difference.
    auto renamed = newer;
    renamed.title = "Renamed";
    model->setSessions({renamed, only});
    EXPECT_EQ(state.selectedSessionID(), stale);
    model->setSessions({renamed, only, session("Oldest", 1)});
    // The added session changes the list, which triggers reconciling; the renamed session, updated
    // at 30, is the newest.
    EXPECT_EQ(state.selectedSessionID(), renamed.id);
}

TEST(WorkspaceViewModel, NothingIsSelectedAfterAFailedStoreLoad) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    // Must be set before the model loads, as the load is what has to fail.
    store->failListing = true;
    const auto model = fixture.makeLoadedModel(store);
    ASSERT_FALSE(model->didLoadSessionStoreSuccessfully());
    // With a session available, the empty selection below comes from the failed load and not from
    // an empty list.
    model->setSessions({session("Present", 1)});
    WorkspaceWindowState state(std::nullopt, false, nullptr);
    WorkspaceViewModel view(*model, state);
    view.reconcileAutomaticSessionSelection();
    EXPECT_FALSE(state.selectedSessionID());
    EXPECT_TRUE(view.isErrorPresented());
    EXPECT_EQ(view.errorMessage().toStdString(), WorkspaceModel::storeRestoreFailedMessage);
}

TEST(WorkspaceViewModel, SidebarToggleAndAlertDismissal) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    WorkspaceWindowState state(std::nullopt, false, nullptr);
    WorkspaceViewModel view(*model, state);

    EXPECT_EQ(view.sidebarToggleText(), "Hide Sessions Sidebar");
    view.toggleSidebar();
    EXPECT_EQ(view.sidebarToggleText(), "Show Sessions Sidebar");
    view.toggleSidebar();
    EXPECT_TRUE(view.sidebarVisible());

    QSignalSpy notices(&view, &WorkspaceViewModel::fallbackNoticeMessageChanged);
    model->setFallbackNoticeMessage("Using the fallback.");
    EXPECT_TRUE(view.isFallbackNoticePresented());
    view.dismissFallbackNotice();
    // The notice was announced once when set and once when cleared; this second dismissal must
    // leave the count at two.
    view.dismissFallbackNotice();
    EXPECT_FALSE(model->fallbackNoticeMessage());
    EXPECT_EQ(notices.count(), 2) << "clearing what is already clear publishes nothing";
    model->setConfigurationError("Bad profile.");
    view.dismissConfigurationError();
    EXPECT_FALSE(model->configurationError());
}

}  // namespace ploven::workspaceStartupRulesTests
