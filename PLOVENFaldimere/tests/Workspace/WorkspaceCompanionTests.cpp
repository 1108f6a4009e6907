/*
 * Checks how WorkspaceModel creates, registers, retitles and saves companion sessions, and how it
 * explains a model choice that cannot be used. The helpers write the feature catalogue, then load
 * a model with a fixed time zone and a scripted model library, so feature files must be in place
 * before companionModel is called. Two measures recur: persistence().revision() shows whether a
 * save was requested, and drain lets pending writes finish before the store is read. Registered
 * sessions form a set kept apart from the session list, so being in the list does not imply being
 * registered.
 */
#include "PLOVENFaldimere/Workspace/CompanionSessionTitle.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceCompanionTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;

// A fixed offset of 3600 seconds, one hour ahead of UTC, so expected titles do not depend on the
// machine's zone: 08:30Z is written as 09:30.
const QTimeZone testZone(3600);

// Session creation, local inference and the companion features named here.
void enableFeatures(const WorkspaceFixture& fixture, const std::vector<std::string>& companionFeatures) {
    std::vector<FeatureRecord> records = {featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"})};
    for (const auto& feature : companionFeatures) records.push_back(featureRecord(feature));
    fixture.write(PublicBuildConfigurationLoader::featureCatalogueFileName, documentText(featureCatalogueOf(records).toJSON()));
    fixture.writeProfile();
}

// Without a library the model gets one that lists the installable model but sets no installed
// state, which is enough for tests that never choose a model. Tests that do choose one pass
// installedLibrary or their own.
std::unique_ptr<WorkspaceModel> companionModel(const WorkspaceFixture& fixture, std::shared_ptr<ScriptedSessionStore> store = nullptr,
                                               std::shared_ptr<LocalModelLibrary> library = nullptr) {
    WorkspaceModel::Dependencies dependencies;
    dependencies.currentTimeZone = [] { return testZone; };
    dependencies.localModels = library ? std::move(library) : std::make_shared<LocalModelLibrary>(catalogueOf({installableModel()}));
    return fixture.makeLoadedModel(std::move(store), std::move(dependencies));
}

// The state is keyed by model ID, so this string must stay equal to the ID that installableModel()
// gives by default and to the one in tinyChoice.
std::shared_ptr<LocalModelLibrary> installedLibrary() {
    auto library = std::make_shared<LocalModelLibrary>(catalogueOf({installableModel()}));
    library->setState("CM-TINY-1B-4B", LocalModelState::installed);
    return library;
}

const CompanionModelChoice tinyChoice{"CM-TINY-1B-4B", revisionA};

// The turn's time is set explicitly because the automatic title is judged against the time of the
// last prompt.
PLOVENTurn userTurnAt(const Date& at) {
    PLOVENTurn turn = testing::storeTestTurn("hello", 0);
    turn.createdAt = at;
    return turn;
}

// Builds a session without going through the model, so it is neither registered nor saved. Tests
// that need an ordinary session reset companionCharacter afterwards.
PLOVENSession companionSession(const std::string& title, const Date& createdAt, std::vector<PLOVENTurn> turns = {}) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = title;
    session.createdAt = createdAt;
    session.updatedAt = createdAt;
    session.companionCharacter = PLOVENCompanionCharacter::ploven;
    session.turns = std::move(turns);
    return session;
}

}  // namespace

TEST(WorkspaceCompanionConversations, ConversationAndCallAreNewSavedCompanionSessions) {
    const WorkspaceFixture fixture;
    enableFeatures(fixture, {"session.companion", "session.voiceInput"});
    const auto store = fixture.makeStore();
    const auto model = companionModel(fixture, store, installedLibrary());
    // An existing session makes the front() checks meaningful: each new session must be placed
    // before it.
    model->setSessions({companionSession("older", Date::now())});

    const auto conversation = model->createCompanionConversation(CompanionCharacter::ploven);
    ASSERT_TRUE(conversation);
    const PLOVENSession created = model->sessions().front();
    EXPECT_EQ(created.id, *conversation);
    EXPECT_EQ(created.title, CompanionSessionTitle::make(created.createdAt, CompanionCharacter::ploven, testZone));
    EXPECT_EQ(created.updatedAt, created.createdAt);
    EXPECT_EQ(created.companionCharacter, PLOVENCompanionCharacter::ploven);
    // A conversation starts without a model of its own, whereas the call below pins both the ID
    // and the revision it was given.
    EXPECT_FALSE(created.selectedModelID);
    // Its first prompt finds the title automatic.
    EXPECT_TRUE(CompanionSessionTitle::isAutomaticLocalTitle(created.title, created.createdAt, "PLOVEN"));

    const auto call = model->createCompanionCall(CompanionCharacter::ploven, tinyChoice);
    ASSERT_TRUE(call);
    const PLOVENSession callSession = model->sessions().front();
    EXPECT_EQ(callSession.id, *call);
    EXPECT_EQ(callSession.title, "PLOVEN Voice Chat · " + CompanionSessionTitle::timestamp(callSession.createdAt, testZone));
    EXPECT_EQ(callSession.selectedModelID, std::optional<std::string>("CM-TINY-1B-4B"));
    EXPECT_EQ(callSession.selectedModelRevision, std::optional<std::string>(revisionA));
    EXPECT_EQ(callSession.companionCharacter, PLOVENCompanionCharacter::ploven);
    // "older" is a companion session too, yet it is absent here and from the store below:
    // setSessions neither registers nor saves what it is given.
    EXPECT_EQ(model->companionExactModelSessionIDs(), (std::set<UUID>{*conversation, *call}));

    // Saves finish asynchronously, so reading the store before draining could miss the new
    // sessions.
    drain(*model);
    std::set<UUID> stored;
    for (const auto& session : store->store().sessions()) {
        if (session.companionCharacter) stored.insert(session.id);
    }
    EXPECT_EQ(stored, (std::set<UUID>{*conversation, *call}));
}

TEST(WorkspaceCompanionConversations, CreatorsRefuseWithoutTheirFeaturesStoreOrModel) {
    const WorkspaceFixture fixture;
    {
        // Without voice input a call is refused while a conversation is not.
        enableFeatures(fixture, {"session.companion"});
        // The model is installed in each of these blocks, so it cannot be the reason for a refusal
        // that is meant to come from a feature or the store.
        const auto model = companionModel(fixture, nullptr, installedLibrary());
        EXPECT_FALSE(model->createCompanionCall(CompanionCharacter::ploven, tinyChoice));
        EXPECT_TRUE(model->createCompanionConversation(CompanionCharacter::ploven));
    }
    {
        // Voice input alone does not allow a call; a call needs the companion feature as well.
        enableFeatures(fixture, {"session.voiceInput"});
        const auto model = companionModel(fixture, nullptr, installedLibrary());
        EXPECT_FALSE(model->createCompanionConversation(CompanionCharacter::ploven));
        EXPECT_FALSE(model->createCompanionCall(CompanionCharacter::ploven, tinyChoice));
        // Revision 0 means that the refusals came before any save was requested, not that a save
        // was made and undone.
        EXPECT_EQ(model->persistence().revision(), 0u);
    }
    enableFeatures(fixture, {"session.companion", "session.voiceInput"});
    {
        const auto model = companionModel(fixture, nullptr, installedLibrary());
        EXPECT_FALSE(model->createCompanionCall(CompanionCharacter::ploven, std::nullopt));
        // The catalogue has no CM-OTHER. A call is refused for an unknown model just as for a
        // missing choice.
        EXPECT_FALSE(model->createCompanionCall(CompanionCharacter::ploven, CompanionModelChoice{"CM-OTHER", revisionA}));
        EXPECT_EQ(model->persistence().revision(), 0u);
    }
    {
        // A store that failed to load is not written to.
        const auto store = fixture.makeStore();
        // Must be set before companionModel, which loads the sessions; the failed listing is what
        // makes the model refuse to write.
        store->failListing = true;
        const auto model = companionModel(fixture, store, installedLibrary());
        EXPECT_FALSE(model->createCompanionConversation(CompanionCharacter::ploven));
        EXPECT_FALSE(model->createCompanionCall(CompanionCharacter::ploven, tinyChoice));
        EXPECT_EQ(model->persistence().revision(), 0u);
    }
}

TEST(WorkspaceCompanionConversations, RegistrationKeepsOnlyLiveUnarchivedCompanionSessions) {
    const WorkspaceFixture fixture;
    enableFeatures(fixture, {"session.companion"});
    const auto model = companionModel(fixture);
    const auto kept = model->createCompanionConversation(CompanionCharacter::ploven);
    const auto deleted = model->createCompanionConversation(CompanionCharacter::ploven);
    ASSERT_TRUE(kept && deleted);
    model->deleteSession(*deleted);
    drain(*model);
    // Makes sure the deletion has finished, so that the registrations below run with one live and
    // one deleted conversation.
    ASSERT_FALSE(model->session(deleted));

    PLOVENSession archived = companionSession("archived", Date::now());
    archived.isArchived = true;
    PLOVENSession ordinary = companionSession("ordinary", Date::now());
    ordinary.companionCharacter.reset();
    // setSessions replaces the whole list, so the two extra sessions are appended to a copy.
    // Passing only them would drop the kept conversation, and pruning would then remove it from
    // the set.
    auto sessions = model->sessions();
    sessions.push_back(archived);
    sessions.push_back(ordinary);
    model->setSessions(sessions);

    // An ordinary session only prunes the set; an archived one is not added.
    model->registerCompanionConversation(ordinary.id);
    EXPECT_EQ(model->companionExactModelSessionIDs(), std::set<UUID>{*kept});
    model->registerCompanionConversation(archived.id);
    EXPECT_EQ(model->companionExactModelSessionIDs(), std::set<UUID>{*kept});
    // Archiving does not remove a registered session.
    model->archive(*kept);
    model->registerCompanionConversation(*kept);
    EXPECT_EQ(model->companionExactModelSessionIDs(), std::set<UUID>{*kept});
}

TEST(WorkspaceCompanionConversations, MarkingACompanionSessionSavesItAtOnce) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = companionModel(fixture, store);
    const auto id = model->createSession();
    ASSERT_TRUE(id);
    drain(*model);
    // Read after the creation has been drained, so it is the baseline for counting the saves made
    // by marking alone.
    const auto revision = model->persistence().revision();

    model->markCompanionSession(*id);
    EXPECT_EQ(model->session(id)->companionCharacter, PLOVENCompanionCharacter::ploven);
    EXPECT_EQ(model->companionExactModelSessionIDs(), std::set<UUID>{*id});
    drain(*model);
    ASSERT_EQ(store->store().sessions().size(), 1u);
    EXPECT_EQ(store->store().sessions().front().companionCharacter, PLOVENCompanionCharacter::ploven);
    // Marking it again saves nothing more.
    model->markCompanionSession(*id);
    // One more than the baseline: the first marking accounts for the single save and the repeated
    // one adds none.
    EXPECT_EQ(model->persistence().revision(), revision + 1);
}

TEST(WorkspaceCompanionConversations, AcceptedPromptsMoveOnlyAutomaticTitlesForward) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = companionModel(fixture, store);
    const Date created = *Date::parseISO8601("2025-03-04T09:00:00Z");
    // In the test zone this is 18:07:09; the 400 milliseconds do not appear in a title, so
    // matching has to work on whole seconds.
    const Date lastPrompt = *Date::parseISO8601("2025-03-04T17:07:09.400Z");
    const Date accepted = *Date::parseISO8601("2025-03-05T08:30:00Z");
    // The accepted prompt's 08:30Z in the test zone, one hour ahead. Every title judged automatic
    // must become this one.
    const std::string next = "PLOVEN · 2025-03-05 09:30:00";

    struct Case {
        std::string name;
        PLOVENSession session;
        std::string expectedTitle;
    };
    // Its title would pass as automatic, so the missing companion character is the only thing that
    // protects it.
    PLOVENSession ordinary = companionSession("PLOVEN · 2025-03-04 18:07:09", created, {userTurnAt(lastPrompt)});
    ordinary.companionCharacter.reset();
    // Titles are matched against the last prompt at 17:07:09Z, or the creation time at 09:00Z when
    // there is no prompt. 18:07:09 and 12:07:09 are that prompt at +1 and -5 hours, and 10:00:00
    // is the creation at +1. The legacy title holds the creation time in UTC and counts even
    // though a prompt followed. 18:09:09 would need an offset of one hour and two minutes, so it
    // is taken as edited and kept.
    const std::vector<Case> cases = {
        // Written at the last prompt in UTC+01:00, then in UTC-05:00: both automatic.
        {"automatic", companionSession("PLOVEN · 2025-03-04 18:07:09", created, {userTurnAt(lastPrompt)}), next},
        {"other zone", companionSession("PLOVEN · 2025-03-04 12:07:09", created, {userTurnAt(lastPrompt)}), next},
        {"no prompt yet", companionSession("PLOVEN · 2025-03-04 10:00:00", created), next},
        {"legacy", companionSession("PLOVEN · 2025-03-04 09:00:00 Z", created, {userTurnAt(lastPrompt)}), next},
        {"edited", companionSession("PLOVEN · 2025-03-04 18:09:09", created, {userTurnAt(lastPrompt)}),
         "PLOVEN · 2025-03-04 18:09:09"},
        {"user's own", companionSession("Trip plans", created, {userTurnAt(lastPrompt)}), "Trip plans"},
        {"voice call", companionSession("PLOVEN Voice Chat · 2025-03-04 18:07:09", created, {userTurnAt(lastPrompt)}),
         "PLOVEN Voice Chat · 2025-03-04 18:07:09"},
        {"no companion", ordinary, "PLOVEN · 2025-03-04 18:07:09"},
    };
    std::vector<PLOVENSession> sessions;
    for (const auto& c : cases) sessions.push_back(c.session);
    // The sessions keep the order of the cases, because the update below addresses a session by
    // its index in the model's list.
    model->setSessions(sessions);
    const auto revision = model->persistence().revision();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        model->updateCompanionLastActiveTitleIfNeeded(index, accepted);
        EXPECT_EQ(model->sessions()[index].title, cases[index].expectedTitle) << cases[index].name;
    }
    // The caller saves.
    EXPECT_EQ(model->persistence().revision(), revision);
}

TEST(WorkspaceCompanionConversations, ModelIssuesNameWhatKeepsTheChoiceFromUse) {
    const WorkspaceFixture fixture;
    auto library = std::make_shared<LocalModelLibrary>(catalogueOf({installableModel(), installableModel("CM-SECOND")}));
    library->setState("CM-TINY-1B-4B", LocalModelState::installed);
    library->setState("CM-SECOND", LocalModelState::installed);
    const auto model = companionModel(fixture, nullptr, library);
    const std::string notInstalled = "The selected companion model is not installed and enabled. Review Settings → Models.";
    EXPECT_EQ(model->companionModelIssue(std::nullopt),
              "Choose a model in the Companion’s Model and message options or Settings → Companion.");
    // The tab makes the ID malformed, which is reported as an invalid choice rather than as a
    // model that is not installed.
    EXPECT_EQ(model->companionModelIssue(CompanionModelChoice{"CM-TINY\t1B", revisionA}),
              "The saved companion model choice is invalid. Choose another model in the Companion’s Model and message options "
              "or Settings → Companion.");
    // The ID is known and installed but the revision differs from the catalogue's, so the revision
    // is part of the choice and is not replaced by the available one.
    EXPECT_EQ(model->companionModelIssue(CompanionModelChoice{"CM-TINY-1B-4B", "fedcba9876543210fedcba9876543210fedcba98"}),
              "The selected Local model revision is unavailable. Choose another companion model.");
    EXPECT_EQ(model->companionModelIssue(tinyChoice), std::nullopt);
    // The same choice was usable a line earlier; a download paused halfway no longer counts as
    // installed.
    library->setState("CM-TINY-1B-4B", LocalModelState::paused(0.5));
    EXPECT_EQ(model->companionModelIssue(tinyChoice), notInstalled);
    // CM-SECOND is still installed here, so disabling alone is enough to block it. Both causes
    // share one message, which is why its text names both conditions.
    library->setDisabledModelIDs({"CM-SECOND"});
    EXPECT_EQ(model->companionModelIssue(CompanionModelChoice{"CM-SECOND", revisionA}), notInstalled);
}

}  // namespace ploven::workspaceCompanionTests
