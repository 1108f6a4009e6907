#pragma once

// What the sidebar's tests share: notebooks, and sessions and folders placed in them, in a workspace whose runtime
// is scripted, for the lists to follow.

#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"
#include "PLOVENCore/SessionData/PLOVENProject.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven::sidebarTesting {

// A session last active `lastActivity` seconds after the reference date, in `notebook` and `folder` when given.
inline PLOVENSession sidebarSession(const std::string& title, double lastActivity,
                                    std::optional<UUID> notebook = std::nullopt,
                                    std::optional<UUID> folder = std::nullopt, bool pinned = false,
                                    bool archived = false) {
    PLOVENSession made;
    made.id = UUID::random();
    made.title = title;
    made.createdAt = Date::fromSecondsSinceReferenceDate(lastActivity);
    made.updatedAt = made.createdAt;
    made.projectID = notebook;
    made.folderID = folder;
    made.isPinned = pinned;
    made.isArchived = archived;
    return made;
}

// A folder of `notebook`, below `parent` when given, made one second after the reference date.
inline PLOVENNotebookFolder notebookFolder(const UUID& notebook, const std::string& name,
                                           std::optional<UUID> parent = std::nullopt, std::int64_t sortOrder = 0) {
    const Date at = Date::fromSecondsSinceReferenceDate(1);
    return PLOVENNotebookFolder{UUID::random(), notebook, parent, name, sortOrder, at, at};
}

// A notebook made one second after the reference date.
inline PLOVENProject notebook(const std::string& name) {
    const Date at = Date::fromSecondsSinceReferenceDate(1);
    return PLOVENProject{UUID::random(), name, at, at};
}

// The workspace's folder `id`, as the store now holds it.
inline std::optional<PLOVENNotebookFolder> storedFolder(const WorkspaceModel& model, const UUID& id) {
    for (const PLOVENNotebookFolder& folder : model.notebookFolders()) {
        if (folder.id == id) return folder;
    }
    return std::nullopt;
}

// A loaded workspace over a scripted runtime with the notebooks Work and Empty; a test's own fixture adds
// its folders and sessions with `place`.
struct NotebookWorkspace {
    workspaceTesting::WorkspaceFixture fixture;
    std::unique_ptr<WorkspaceModel> model = fixture.makeScriptedModel();
    PLOVENProject work = notebook("Work");
    PLOVENProject empty = notebook("Empty");

    void place(const std::vector<PLOVENNotebookFolder>& folders, const std::vector<PLOVENSession>& sessions) const {
        model->setProjects({work, empty});
        model->setNotebookFolders(folders);
        model->setSessions(sessions);
    }
};

}  // namespace ploven::sidebarTesting
