/*
 * Checks a list model that shows one section of a workspace's sessions, narrowed by archive state,
 * pinning and a title search. Each test fills a workspace with the same five sessions, attaches
 * one or two lists to it, then changes either the filters or the workspace. The titles are read
 * back for the outcome, while signal logs record which rows were announced, so a full reset would
 * fail even if it left the right rows. Logs are cleared between steps because their entries add
 * up.
 */
#include "PLOVENFaldimere/Sidebar/SessionListModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Sidebar/SidebarTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ploven::sessionListModelTests {
namespace {

using namespace ploven::workspaceTesting;
using listModelTesting::ModelContractCheck;
using listModelTesting::ModelSignalLog;

// Builds a session with a single turn, whose time decides its place in the list. The session's own
// created and updated dates are both fixed at 1, so they cannot produce the expected order. The
// turn keeps its default role, which has to count as a user message.
PLOVENSession sessionTitled(const std::string& title, double lastUserMessageAt, bool pinned = false, bool archived = false) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = title;
    session.createdAt = Date::fromSecondsSinceReferenceDate(1);
    session.updatedAt = session.createdAt;
    session.isPinned = pinned;
    session.isArchived = archived;
    PLOVENTurn message;
    message.id = UUID::random();
    message.requestID = UUID::random();
    // Every session carries this text, so a search that read turns would find all four unarchived
    // sessions for "proj" instead of two.
    message.text = "proj is mentioned here, not in the title";
    message.createdAt = Date::fromSecondsSinceReferenceDate(lastUserMessageAt);
    session.turns.push_back(message);
    return session;
}

std::vector<std::string> titles(const SessionListModel& model) {
    std::vector<std::string> result;
    for (int row = 0; row < model.rowCount(); ++row) {
        result.push_back(model.data(model.index(row), SessionListModel::TitleRole).toString().toStdString());
    }
    return result;
}

// The fixture is declared first because it makes the model, and it therefore outlives it. The
// message times fall from 40 to 10, so sessions 0 to 3 start out at history rows 0 to 3, and
// session 4 is the archived one. The tests use this vector to look up ids by position, even after
// the workspace has renamed or moved a session.
struct SidebarWorkspace {
    WorkspaceFixture fixture;
    std::unique_ptr<WorkspaceModel> model = fixture.makeScriptedModel();
    std::vector<PLOVENSession> sessions{sessionTitled("Project A", 40, true), sessionTitled("my PROJECT", 30),
                                        sessionTitled("Café notes", 20), sessionTitled("Other", 10),
                                        sessionTitled("Old project", 5, false, true)};
    SidebarWorkspace() { model->setSessions(sessions); }
};

}  // namespace

TEST(SessionListModel, ListsOneSectionOfTheSidebarRowsWhoseTitleContainsTheTrimmedSearch) {
    SidebarWorkspace w;
    struct Case {
        bool archived;
        bool pinnedOnly;
        QString search;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {false, false, "", {"Project A", "my PROJECT", "Café notes", "Other"}},
        {false, false, "   ", {"Project A", "my PROJECT", "Café notes", "Other"}},
        // Letter case is ignored, surrounding spaces are trimmed; turn text is not searched.
        {false, false, "  proj \n", {"Project A", "my PROJECT"}},
        // Accents count.
        {false, false, "cafe", {}},
        {false, false, "CAFÉ", {"Café notes"}},
        {false, true, "", {"Project A"}},
        {false, true, "my", {}},
        {true, false, "proj", {"Old project"}},
        {true, false, "other", {}},
    };
    // One list goes through all the cases, so each case is also a change from the filters of the
    // one before. All three filters are set every time so that nothing carries over.
    SessionListModel list(*w.model);
    const ModelContractCheck check(&list);
    for (const Case& c : cases) {
        list.setArchived(c.archived);
        list.setPinnedOnly(c.pinnedOnly);
        list.setSearchText(c.search);
        EXPECT_EQ(titles(list), c.expected) << "archived " << c.archived << ", pinned " << c.pinnedOnly << ", search \""
                                            << c.search.toStdString() << "\"";
        EXPECT_EQ(list.count(), static_cast<int>(c.expected.size()));
    }
    list.setArchived(false);
    list.setPinnedOnly(false);
    list.setSearchText({});
    // The index is a row of the list as filtered now: the archived session gives -1 although the
    // workspace holds it, just as text that is no id does.
    EXPECT_EQ(list.indexOfSession(toQString(w.sessions[2].id)), 2);
    EXPECT_EQ(list.indexOfSession(toQString(w.sessions[4].id)), -1);
    EXPECT_EQ(list.indexOfSession("not an id"), -1);
    EXPECT_EQ(list.data(list.index(0), SessionListModel::SessionIDRole).toString(), toQString(w.sessions[0].id));
    EXPECT_TRUE(list.data(list.index(0), SessionListModel::IsPinnedRole).toBool());
    // The role gives the time of the user message, 40, and not the session's updatedAt, which is
    // 1.
    EXPECT_EQ(list.data(list.index(0), SessionListModel::UpdatedAtRole).toDateTime(),
              toQDateTime(Date::fromSecondsSinceReferenceDate(40)));
    EXPECT_EQ(list.data(list.index(0), SessionListModel::ProjectIDRole).toString(), QString());
}

TEST(SessionListModel, FollowsTheWorkspaceRowByRowInsteadOfResetting) {
    SidebarWorkspace w;
    SessionListModel history(*w.model);
    SessionListModel archive(*w.model);
    // Switched before the logs are attached, so the rows this changes are not recorded.
    archive.setArchived(true);
    const ModelContractCheck historyCheck(&history);
    const ModelContractCheck archiveCheck(&archive);
    ModelSignalLog historyLog(history);
    ModelSignalLog archiveLog(archive);
    const UUID other = w.sessions[3].id;

    // A rename changes one row, in place.
    w.model->renameSession(w.sessions[1].id, "Renamed");
    EXPECT_EQ(historyLog.lines, (std::vector<std::string>{"change 1 [title,display]"}));
    EXPECT_EQ(titles(history)[1], "Renamed");

    // A new user message moves its session to the top.
    historyLog.clear();
    // This is a copy: the edit reaches the lists only when the whole vector is handed back, and
    // the difference must then be worked out from it.
    auto sessions = w.model->sessions();
    for (auto& session : sessions) {
        if (session.id == other) session.turns.back().createdAt = Date::fromSecondsSinceReferenceDate(99);
    }
    w.model->setSessions(sessions);
    // The move comes first, so the change that follows names the new row 0 and not the old row 3.
    EXPECT_EQ(historyLog.lines, (std::vector<std::string>{"move 3->0", "change 0 [updatedAt]"}));
    EXPECT_EQ(titles(history), (std::vector<std::string>{"Other", "Project A", "Renamed", "Café notes"}));

    // Archiving leaves one section and enters the other.
    historyLog.clear();
    // "Other" now has time 99 against 5 for "Old project", so it enters the archive at row 0.
    w.model->archive(other);
    EXPECT_EQ(historyLog.lines, (std::vector<std::string>{"remove 0..0"}));
    EXPECT_EQ(archiveLog.lines, (std::vector<std::string>{"insert 0..0"}));
    EXPECT_EQ(titles(archive), (std::vector<std::string>{"Other", "Old project"}));

    // A new session is inserted at the top; a deleted one removed once the store deleted it.
    historyLog.clear();
    const auto created = w.model->createSession();
    ASSERT_TRUE(created);
    EXPECT_EQ(historyLog.lines, (std::vector<std::string>{"insert 0..0"}));
    historyLog.clear();
    w.model->deleteSession(w.sessions[2].id);
    // The row goes only once the pending work has run. The new session on top has pushed the
    // others down: Project A is row 1, Renamed row 2 and Café notes row 3, which is the row
    // removed.
    drain(*w.model);
    EXPECT_EQ(historyLog.lines, (std::vector<std::string>{"remove 3..3"}));

    // Writing the same list again, or a change the sidebar does not show, says nothing.
    historyLog.clear();
    archiveLog.clear();
    w.model->setSessions(w.model->sessions());
    // An assistant reply moves no row: only a user message counts as activity.
    sessions = w.model->sessions();
    PLOVENSession& answered = *std::ranges::find(sessions, w.sessions[0].id, &PLOVENSession::id);
    // Copied out first, so that push_back does not append an element of the very vector it may
    // reallocate.
    PLOVENTurn reply = answered.turns.back();
    reply.id = UUID::random();
    reply.role = PLOVENTurnRole::assistant;
    // Far later than the user message at 40, so if replies counted the row would at least announce
    // a new updatedAt.
    reply.createdAt = Date::fromSecondsSinceReferenceDate(500);
    answered.turns.push_back(reply);
    w.model->setSessions(sessions);
    // These checks cover both writes above, the identical list and the added reply, since the logs
    // were not cleared in between.
    EXPECT_TRUE(historyLog.lines.empty());
    EXPECT_TRUE(archiveLog.lines.empty());
}

TEST(SessionListModel, ASearchChangeRemovesAndInsertsOnlyTheRowsThatStopOrStartMatching) {
    SidebarWorkspace w;
    SessionListModel history(*w.model);
    const ModelContractCheck check(&history);
    ModelSignalLog log(history);
    history.setSearchText("o");
    // "Café notes" and "Other" both hold an o; every title does: nothing changes.
    EXPECT_TRUE(log.lines.empty());
    // Only rows 0 and 1 contain "pro". The two that drop out are neighbours, so they are announced
    // as one range, and clearing the search brings them back as one range too.
    history.setSearchText("pro");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"remove 2..3"}));
    log.clear();
    history.setSearchText("");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"insert 2..3"}));
}

TEST(SessionListModel, ASearchReadsTheTitlesAsTheyAreNow) {
    SidebarWorkspace w;
    SessionListModel history(*w.model);
    // Set while no title matches, so the later rename has to be tested against a search that is
    // already in force.
    history.setSearchText("renamed");
    EXPECT_TRUE(titles(history).empty());
    std::vector<PLOVENSession> sessions = w.sessions;
    sessions[3].title = "Renamed";
    w.model->setSessions(sessions);
    EXPECT_EQ(titles(history), (std::vector<std::string>{"Renamed"}));
    // The escapes are a capital and a small U with umlaut, so letter case is ignored beyond ASCII
    // as well. An escape of this kind takes exactly four hex digits, so the B after it remains a
    // letter. Only the search, the second argument, has spaces to trim.
    EXPECT_TRUE(SessionListModel::titleMatches("\u00DCBER", " \u00FCber "));
}

}  // namespace ploven::sessionListModelTests
