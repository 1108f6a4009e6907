/*
 * Checks the flat list of rows that the sidebar shows for sections, notebooks, folders and
 * sessions. A workspace with known contents is placed in a model, the row model is built over it,
 * and its rows are turned into short text lines to compare. The first two tests look at the whole
 * list after opening, closing and searching. The last one changes the workspace and reads the
 * recorded model signals, to show that the list is updated in place and not reset.
 */
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarRowModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Sidebar/SidebarTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::workspaceSidebarRowModelTests {
namespace {

using listModelTesting::ModelContractCheck;
using listModelTesting::ModelSignalLog;
using sidebarTesting::notebookFolder;
using sidebarTesting::sidebarSession;
using workspaceTesting::drain;
using Model = WorkspaceSidebarRowModel;

// One line per row: "[Pinned]" (a trailing "-" when closed), "(placeholder)", "notebook Work 3+",
// "folder Drafts 1", and a session's title with its indentation and icon.
std::vector<std::string> dump(const Model& rows) {
    // The lines are built only from the model's roles, as a view would read them, so a wrong role
    // value shows up as a wrong line.
    std::vector<std::string> lines;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex index = rows.index(row);
        const auto text = [&](int role) { return rows.data(index, role).toString().toStdString(); };
        const bool open = rows.data(index, Model::IsExpandedRole).toBool();
        // Two spaces per level: Drafts at depth 2 is printed after four spaces. Section headers
        // leave the indentation out.
        const std::string indent(static_cast<std::size_t>(2 * rows.data(index, Model::DepthRole).toInt()), ' ');
        switch (rows.data(index, Model::KindRole).value<Model::Kind>()) {
        case Model::Kind::SectionHeader:
            lines.push_back("[" + text(Model::TitleRole) + "]" + (open ? "" : "-"));
            break;
        case Model::Kind::Placeholder:
            lines.push_back(indent + "(" + text(Model::TitleRole) + ")");
            break;
        case Model::Kind::Notebook:
        case Model::Kind::Folder:
            // A closed notebook or folder has no mark and an open one gets a plus, the reverse of
            // the section headers, where the closed state is marked.
            lines.push_back(indent + text(Model::TitleRole) + " " + std::to_string(rows.data(index, Model::CountRole).toInt()) +
                            (open ? "+" : ""));
            break;
        case Model::Kind::Session:
            lines.push_back(indent + text(Model::TitleRole) + " <" + text(Model::SymbolRole) + ">" + text(Model::ProjectSuffixRole));
            break;
        }
    }
    return lines;
}

// Returns the first row with this title, or -1. A session can have several rows, so for Plans this
// is the one under Pinned while that section is open.
int rowOf(const Model& rows, const std::string& title) {
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.data(rows.index(row), Model::TitleRole).toString().toStdString() == title) return row;
    }
    return -1;
}

// The base class is built first, so work.id exists when the folders are made, and drafts has to be
// declared before inner, which uses its identifier. The constructor body places everything once
// all the members are ready.
struct SidebarWorkspace : sidebarTesting::NotebookWorkspace {
    PLOVENNotebookFolder drafts = notebookFolder(work.id, "Drafts");
    PLOVENNotebookFolder inner = notebookFolder(work.id, "Inner", drafts.id);
    // The tests pick sessions by index, so the order matters: 0 Plans, 1 Loose, 2 Deep, 3 Unfiled,
    // 4 Old. The activity times fall from 50 to 10, the same order in which History is expected to
    // list them.
    std::vector<PLOVENSession> sessions{sidebarSession("Plans", 50, work.id, drafts.id, true),
                                        sidebarSession("Loose", 40, work.id),
                                        sidebarSession("Deep", 30, work.id, inner.id), sidebarSession("Unfiled", 20),
                                        sidebarSession("Old", 10, std::nullopt, std::nullopt, false, true)};

    SidebarWorkspace() { place({drafts, inner}, sessions); }
};

}  // namespace

// Plans is pinned and filed in Drafts, so it can appear three times: under Pinned, in its folder
// and in History. Work shows 3 because a notebook counts the sessions of its folders too, at any
// depth: Plans, Loose and Deep.
TEST(WorkspaceSidebarRowModel, ListsTheFourSectionsWithASessionInEveryPlaceItStands) {
    SidebarWorkspace w;
    Model rows(*w.model);
    const ModelContractCheck check(&rows);
    // Archive starts closed; notebooks and folders start closed.
    EXPECT_EQ(dump(rows), (std::vector<std::string>{"[Pinned]", "  Plans <pin-fill>  ·  Work", "[Notebooks]", "  Work 3",
                                                    "  Empty 0", "[History]", "  Plans <bubble-left-and-bubble-right>  ·  Work",
                                                    "  Loose <bubble-left-and-bubble-right>  ·  Work",
                                                    "  Deep <bubble-left-and-bubble-right>  ·  Work",
                                                    "  Unfiled <bubble-left-and-bubble-right>", "[Archive]-"}));

    // Opened, a notebook shows its folders before its own sessions, and an empty one its placeholder;
    // a folder counts only the sessions directly in it.
    rows.toggleExpanded(rowOf(rows, "Work"));
    // Folders are opened by identifier here, which needs no row number.
    rows.setNodeExpanded(w.drafts.id, true);
    rows.setNodeExpanded(w.inner.id, true);
    // Opening a row shifts the ones below it, so each row number is looked up again just before it
    // is used.
    rows.toggleExpanded(rowOf(rows, "Empty"));
    rows.toggleExpanded(rowOf(rows, "Archive"));
    // History starts open, so this toggle closes it, while the same call for Archive just above
    // opened that section.
    rows.toggleExpanded(rowOf(rows, "History"));
    EXPECT_EQ(dump(rows), (std::vector<std::string>{"[Pinned]", "  Plans <pin-fill>  ·  Work", "[Notebooks]", "  Work 3+",
                                                    "    Drafts 1+", "      Inner 1+",
                                                    "        Deep <bubble-left-and-bubble-right>  ·  Work",
                                                    "      Plans <bubble-left-and-bubble-right>  ·  Work",
                                                    "    Loose <bubble-left-and-bubble-right>  ·  Work", "  Empty 0+",
                                                    "    (Drop Sessions here)", "[History]-", "[Archive]",
                                                    "  Old <archivebox>"}));
    // Drafts, Inner, Deep, then Plans.
    const QModelIndex plansInFolder = rows.index(rowOf(rows, "Drafts") + 3);
    // Drafts is row 4 here, so this is row 7, whereas rowOf with "Plans" would give row 1 under
    // Pinned. The occurrence text names the place as well as the session. The drag payload names
    // the session alone, so it does not depend on which row is dragged.
    EXPECT_EQ(rows.data(plansInFolder, Model::OccurrenceRole).toString().toStdString(),
              "folder:" + w.drafts.id.uuidString() + "/" + w.sessions[0].id.uuidString());
    EXPECT_EQ(rows.data(plansInFolder, Model::DragPayloadRole).toString().toStdString(), "session:" + w.sessions[0].id.uuidString());
    EXPECT_EQ(rows.data(rows.index(rowOf(rows, "Drafts")), Model::DragPayloadRole).toString().toStdString(),
              "folder:" + w.drafts.id.uuidString());
    EXPECT_EQ(rows.data(rows.index(rowOf(rows, "Work")), Model::DragPayloadRole).toString(), "") << "notebooks are not dragged";
    EXPECT_EQ(rows.data(rows.index(rowOf(rows, "Old")), Model::AccessibilityValueRole).toString(), "");
    // Row 1 is Plans under Pinned, directly below the section header.
    EXPECT_EQ(rows.data(rows.index(1), Model::AccessibilityValueRole).toString(), "Notebook Work");
}

// The search text is trimmed and compared without regard to case, so "  LOO " finds Loose.
// Notebooks and folders stay listed when nothing in them matches, and their counts cover only the
// matches: Work drops from 3 to 1 and Drafts to 0.
TEST(WorkspaceSidebarRowModel, EmptySectionsShowTheirTextsAndTheSearchFiltersEverySection) {
    SidebarWorkspace w;
    Model rows(*w.model);
    const ModelContractCheck check(&rows);
    // Archive has to be open, or its placeholder row would not be listed.
    rows.setSectionExpanded(Model::Section::Archive, true);
    rows.setNodeExpanded(w.work.id, true);
    rows.setSearchText("  LOO ");
    EXPECT_EQ(dump(rows), (std::vector<std::string>{"[Pinned]", "  (No pinned Sessions)", "[Notebooks]", "  Work 1+",
                                                    "    Drafts 0", "    Loose <bubble-left-and-bubble-right>  ·  Work",
                                                    "  Empty 0", "[History]", "  Loose <bubble-left-and-bubble-right>  ·  Work",
                                                    "[Archive]", "  (No archived Sessions)"}));
    // A search for a plain e keeps no title whose only e carries an accent.
    w.model->renameSession(w.sessions[3].id, "Caf\u00E9");
    rows.setSearchText("cafe");
    EXPECT_EQ(rowOf(rows, "Caf\u00E9"), -1);
    // Ignoring case reaches accented letters as well: CAFÉ finds Café. The renamed session is not
    // archived and History is open, so a match has a row to appear in.
    rows.setSearchText("CAF\u00C9");
    EXPECT_NE(rowOf(rows, "Caf\u00E9"), -1);
}

TEST(WorkspaceSidebarRowModel, FollowsInsertsMovesAndDeletesRowByRow) {
    SidebarWorkspace w;
    Model rows(*w.model);
    const ModelContractCheck check(&rows);
    // Work and Drafts are opened so that sessions have rows in the notebook tree and not only in
    // History.
    rows.setNodeExpanded(w.work.id, true);
    rows.setNodeExpanded(w.drafts.id, true);
    // The log starts after the opening calls, so their insertions are not among the lines counted
    // below.
    ModelSignalLog log(rows);

    // Renaming a session touches each of its rows and nothing else.
    w.model->renameSession(w.sessions[1].id, "Looser");
    for (const std::string& line : log.lines) EXPECT_EQ(line.substr(0, 7), "change ") << line;
    // Loose is not pinned, so it has exactly two rows, one under Work and one in History. The loop
    // above would also pass on an empty log, which this count rules out.
    EXPECT_EQ(log.lines.size(), 2u);

    // Filing a session moves its notebook row: one removal and one insertion, no reset.
    log.clear();
    ASSERT_TRUE(w.model->assignSession(w.sessions[1].id, w.work.id, w.drafts.id));
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "reset"), 0);
    // Drafts is open, so the session also has a row at its new place.
    EXPECT_NE(rowOf(rows, "Looser"), -1);

    // A new folder, a moved folder and a deleted notebook.
    ASSERT_TRUE(w.model->createNotebookFolder(w.work.id, std::nullopt, "Later"));
    EXPECT_NE(rowOf(rows, "Later"), -1);
    // No parent means the top level of the notebook, so Inner leaves Drafts here.
    ASSERT_TRUE(w.model->moveNotebookFolder(w.inner.id, w.work.id, std::nullopt));
    w.model->deleteProject(w.work.id);
    drain(*w.model);
    // The log was last cleared before the session was filed, so this covers every change since
    // then, the notebook's deletion included.
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "reset"), 0);
    EXPECT_EQ(rowOf(rows, "Drafts"), -1);
    EXPECT_EQ(rowOf(rows, "Later"), -1);
    // Its sessions stay, in History, unfiled and named by no notebook.
    const int plans = rowOf(rows, "Plans");
    // The row is the first one titled Plans, whichever section it is in. Stopping here keeps -1
    // from being used as a row number below.
    ASSERT_NE(plans, -1);
    EXPECT_EQ(rows.data(rows.index(plans), Model::ProjectSuffixRole).toString(), "");
    for (const auto& session : w.model->sessions()) {
        EXPECT_FALSE(session.projectID) << session.title;
        EXPECT_FALSE(session.folderID) << session.title;
    }

    // Renaming a notebook relabels the rows of its sessions.
    ASSERT_TRUE(w.model->assignSession(w.sessions[3].id, w.empty.id, std::nullopt));
    // The session itself is not touched here. Only the notebook's name changes, and the row's
    // suffix has to follow it from Empty to Trips.
    w.model->renameProject(w.empty.id, "Trips");
    EXPECT_EQ(rows.data(rows.index(rowOf(rows, "Unfiled")), Model::ProjectSuffixRole).toString(), "  \u00B7  Trips");
}

}  // namespace ploven::workspaceSidebarRowModelTests
