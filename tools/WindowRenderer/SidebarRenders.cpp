/*
 * Fills the workspace with notebooks, folders and sessions and hands the sidebar to render in six
 * states. seededFolder and filed build the entries with fixed dates, and the ids of the notebooks
 * and folders tie them together: a session names its notebook and, if it has one, its folder. All
 * states share one sidebar view model, so a search, sheet, menu or confirmation is closed again
 * before the next state is set up, while the expanded sections carry over.
 */
#include "tools/WindowRenderer/SidebarRenders.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarRowModel.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarViewModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QQuickItem>
#include <QQuickWindow>

namespace ploven::render {

namespace {

// Both dates are the same fixed instant, so they cannot order the folders; the order argument and
// the name differ.
PLOVENNotebookFolder seededFolder(const UUID& notebook, std::string name, std::optional<UUID> parent, std::int64_t order) {
    const Date at = Date::fromSecondsSinceReferenceDate(1000);
    return PLOVENNotebookFolder{UUID::random(), notebook, parent, std::move(name), order, at, at};
}

// A folder goes together with the notebook that holds it, as in research.id with papers.id. A
// notebook without a folder files the session directly in the notebook, and neither leaves it
// unfiled.
PLOVENSession filed(std::string title, double updatedAt, std::optional<UUID> notebook, std::optional<UUID> folder,
                    bool pinned = false, bool archived = false) {
    using R = PLOVENTurnRole;
    PLOVENSession session = seededSession(std::move(title), updatedAt, {{R::user, "Hello."}});
    // The single turn gets the session's own date, so the two agree. front() relies on the one
    // turn passed just above.
    session.turns.front().createdAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    session.projectID = notebook;
    session.folderID = folder;
    session.isPinned = pinned;
    session.isArchived = archived;
    return session;
}

}  // namespace

bool renderSidebarWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    WorkspaceSidebarViewModel* sidebar = delegate.primarySidebarViewModel();
    // Without a sidebar there is nothing to show, so the function fails before it touches the
    // model.
    if (sidebar == nullptr) return false;
    WorkspaceModel& model = delegate.model();

    const Date at = Date::fromSecondsSinceReferenceDate(1000);
    const PLOVENProject research{UUID::random(), "Research", at, at};
    const PLOVENProject travel{UUID::random(), "Travel 2026", at, at};
    // No folder or session refers to this notebook, so the tree also has an empty one.
    const PLOVENProject household{UUID::random(), "Household", at, at};
    const auto papers = seededFolder(research.id, "Papers", std::nullopt, 0);
    const auto drafts = seededFolder(research.id, "Drafts", std::nullopt, 1);
    // This folder and the next share a parent and the order 0, so order cannot separate them.
    // Compared as plain text, "Reviews 10" comes before "Reviews 2"; compared by number, it comes
    // after.
    const auto reviews = seededFolder(research.id, "Reviews 2", papers.id, 0);
    const auto reviewsLater = seededFolder(research.id, "Reviews 10", papers.id, 0);
    const auto lisbon = seededFolder(travel.id, "Lisbon", std::nullopt, 0);
    model.setProjects({research, travel, household});
    model.setNotebookFolders({papers, drafts, reviews, reviewsLater, lisbon});
    // One pinned session is unfiled and the other is filed in a folder, so both cases are in the
    // tree.
    const auto budget = filed("Quarterly budget review", 9900, std::nullopt, std::nullopt, true);
    const auto survey = filed("Survey of sparse attention methods", 9800, research.id, papers.id, true);
    model.setSessions({budget, survey,
                       filed("Reviewer comments, round two", 9700, research.id, reviews.id),
                       filed("Outline for the introduction", 9600, research.id, drafts.id),
                       filed("Related work that the committee asked for in the last meeting", 9500, research.id, std::nullopt),
                       filed("Tram lines and day passes", 9400, travel.id, lisbon.id),
                       filed("Packing list", 9300, travel.id, std::nullopt),
                       filed("Reading list", 9200, std::nullopt, std::nullopt),
                       filed("Weekly groceries", 9100, std::nullopt, std::nullopt),
                       filed("Old conference notes", 8000, research.id, std::nullopt, false, true),
                       filed("Last year's tax questions", 7900, std::nullopt, std::nullopt, false, true)});
    // A nested folder needs its ancestors open as well: Reviews 2 is reached through Research and
    // Papers. Lisbon and Reviews 10 are not in the list and keep the state they start in.
    for (const UUID& id : {research.id, papers.id, reviews.id, drafts.id, travel.id, household.id}) {
        sidebar->rows()->setNodeExpanded(id, true);
    }
    delegate.primaryWindowState().setSelectedSessionID(survey.id);
    // A session can stand in more than one place in the sidebar, and this one is both pinned and
    // filed. The occurrence therefore names the place, the Papers folder, along with the session.
    sidebar->selectOccurrence(SidebarOccurrenceID{SidebarOccurrenceID::Location::folder(papers.id), survey.id});
    bool ok = render(delegate.workspaceWindow(), context.folder, "sidebar-notebook-tree");

    // Closing the notebooks makes room for the sections below them.
    sidebar->rows()->setSectionExpanded(WorkspaceSidebarRowModel::Section::Notebooks, false);
    sidebar->rows()->setSectionExpanded(WorkspaceSidebarRowModel::Section::Archive, true);
    ok &= render(delegate.workspaceWindow(), context.folder, "sidebar-history-and-archive");

    // Two of the seeded titles contain the text: "Packing list", filed in Travel 2026, and
    // "Reading list", which is unfiled. The notebooks section is opened again so that the filed
    // one has a place to appear.
    sidebar->setSearchText(QStringLiteral("list"));
    sidebar->rows()->setSectionExpanded(WorkspaceSidebarRowModel::Section::Notebooks, true);
    ok &= render(delegate.workspaceWindow(), context.folder, "sidebar-search");
    // Cleared so that the images after this one are not filtered.
    sidebar->setSearchText(QString());

    sidebar->openNewSubfolder(toQString(research.id), toQString(papers.id));
    sidebar->setProjectDraft(QStringLiteral("Benchmarks"));
    ok &= render(delegate.workspaceWindow(), context.folder, "sidebar-name-sheet");
    sidebar->closeNameSheet();

    // A session row's context menu, opened as a right click opens it.
    if (QQuickItem* row = findItem(delegate.workspaceWindow()->contentItem(), "session-row-" + toQString(budget.id))) {
        rightClick(row);
        ok &= render(delegate.workspaceWindow(), context.folder, "sidebar-session-menu");
        // Closed so that the menu does not cover the delete confirmation rendered next.
        if (QObject* menu = delegate.workspaceWindow()->contentItem()->findChild<QObject*>("session-context-menu")) {
            QMetaObject::invokeMethod(menu, "close");
        }
    } else {
        // A row that cannot be found still goes to render, as a null window, so the image is not
        // skipped silently.
        ok &= render(nullptr, context.folder, "sidebar-session-menu");
    }

    // Travel 2026 holds a folder, a session inside it and a session directly in the notebook, so
    // the confirmation concerns a notebook with contents. It is cancelled afterwards, and the
    // notebook stays.
    sidebar->requestDeleteNotebook(toQString(travel.id));
    ok &= render(delegate.workspaceWindow(), context.folder, "sidebar-delete-notebook");
    sidebar->cancelNotebookDelete();
    return ok;
}

}  // namespace ploven::render
