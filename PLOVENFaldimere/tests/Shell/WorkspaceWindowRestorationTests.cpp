/*
 * Checks how the window snapshot is kept as JSON data in the user defaults, how it is reconciled
 * with the sessions that still exist, and how the command router answers for registered windows.
 * The storage tests write raw bytes beneath the store and read them back, so decoding and encoding
 * are each compared with literal text instead of only with each other. The snapshot test works on
 * plain values. The router test takes one shared window state through registration, selection and
 * removal, in that order.
 */
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowCommandRouter.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowRestorationStore.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ploven::workspaceWindowRestorationTests {
namespace {

// Members are built in the order they are declared: the temporary folder must exist before the
// defaults path is formed from it, and the store needs the defaults. Destruction runs the other
// way, so the folder goes last.
struct DefaultsFixture {
    QTemporaryDir folder;
    UserDefaults defaults{std::filesystem::path(folder.path().toStdString()) / "defaults.conf"};
    WorkspaceWindowRestorationStore store{defaults};

    void storeText(std::string_view text) {
        // Written as a byte vector and not with setString, because the store reads the key as
        // data.
        defaults.setData(WorkspaceWindowRestorationStore::defaultKey, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // A missing key gives the same empty string as a stored value of no bytes.
    std::string storedText() const {
        const auto bytes = defaults.data(WorkspaceWindowRestorationStore::defaultKey);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
};

// Dereferences the parse result unchecked, so pass well-formed UUID text only.
UUID id(std::string_view text) { return *UUID::parse(text); }

// The three ids ascend in this order, which is the order expected in the normalised lists below.
const UUID low = id("11111111-1111-4111-8111-111111111111");
const UUID mid = id("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
const UUID high = id("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC");

}  // namespace

TEST(WorkspaceWindowRestorationStore, UnusableStoredValuesReadAsTheDefaultSnapshot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{"},
        {"no detached list", R"({"schemaVersion":1,"primarySelectedSessionID":"11111111-1111-4111-8111-111111111111"})"},
        {"foreign version", R"({"schemaVersion":2,"detachedSessionIDs":["11111111-1111-4111-8111-111111111111"]})"},
        {"version as text", R"({"schemaVersion":"1","detachedSessionIDs":[]})"},
        {"not a UUID", R"({"schemaVersion":1,"detachedSessionIDs":["nope"]})"},
        {"primary not a UUID", R"({"schemaVersion":1,"primarySelectedSessionID":"x","detachedSessionIDs":[]})"},
        {"an array", "[]"},
    };
    for (const auto& [name, text] : cases) {
        // A new fixture for each case keeps one stored value from reaching the next.
        DefaultsFixture fixture;
        fixture.storeText(text);
        // One bad part discards the whole value: "no detached list" carries a valid primary id,
        // yet that id does not survive into the loaded snapshot.
        EXPECT_EQ(fixture.store.load(), WorkspaceWindowRestorationSnapshot{}) << name;
    }
    DefaultsFixture empty;
    EXPECT_EQ(empty.store.load(), WorkspaceWindowRestorationSnapshot{});
    empty.defaults.setString(WorkspaceWindowRestorationStore::defaultKey, R"({"schemaVersion":1,"detachedSessionIDs":[]})");
    EXPECT_EQ(empty.store.load(), WorkspaceWindowRestorationSnapshot{}) << "a text value is not data";
}

TEST(WorkspaceWindowRestorationStore, StoresCompactNormalisedJSONAndReadsItBack) {
    DefaultsFixture fixture;
    // Unsorted input with a duplicate: high, low, high, mid is written as low, mid, high. The
    // absent primary leaves its key out of the text instead of writing a null.
    fixture.store.save({1, std::nullopt, {high, low, high, mid}});
    EXPECT_EQ(fixture.storedText(),
              R"({"schemaVersion":1,"detachedSessionIDs":["11111111-1111-4111-8111-111111111111",)"
              R"("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC"]})");
    EXPECT_EQ(fixture.store.load(), (WorkspaceWindowRestorationSnapshot{1, std::nullopt, {low, mid, high}}));

    // Text that save would not produce: a lower-case primary id and an unsorted list with a
    // duplicate. Loading has to normalise too, so high, low, high reads as low, high.
    fixture.storeText(R"({"schemaVersion":1,"primarySelectedSessionID":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",)"
                      R"("detachedSessionIDs":["CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC","11111111-1111-4111-8111-111111111111",)"
                      R"("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC"]})");
    EXPECT_EQ(fixture.store.load(), (WorkspaceWindowRestorationSnapshot{1, mid, {low, high}}));
    // A load followed by a save rewrites the id, so the lower-case primary stored above comes back
    // in upper case.
    fixture.store.save(fixture.store.load());
    EXPECT_NE(fixture.storedText().find(R"("primarySelectedSessionID":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA")"),
              std::string::npos)
        << fixture.storedText();
}

TEST(WorkspaceWindowRestorationSnapshot, ReconcilingKeepsOnlySessionsThatStillExist) {
    // Here low is both the primary and a detached session, and reconciling leaves it in both
    // places while it exists.
    const WorkspaceWindowRestorationSnapshot snapshot{1, low, {high, mid, low}};
    struct Case {
        const char* name;
        std::set<UUID> valid;
        std::optional<UUID> fallback;
        WorkspaceWindowRestorationSnapshot expected;
    };
    const std::vector<Case> cases = {
        {"all exist", {low, mid, high}, mid, {1, low, {low, mid, high}}},
        {"primary gone, fallback valid", {mid, high}, mid, {1, mid, {mid, high}}},
        {"primary gone, fallback gone", {high}, mid, {1, std::nullopt, {high}}},
        {"primary gone, no fallback", {mid}, std::nullopt, {1, std::nullopt, {mid}}},
        {"nothing exists", {}, low, {1, std::nullopt, {}}},
    };
    // The primary stays if it is valid, else the fallback is taken if that is valid, else there is
    // none. With {mid, high} valid and mid as fallback, mid becomes primary and also stays
    // detached; with only {high} valid the same fallback is refused.
    for (const auto& c : cases) EXPECT_EQ(snapshot.reconciling(c.valid, c.fallback), c.expected) << c.name;
}

TEST(WorkspaceWindowCommandRouter, AnswersOnlyForRegisteredWindows) {
    WorkspaceWindowCommandRouter router;
    auto state = std::make_shared<WorkspaceWindowState>(std::nullopt, false, nullptr);
    const std::string primary = WorkspaceWindowCommandRouter::primaryWorkspaceIdentifier();
    EXPECT_EQ(primary, "app.ploven.faldimere.primary-workspace");
    router.registerState(state, primary);

    // Neither a missing identifier nor an unknown one falls back to the only registered window.
    EXPECT_FALSE(router.selectedSessionID(std::nullopt));
    EXPECT_FALSE(router.selectedSessionID(std::string("elsewhere")));
    EXPECT_FALSE(router.requestAttachmentImport(primary)) << "no selected session";
    EXPECT_FALSE(state->showsAttachmentImporter());

    const UUID session = UUID::random();
    // The selection is set after registration and the router still reports it, so it must read the
    // shared state at the time of the call.
    state->setSelectedSessionID(session);
    EXPECT_EQ(router.selectedSessionID(primary), session);
    EXPECT_TRUE(router.requestAttachmentImport(primary));
    // The result tells whether the window can take the request, not whether the importer flag
    // changed.
    EXPECT_TRUE(router.requestAttachmentImport(primary)) << "also when already requested";
    EXPECT_TRUE(state->showsAttachmentImporter());

    router.unregister(primary);
    // Removing an identifier that is already gone must do nothing.
    router.unregister(primary);
    EXPECT_FALSE(router.selectedSessionID(primary));
    EXPECT_FALSE(router.requestAttachmentImport(primary));
}

}  // namespace ploven::workspaceWindowRestorationTests
