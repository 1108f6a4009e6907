// The workspace model's notebooks (projects) and notebook folders. Each operation validates, changes
// the lists at once and saves through the persistence chain, so a failed save is reported and the
// store receives the changes in the order they were made.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Workspace/NotebookTreeProjection.hpp"

#include <QString>

#include <algorithm>
#include <unordered_set>

namespace ploven {

namespace {

// Keeps the lists of notebooks and folders and files sessions in them. A change is made on a copy
// of the list, published through its setter and then queued for the repository, so a failed write
// leaves the new state on screen and only sets an error message. Names are trimmed first, and a
// blank one is refused. Methods returning bool answer false to invalid input, while the others
// ignore it silently. NotebookTreeProjection decides which folders may serve as a parent or hold a
// session.
std::string trimmedName(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

}  // namespace

// The queued write owns copies of the repository pointer and the project, so it does not depend on
// later list changes: two quick renames queue two separate states.
void WorkspaceModel::saveProject(const PLOVENProject& project) {
    persistence_->enqueue([] { return true; }, [repository = projectRepository_, project] { repository->save(project); },
                          [this](bool succeeded) {
                              if (!succeeded) setErrorMessage(std::string(notebookSaveFailedMessage));
                          });
}

void WorkspaceModel::saveFolder(const PLOVENNotebookFolder& folder) {
    persistence_->enqueue([] { return true; }, [repository = notebookFolderRepository_, folder] { repository->save(folder); },
                          [this](bool succeeded) {
                              if (!succeeded) setErrorMessage(std::string(folderSaveFailedMessage));
                          });
}

void WorkspaceModel::createProject(std::string_view name) {
    const std::string projectName = trimmedName(name);
    if (projectName.empty() || !projectRepository_) return;
    const Date now = Date::now();
    const PLOVENProject project{UUID::random(), projectName, now, now};
    std::vector<PLOVENProject> projects = projects_;
    // A new notebook goes to the front of the list, whereas new folders are appended to theirs.
    projects.insert(projects.begin(), project);
    setProjects(std::move(projects));
    saveProject(project);
}

void WorkspaceModel::renameProject(const UUID& id, std::string_view name) {
    const std::string projectName = trimmedName(name);
    if (projectName.empty() || !projectRepository_) return;
    std::vector<PLOVENProject> projects = projects_;
    const auto found = std::find_if(projects.begin(), projects.end(), [&](const PLOVENProject& p) { return p.id == id; });
    if (found == projects.end()) return;
    found->name = projectName;
    found->updatedAt = Date::now();
    // The copy is taken before the list is moved into the setter, after which the iterator must no
    // longer be used.
    const PLOVENProject project = *found;
    setProjects(std::move(projects));
    saveProject(project);
}

void WorkspaceModel::deleteProject(const UUID& id) {
    if (!projectRepository_) return;
    std::vector<PLOVENProject> projects = projects_;
    std::erase_if(projects, [&](const PLOVENProject& p) { return p.id == id; });
    setProjects(std::move(projects));

    // The store removes the notebook's folders with it and unfiles every session filed in one of
    // them; the lists follow, so no session keeps a folder that no longer exists.
    std::unordered_set<UUID> removedFolderIDs;
    // The folder identifiers are gathered before the folders are erased, since the sessions below
    // can be matched to them only while they are known.
    std::vector<PLOVENNotebookFolder> folders = notebookFolders_;
    for (const auto& folder : folders) {
        if (folder.notebookID == id) removedFolderIDs.insert(folder.id);
    }
    std::erase_if(folders, [&](const PLOVENNotebookFolder& f) { return f.notebookID == id; });
    setNotebookFolders(std::move(folders));

    // The delete is queued before the detached sessions are saved, so their new state reaches the
    // store after the notebook has been removed.
    persistence_->enqueue([] { return true; }, [repository = projectRepository_, id] { repository->deleteProject(id); },
                          [this](bool succeeded) {
                              if (!succeeded) setErrorMessage(std::string(notebookSaveFailedMessage));
                          });

    std::vector<PLOVENSession> detached;
    std::vector<PLOVENSession> sessions = sessions_;
    for (auto& session : sessions) {
        // The two links are tested and cleared separately. A session that sits in a removed folder
        // but names another notebook loses only its folder.
        const bool inNotebook = session.projectID == std::optional<UUID>(id);
        const bool inRemovedFolder = session.folderID && removedFolderIDs.contains(*session.folderID);
        if (!inNotebook && !inRemovedFolder) continue;
        if (inNotebook) session.projectID.reset();
        if (inRemovedFolder) session.folderID.reset();
        session.updatedAt = Date::now();
        detached.push_back(session);
    }
    setSessions(std::move(sessions));
    for (const auto& session : detached) persist(session);
}

bool WorkspaceModel::createNotebookFolder(const UUID& notebookID, const std::optional<UUID>& parentFolderID,
                                          std::string_view name) {
    const std::string folderName = trimmedName(name);
    if (folderName.empty()) return false;
    // The notebook has to be in the current list, so a folder cannot be created for one that has
    // already been deleted.
    if (std::none_of(projects_.begin(), projects_.end(), [&](const PLOVENProject& p) { return p.id == notebookID; })) {
        return false;
    }
    if (!notebookFolderRepository_) return false;
    if (parentFolderID &&
        !NotebookTreeProjection<PLOVENSession>(notebookID, notebookFolders_, sessions_).validFolderIDs.contains(*parentFolderID)) {
        return false;
    }
    // The new folder's position is the number of folders with the same notebook and parent: with
    // three siblings it gets 3. An empty parent counts the folders at the top level.
    const auto siblings = std::count_if(notebookFolders_.begin(), notebookFolders_.end(), [&](const PLOVENNotebookFolder& f) {
        return f.notebookID == notebookID && f.parentFolderID == parentFolderID;
    });
    const Date now = Date::now();
    const PLOVENNotebookFolder folder{UUID::random(), notebookID, parentFolderID, folderName, siblings, now, now};
    std::vector<PLOVENNotebookFolder> folders = notebookFolders_;
    folders.push_back(folder);
    setNotebookFolders(std::move(folders));
    saveFolder(folder);
    return true;
}

void WorkspaceModel::renameNotebookFolder(const UUID& id, std::string_view name) {
    const std::string folderName = trimmedName(name);
    if (folderName.empty() || !notebookFolderRepository_) return;
    std::vector<PLOVENNotebookFolder> folders = notebookFolders_;
    const auto found = std::find_if(folders.begin(), folders.end(), [&](const PLOVENNotebookFolder& f) { return f.id == id; });
    if (found == folders.end()) return;
    found->name = folderName;
    found->updatedAt = Date::now();
    const PLOVENNotebookFolder folder = *found;
    setNotebookFolders(std::move(folders));
    saveFolder(folder);
}

// A folder moves only within its own notebook, so toNotebook must name the one it is already in.
// An empty parent moves it to the top level.
bool WorkspaceModel::moveNotebookFolder(const UUID& id, const UUID& toNotebook, const std::optional<UUID>& parentFolderID) {
    std::vector<PLOVENNotebookFolder> folders = notebookFolders_;
    const auto found = std::find_if(folders.begin(), folders.end(), [&](const PLOVENNotebookFolder& f) { return f.id == id; });
    if (found == folders.end() || !notebookFolderRepository_) return false;
    if (parentFolderID == std::optional<UUID>(id) || found->notebookID != toNotebook) return false;
    const NotebookTreeProjection<PLOVENSession> projection(toNotebook, notebookFolders_, sessions_);
    if (!projection.validFolderIDs.contains(id)) return false;
    if (parentFolderID && !projection.validFolderIDs.contains(*parentFolderID)) return false;
    // Not under itself nor under one of its descendants.
    std::unordered_set<UUID> visited;
    // The walk climbs from the new parent towards the top. If A holds B and B holds C, moving A
    // under C visits C, then B, then meets A and is refused. The visited set stops the walk if
    // stored parents form a loop, which would otherwise never end. A parent missing from the list
    // ends the climb, as the top level does.
    for (std::optional<UUID> current = parentFolderID; current;) {
        if (*current == id || !visited.insert(*current).second) return false;
        const auto parent = std::find_if(notebookFolders_.begin(), notebookFolders_.end(),
                                         [&](const PLOVENNotebookFolder& f) { return f.id == *current; });
        if (parent == notebookFolders_.end()) break;
        current = parent->parentFolderID;
    }
    // The iterator points into the local copy, which the checks above did not alter, so it is
    // still valid here.
    found->parentFolderID = parentFolderID;
    found->updatedAt = Date::now();
    const PLOVENNotebookFolder folder = *found;
    setNotebookFolders(std::move(folders));
    saveFolder(folder);
    return true;
}

bool WorkspaceModel::assignSession(const UUID& sessionID, const std::optional<UUID>& toNotebook,
                                   const std::optional<UUID>& folderID) {
    const PLOVENSession* found = findSession(sessionID);
    if (!found) return false;
    if (toNotebook) {
        if (std::none_of(projects_.begin(), projects_.end(), [&](const PLOVENProject& p) { return p.id == *toNotebook; })) {
            return false;
        }
    } else if (folderID) {
        return false;
    }
    if (folderID &&
        !NotebookTreeProjection<PLOVENSession>(*toNotebook, notebookFolders_, sessions_).validFolderIDs.contains(*folderID)) {
        return false;
    }
    PLOVENSession session = *found;
    // Both links are overwritten together: filing a session in a notebook without naming a folder
    // clears its old folder, and passing neither unfiles it completely.
    session.projectID = toNotebook;
    session.folderID = folderID;
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
    return true;
}

}  // namespace ploven
