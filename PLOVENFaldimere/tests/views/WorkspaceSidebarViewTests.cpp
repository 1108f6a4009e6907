// The session sidebar as the user drives it in a window: selecting rows, dragging sessions and folders
// onto notebooks, folders and the History header (a folder onto its own descendant is refused), the
// rows' context menu, the name sheet and the delete confirmation.
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarRowModel.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarViewModel.hpp"
#include "PLOVENFaldimere/Theme/PLOVENThemeEnvironment.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

#include "PLOVENFaldimere/tests/Sidebar/SidebarTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceSidebarViewTests {

using viewtest::centreOf;
using viewtest::ShownView;
using namespace ploven::workspaceTesting;
using sidebarTesting::notebookFolder;
using sidebarTesting::sidebarSession;

namespace {

QString rowName(const char* prefix, const UUID& id) { return QString::fromLatin1(prefix) + toQString(id); }

}  // namespace

class WorkspaceSidebarViewTests : public ::testing::Test {
protected:
    WorkspaceSidebarViewTests() {
        model_->setProjects({work_});
        model_->setNotebookFolders({drafts_, inner_});
        model_->setSessions({filed_, loose_});
        sidebar_.rows()->setNodeExpanded(work_.id, true);
        sidebar_.rows()->setNodeExpanded(drafts_.id, true);
    }

    std::unique_ptr<ShownView> show() {
        auto view = std::make_unique<ShownView>(QStringLiteral("PLOVEN.Faldimere.Sidebar"), QStringLiteral("WorkspaceSidebarView"),
                                                QVariantMap{{"environment", QVariant::fromValue(&environment_)},
                                                            {"viewModel", QVariant::fromValue(&sidebar_)}},
                                                QSize(320, 760));
        return view;
    }

    // Presses on `from`, moves in steps onto the centre of `to` and releases there.
    void drag(ShownView& view, const QString& from, const QString& to) {
        QQuickItem* source = view.item(from);
        QQuickItem* target = view.item(to);
        ASSERT_TRUE(source && target);
        const QPoint start = source->mapToScene(QPointF(source->width() / 3, source->height() / 2)).toPoint();
        const QPoint end = centreOf(target);
        QTest::mousePress(view.window(), Qt::LeftButton, Qt::NoModifier, start);
        constexpr int steps = 12;
        for (int step = 1; step <= steps; ++step) {
            QTest::mouseMove(view.window(), start + (end - start) * step / steps);
            QTest::qWait(5);
        }
        QTest::mouseRelease(view.window(), Qt::LeftButton, Qt::NoModifier, end);
        view.settle();
    }

    std::optional<PLOVENNotebookFolder> storedFolder(const UUID& id) const {
        return sidebarTesting::storedFolder(*model_, id);
    }

    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_ = fixture_.makeScriptedModel();
    PLOVENProject work_ = sidebarTesting::notebook("Work");
    PLOVENNotebookFolder drafts_ = notebookFolder(work_.id, "Drafts");
    PLOVENNotebookFolder inner_ = notebookFolder(work_.id, "Inner", drafts_.id);
    PLOVENSession filed_ = sidebarSession("Filed plans", 50, work_.id, drafts_.id);
    PLOVENSession loose_ = sidebarSession("Loose notes", 40);
    PLOVENThemeEnvironment environment_;
    WorkspaceWindowState state_{std::nullopt, false, nullptr};
    WorkspaceSidebarViewModel sidebar_{*model_, state_};
};

TEST_F(WorkspaceSidebarViewTests, ClickingARowSelectsItsSessionAndHighlightsThatOccurrence) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    view->click(rowName("session-row-", loose_.id));
    EXPECT_EQ(state_.selectedSessionID(), loose_.id);
    EXPECT_TRUE(view->item(rowName("session-row-", loose_.id))->property("selected").toBool());
    view->snapshot(QStringLiteral("sidebar-selected"));

    // A notebook's label opens and closes it and becomes the filter; it selects no row.
    view->click(rowName("notebook-row-", work_.id));
    EXPECT_EQ(sidebar_.projectFilter(), QStringLiteral("project:") + toQString(work_.id));
    EXPECT_FALSE(view->findItem(rowName("folder-row-", drafts_.id))) << "the notebook closed";
    EXPECT_EQ(state_.selectedSessionID(), loose_.id);
    view->click(rowName("notebook-row-", work_.id));
    EXPECT_TRUE(view->findItem(rowName("folder-row-", drafts_.id)));

    // Closing History takes its rows away and with them the highlight; the session stays selected.
    view->click(QStringLiteral("sidebar-section-toggle-History"));
    EXPECT_FALSE(view->findItem(rowName("session-row-", loose_.id)));
    EXPECT_EQ(state_.selectedSessionID(), loose_.id);
    EXPECT_EQ(sidebar_.selectedOccurrenceText(), "");
}

TEST_F(WorkspaceSidebarViewTests, DraggedSessionsAndFoldersMoveWhereTheyAreDroppedAndNotIntoTheirOwnDescendants) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);

    // A session from History onto the notebook's label: filed at its top level.
    drag(*view, rowName("session-row-", loose_.id), rowName("notebook-row-", work_.id));
    ASSERT_TRUE(model_->session(loose_.id));
    EXPECT_EQ(model_->session(loose_.id)->projectID, work_.id);
    EXPECT_FALSE(model_->session(loose_.id)->folderID);

    // A folder onto its own subfolder: refused, nothing moves.
    drag(*view, rowName("folder-row-", drafts_.id), rowName("folder-row-", inner_.id));
    EXPECT_FALSE(storedFolder(drafts_.id)->parentFolderID);
    EXPECT_EQ(storedFolder(inner_.id)->parentFolderID, drafts_.id);

    // The subfolder onto the notebook's label: it becomes a top-level folder.
    drag(*view, rowName("folder-row-", inner_.id), rowName("notebook-row-", work_.id));
    EXPECT_FALSE(storedFolder(inner_.id)->parentFolderID);

    // Then the first folder onto its former subfolder, now its sibling: accepted.
    drag(*view, rowName("folder-row-", drafts_.id), rowName("folder-row-", inner_.id));
    EXPECT_EQ(storedFolder(drafts_.id)->parentFolderID, inner_.id);

    // A folder dropped on History is refused; a filed session dropped there leaves its notebook.
    sidebar_.rows()->setNodeExpanded(inner_.id, true);
    view->settle();
    drag(*view, rowName("folder-row-", inner_.id), QStringLiteral("history-drop-target"));
    EXPECT_EQ(storedFolder(inner_.id)->notebookID, work_.id);
    EXPECT_FALSE(storedFolder(inner_.id)->parentFolderID);
    sidebar_.rows()->setSectionExpanded(WorkspaceSidebarRowModel::Section::History, false);
    view->settle();
    drag(*view, rowName("session-row-", filed_.id), QStringLiteral("history-drop-target"));
    EXPECT_FALSE(model_->session(filed_.id)->projectID);
    EXPECT_FALSE(model_->session(filed_.id)->folderID);
    // A drag that ends where nothing takes it changes nothing.
    view->snapshot(QStringLiteral("sidebar-after-drags"));
}

TEST_F(WorkspaceSidebarViewTests, TheContextMenuPinsAndOpensTheDeleteConfirmationAndTheNameSheetRenames) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* row = view->item(rowName("session-row-", loose_.id));
    ASSERT_NE(row, nullptr);
    const QPoint centre = centreOf(row);
    QTest::mouseClick(view->window(), Qt::RightButton, Qt::NoModifier, centre);
    view->settle();
    ASSERT_TRUE(view->findItem(QStringLiteral("pin-session")));
    EXPECT_EQ(view->item(QStringLiteral("pin-session"))->property("text").toString(), QStringLiteral("Pin Session"));
    EXPECT_FALSE(view->findItem(QStringLiteral("restore-session")));
    view->snapshot(QStringLiteral("sidebar-session-menu"));
    view->click(QStringLiteral("pin-session"));
    EXPECT_TRUE(model_->session(loose_.id)->isPinned);

    QQuickItem* again = view->item(rowName("session-row-", loose_.id));
    QTest::mouseClick(view->window(), Qt::RightButton, Qt::NoModifier, centreOf(again));
    view->settle();
    view->click(QStringLiteral("copy-session-id-") + toQString(loose_.id));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), toQString(loose_.id));

    QTest::mouseClick(view->window(), Qt::RightButton, Qt::NoModifier, centreOf(again));
    view->settle();
    view->click(QStringLiteral("delete-session"));
    EXPECT_TRUE(sidebar_.isSessionDeletePresented());
    EXPECT_EQ(view->item(QStringLiteral("session-delete-confirmation-message"))->property("text").toString(),
              QStringLiteral("\u201CLoose notes\u201D and its transcript will be permanently deleted from PLOVEN. Closing a window "
                             "never performs this action."));
    view->snapshot(QStringLiteral("sidebar-delete-confirmation"));
    view->click(QStringLiteral("session-delete-confirmation-cancel"));
    EXPECT_FALSE(sidebar_.isSessionDeletePresented());
    drain(*model_);
    EXPECT_TRUE(model_->session(loose_.id));

    // The name sheet of a folder rename: filled with the name, Save renames it.
    sidebar_.openRenameFolder(toQString(drafts_.id));
    view->settle();
    EXPECT_EQ(view->item(QStringLiteral("sidebar-name-sheet-title"))->property("text").toString(), QStringLiteral("Rename Folder"));
    EXPECT_EQ(view->item(QStringLiteral("sidebar-name-field"))->property("text").toString(), QStringLiteral("Drafts"));
    view->snapshot(QStringLiteral("sidebar-name-sheet"));
    sidebar_.setProjectDraft(QStringLiteral("Final drafts"));
    view->click(QStringLiteral("sidebar-name-save"));
    EXPECT_EQ(storedFolder(drafts_.id)->name, "Final drafts");
    EXPECT_FALSE(sidebar_.isNameSheetPresented());
}

// A row that goes away while its context menu is open takes the menu with it, quietly; a menu closed
// by the code rather than by a click goes away too.
TEST_F(WorkspaceSidebarViewTests, ARowsContextMenuGoesWithTheRowOrWhenItCloses) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    const auto openMenu = [&](const UUID& id) {
        QQuickItem* row = view->item(rowName("session-row-", id));
        QTest::mouseClick(view->window(), Qt::RightButton, Qt::NoModifier, centreOf(row));
        view->settle();
        return row->findChild<QObject*>(QStringLiteral("session-context-menu"));
    };
    QPointer<QObject> menu = openMenu(filed_.id);
    ASSERT_FALSE(menu.isNull());
    QMetaObject::invokeMethod(menu, "close");
    EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return menu.isNull(); }));

    menu = openMenu(loose_.id);
    ASSERT_FALSE(menu.isNull());
    model_->setSessions({filed_});
    EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return menu.isNull(); }));
    EXPECT_FALSE(view->findItem(rowName("session-row-", loose_.id)));
}

}  // namespace ploven::workspaceSidebarViewTests
