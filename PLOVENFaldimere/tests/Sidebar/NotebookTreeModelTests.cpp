#include "PLOVENFaldimere/Sidebar/NotebookTreeModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Sidebar/SidebarTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::notebookTreeModelTests {
namespace {

using listModelTesting::ModelContractCheck;
using listModelTesting::ModelSignalLog;
using sidebarTesting::notebookFolder;
using sidebarTesting::sidebarSession;
using Kind = NotebookTreeModel::NodeKind;

// The tree as text: "name(count)[children]" for notebooks and folders, the title for sessions.
std::string dump(const NotebookTreeModel& tree, const QModelIndex& parent = {}) {
    std::string text;
    for (int row = 0; row < tree.rowCount(parent); ++row) {
        const QModelIndex index = tree.index(row, 0, parent);
        if (!text.empty()) text += ", ";
        text += tree.data(index, NotebookTreeModel::NameRole).toString().toStdString();
        if (tree.data(index, NotebookTreeModel::KindRole).value<Kind>() == Kind::Session) continue;
        text += "(" + std::to_string(tree.data(index, NotebookTreeModel::SessionCountRole).toInt()) + ")";
        if (tree.rowCount(index) > 0) text += "[" + dump(tree, index) + "]";
    }
    return text;
}

struct NotebookWorkspace : sidebarTesting::NotebookWorkspace {
    PLOVENNotebookFolder ten = notebookFolder(work.id, "Folder 10");
    PLOVENNotebookFolder two = notebookFolder(work.id, "folder 2");
    PLOVENNotebookFolder later = notebookFolder(work.id, "A later", std::nullopt, 1);
    PLOVENNotebookFolder sub = notebookFolder(work.id, "Sub", ten.id);
    // Its parent is gone: it and what it holds are shown nowhere.
    PLOVENNotebookFolder orphan = notebookFolder(work.id, "Orphan", UUID::random());
    std::vector<PLOVENSession> sessions{sidebarSession("Loose", 50, work.id),
                                        sidebarSession("In ten", 40, work.id, ten.id),
                                        sidebarSession("Deep", 30, work.id, sub.id),
                                        sidebarSession("Lost", 20, work.id, orphan.id),
                                        sidebarSession("Archived", 10, work.id, std::nullopt, false, true),
                                        sidebarSession("Unfiled", 5)};

    NotebookWorkspace() { place({ten, two, later, sub, orphan}, sessions); }
};

}  // namespace

TEST(NotebookTreeModel, ShowsEachNotebooksValidFoldersBeforeItsSessionsInTheProjectionsOrder) {
    NotebookWorkspace w;
    NotebookTreeModel tree(*w.model);
    const ModelContractCheck check(&tree);
    // Folders by sort order, then by name with numbers by value; the notebook counts every session
    // its tree shows, a folder those directly in it.
    EXPECT_EQ(dump(tree), "Work(3)[folder 2(0), Folder 10(1)[Sub(1)[Deep], In ten], A later(0), Loose], Empty(0)");
    const QModelIndex work = tree.index(0, 0);
    const QModelIndex ten = tree.index(1, 0, work);
    EXPECT_EQ(tree.data(ten, NotebookTreeModel::ItemIDRole).toString(), toQString(w.ten.id));
    EXPECT_EQ(tree.data(ten, NotebookTreeModel::NotebookIDRole).toString(), toQString(w.work.id));
    EXPECT_EQ(tree.parent(tree.index(0, 0, ten)), ten);
    EXPECT_EQ(tree.data(tree.index(1, 0, ten), NotebookTreeModel::FolderIDRole).toString(), toQString(w.ten.id));

    // The search keeps the folders and drops the sessions whose titles do not match.
    tree.setSearchText("  DEEP ");
    EXPECT_EQ(dump(tree), "Work(1)[folder 2(0), Folder 10(0)[Sub(1)[Deep]], A later(0)], Empty(0)");
}

TEST(NotebookTreeModel, ChangesOnlyTheRowsAWorkspaceOperationTouches) {
    NotebookWorkspace w;
    NotebookTreeModel tree(*w.model);
    const ModelContractCheck check(&tree);
    ModelSignalLog log(tree);

    w.model->renameSession(w.sessions[2].id, "Deeper");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"0/1/0/change 0 [name,display]"}));

    // Filing the loose session in "folder 2": it leaves the notebook's top level and enters the folder.
    log.clear();
    ASSERT_TRUE(w.model->assignSession(w.sessions[0].id, w.work.id, w.two.id));
    EXPECT_EQ(dump(tree), "Work(3)[folder 2(1)[Loose], Folder 10(1)[Sub(1)[Deeper], In ten], A later(0)], Empty(0)");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"0/remove 3..3", "0/0/insert 0..0", "0/change 0 [sessionCount]"}));

    log.clear();
    w.model->renameNotebookFolder(w.later.id, "Zeta");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"0/change 2 [name,display]"}));

    // A new notebook comes first in the workspace's list.
    log.clear();
    w.model->createProject("Fresh");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"insert 0..0"}));
    EXPECT_EQ(dump(tree).substr(0, 9), "Fresh(0),");
}

}  // namespace ploven::notebookTreeModelTests
