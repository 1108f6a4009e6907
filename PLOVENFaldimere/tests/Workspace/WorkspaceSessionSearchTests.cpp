/*
 * Puts a fixed list of sessions into the model and compares the titles that filteredSessions
 * returns, in order. The first argument picks archived or unarchived sessions, the query narrows
 * them by title, and the result has pinned sessions first and then the latest change. Nothing is
 * changed between queries, so each one filters the same list.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceSessionSearchTests {
namespace {

using namespace ploven::workspaceTesting;

// The creation time is the same for each session, so the expected order rests on the pin, the last
// change and the place in the list.
PLOVENSession titled(const std::string& title, double updatedAt, bool pinned = false, bool archived = false) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = title;
    session.createdAt = Date::fromSecondsSinceReferenceDate(1);
    session.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    session.isPinned = pinned;
    session.isArchived = archived;
    return session;
}

std::vector<std::string> titlesOf(const std::vector<PLOVENSession>& sessions) {
    std::vector<std::string> titles;
    for (const auto& session : sessions) titles.push_back(session.title);
    return titles;
}

}  // namespace

TEST(WorkspaceSessionSearch, MatchesTrimmedTitleTextInAnyCaseWithinOneArchiveState) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    // Only the text of a turn has the words looked for, so this session must be missing from the
    // holiday results.
    PLOVENSession withTurnText = titled("Groceries", 40);
    withTurnText.turns = {testing::storeTestTurn("the Holiday plan", 0)};
    model->setSessions({titled("Holiday plan", 10), titled("HOLIDAY PLANNING", 30), titled("holi day", 20),
                        titled("Old holiday plan", 50, false, true), withTurnText, titled("Ünïcode Straße", 5)});

    // A blank query is no filter: the five unarchived sessions come back by last change, 40, 30,
    // 20, 10, 5.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"  holiday PLAN \n", {"HOLIDAY PLANNING", "Holiday plan"}},
        {"holi day", {"holi day"}},
        {" \n\t ", {"Groceries", "HOLIDAY PLANNING", "holi day", "Holiday plan", "Ünïcode Straße"}},
        {"", {"Groceries", "HOLIDAY PLANNING", "holi day", "Holiday plan", "Ünïcode Straße"}},
        {"ÜNÏCODE", {"Ünïcode Straße"}},
        {"nothing", {}},
    };
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(titlesOf(model->filteredSessions(false, query)), expected) << query;
    }
    EXPECT_EQ(titlesOf(model->filteredSessions(true, "holiday")), std::vector<std::string>{"Old holiday plan"});
    EXPECT_TRUE(model->filteredSessions(true, "groceries").empty());
}

TEST(WorkspaceSessionSearch, PinnedFirstThenNewestWithTiesInListOrder) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    // The pinned session last changed long ago still leads; equal times keep the list's order.
    model->setSessions({titled("tie first", 100), titled("old pinned", 1, true), titled("newest", 200),
                        titled("tie second", 100), titled("pinned newer", 50, true)});
    // Pinned sessions by time are 50 and 1, then come 200 and the two at 100.
    EXPECT_EQ(titlesOf(model->filteredSessions(false, "")),
              (std::vector<std::string>{"pinned newer", "old pinned", "newest", "tie first", "tie second"}));
}

}  // namespace ploven::workspaceSessionSearchTests
