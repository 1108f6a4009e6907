// The workspace model's operations on single sessions: lookup, create, rename, pin, archive, restore
// from the archive, delete and the Qwen4 reasoning choice, with the queries they ask.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include <QPointer>
#include <QString>

#include <algorithm>

namespace ploven {

namespace {

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

bool isListed(const PLOVENSession& session, bool archived, const QString& needle) {
    if (session.isArchived != archived) return false;
    return needle.isEmpty() || QString::fromStdString(session.title).contains(needle, Qt::CaseInsensitive);
}

// Pinned sessions first, then the latest change.
bool listedBefore(const PLOVENSession& a, const PLOVENSession& b) {
    if (a.isPinned == b.isPinned) return a.updatedAt > b.updatedAt;
    return a.isPinned;
}

}  // namespace

std::optional<PLOVENSession> WorkspaceModel::session(const std::optional<UUID>& id) const {
    if (!id) return std::nullopt;
    const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const PLOVENSession& s) { return s.id == *id; });
    if (found == sessions_.end()) return std::nullopt;
    return *found;
}

PLOVENSession* WorkspaceModel::findSession(const UUID& id) {
    const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const PLOVENSession& s) { return s.id == id; });
    return found == sessions_.end() ? nullptr : &*found;
}

void WorkspaceModel::replaceSession(const PLOVENSession& session) {
    // In place: copying the whole list for one session would copy every turn of every session.
    bool changed = false;
    for (auto& candidate : sessions_) {
        if (candidate.id == session.id && !(candidate == session)) {
            candidate = session;
            changed = true;
        }
    }
    if (changed) {
        emit sessionChanged(session.id);
        emit sessionsChanged();
    }
    rebuildSidebarSessions();
}

std::vector<PLOVENSession> WorkspaceModel::filteredSessions(bool archived, std::string_view query) const {
    const QString needle = QString::fromStdString(trimmed(query));
    std::vector<PLOVENSession> matching;
    for (const auto& session : sessions_) {
        if (isListed(session, archived, needle)) matching.push_back(session);
    }
    std::stable_sort(matching.begin(), matching.end(), listedBefore);
    return matching;
}

void WorkspaceModel::selectFirstSession(bool includeArchivedFallback) {
    // The first of `filteredSessions`, found without copying every matching session with all its
    // turns: of equals, the earliest in the list, as the stable sort keeps them.
    const QString needle = QString::fromStdString(trimmed(sessionSearchText_));
    const auto firstMatch = [&](bool archived) -> const PLOVENSession* {
        const PLOVENSession* first = nullptr;
        for (const auto& session : sessions_) {
            if (isListed(session, archived, needle) && (first == nullptr || listedBefore(session, *first))) first = &session;
        }
        return first;
    };
    const PLOVENSession* first = firstMatch(false);
    if (first == nullptr && includeArchivedFallback) first = firstMatch(true);
    setSelectedSessionID(first == nullptr ? std::nullopt : std::optional<UUID>(first->id));
}

std::string WorkspaceModel::uniqueTitle() const {
    const auto taken = [this](const std::string& title) {
        return std::any_of(sessions_.begin(), sessions_.end(), [&](const PLOVENSession& s) { return s.title == title; });
    };
    const std::string base = "New Session";
    if (!taken(base)) return base;
    for (std::size_t number = 2;; ++number) {
        std::string candidate = base + " " + std::to_string(number);
        if (!taken(candidate)) return candidate;
    }
}

bool WorkspaceModel::isRequestActive(const UUID& sessionID) const { return requests().isActive(sessionID); }

bool WorkspaceModel::canPerformBackupMaintenance() const { return !hasActiveRequests(); }

void WorkspaceModel::setQwen4Reasoning(Qwen4ReasoningChoice choice, const UUID& sessionID) {
    if (persistence_->isShutdownRequested() || isRequestActive(sessionID)) return;
    const std::optional<CuratedModel> model = selectedInstalledModel(sessionID);
    if (!model || !PLOVENQwen4Policy::matches(model->id, model->revision)) return;
    const PLOVENSession* found = findSession(sessionID);
    if (!found || found->isArchived) return;
    PLOVENSession session = *found;
    try {
        session.qwen4Configuration = runtimeConfiguration(choice);
    } catch (const std::exception&) {
        setErrorMessage(std::string(qwen4ReasoningSaveFailedMessage));
        return;
    }
    replaceSession(session);
    persist(session);
}

std::optional<UUID> WorkspaceModel::createSession() {
    if (!featureEnabled(FeatureID::sessionCreate, {})) {
        setConfigurationError(featureRefusal(sessionCreationUnavailableMessage));
        return std::nullopt;
    }
    PLOVENSession session;
    session.id = UUID::random();
    session.title = uniqueTitle();
    session.createdAt = Date::now();
    session.updatedAt = Date::now();
    if (const auto model = localModels_->preferredInstalledSessionModel()) {
        session.selectedModelID = model->id;
        session.selectedModelRevision = model->revision;
    }
    std::vector<PLOVENSession> sessions = sessions_;
    sessions.insert(sessions.begin(), session);
    setSessions(std::move(sessions));
    setSelectedSessionID(session.id);
    persist(session);
    return session.id;
}

void WorkspaceModel::renameSession(const UUID& id, std::string_view title) {
    const std::string newTitle = trimmed(title);
    const PLOVENSession* found = findSession(id);
    if (newTitle.empty() || !found) return;
    PLOVENSession session = *found;
    session.title = newTitle;
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
}

void WorkspaceModel::togglePin(const UUID& sessionID) {
    const PLOVENSession* found = findSession(sessionID);
    if (!found || found->isArchived) return;
    PLOVENSession session = *found;
    session.isPinned = !session.isPinned;
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
}

void WorkspaceModel::unarchive(const UUID& sessionID) {
    const PLOVENSession* found = findSession(sessionID);
    if (!found || !found->isArchived) return;
    PLOVENSession session = *found;
    session.isArchived = false;
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
    setSelectedSessionID(sessionID);
}

void WorkspaceModel::archive(const UUID& sessionID) {
    if (workers().nemotronDeactivations.contains(sessionID)) {
        setErrorMessage(workerReleaseRefusalMessage(sessionID, "archiving"));
        return;
    }
    const PLOVENSession* found = findSession(sessionID);
    if (!found || found->isArchived) return;
    PLOVENSession session = *found;
    session.isArchived = true;
    session.isPinned = false;
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
    if (isRequestActive(sessionID)) cancelGeneration(sessionID);
    releaseArchivedSessionRuntime(sessionID, session.selectedModelID);
    if (selectedSessionID_ == sessionID) selectFirstSession(false);
}

std::string WorkspaceModel::workerReleaseRefusalMessage(const UUID& sessionID, std::string_view action) const {
    std::string modelName = "the model";
    const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const PLOVENSession& s) { return s.id == sessionID; });
    if (found != sessions_.end() && found->selectedModelID && localModels_->catalogue()) {
        const auto& models = localModels_->catalogue()->models;
        const auto model = std::find_if(models.begin(), models.end(),
                                        [&](const CuratedModel& candidate) { return candidate.id == *found->selectedModelID; });
        if (model != models.end() && !model->displayName.empty()) modelName = model->displayName;
    }
    return "Wait for " + modelName + "'s worker release before " + std::string(action) + " this Session.";
}

void WorkspaceModel::deleteSession(const UUID& sessionID) {
    if (isRequestActive(sessionID)) {
        setErrorMessage(std::string(deleteActiveSessionMessage));
        return;
    }
    if (workers().nemotronDeactivations.contains(sessionID)) {
        setErrorMessage(workerReleaseRefusalMessage(sessionID, "deleting"));
        return;
    }
    const PLOVENSession* found = findSession(sessionID);
    bool holdsNemotronGuard = false;
    if (found && found->selectedModelID == std::optional<std::string>(nemotronModelID)) {
        // A deletion of this session is already running.
        if (!nemotronSessionDeletionIDs_.insert(sessionID).second) return;
        holdsNemotronGuard = true;
    }
    // A link of the persistence chain: every save requested before it reaches the store first, and
    // the saves after it see the deletion and are dropped.
    persistence_->enqueue([] { return true; }, [repository = repository_, sessionID] { repository->deleteSession(sessionID); },
                          [this, sessionID, holdsNemotronGuard](bool succeeded) {
                              if (!succeeded) {
                                  if (holdsNemotronGuard) nemotronSessionDeletionIDs_.erase(sessionID);
                                  setErrorMessage(std::string(sessionDeleteFailedMessage));
                                  return;
                              }
                              removeDeletedSession(sessionID);
                              try {
                                  AttachmentImportService::removeManagedSessionCopies(sessionID);
                              } catch (const std::exception& error) {
                                  setErrorMessage(std::string(managedCopiesRemovalFailedPrefix) + error.what());
                              }
                              releaseDeletedSessionWorker(sessionID, holdsNemotronGuard);
                          });
}

void WorkspaceModel::removeDeletedSession(const UUID& sessionID) {
    persistence_->markDeleted(sessionID);
    // No save of it is pending any more, so none can fail.
    persistence_->clearFailure(sessionID);
    std::vector<PLOVENSession> sessions = sessions_;
    std::erase_if(sessions, [&](const PLOVENSession& s) { return s.id == sessionID; });
    setSessions(std::move(sessions));
    if (selectedSessionID_ == sessionID) selectFirstSession(true);
    requestPipeline_->endRequestOfDeletedSession(sessionID);
}

}  // namespace ploven
