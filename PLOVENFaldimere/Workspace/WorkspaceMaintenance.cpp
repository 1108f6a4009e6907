// The workspace's data backup and restore, and the clearing of its local data. The archive work runs
// through the maintenance runner off the main thread, and so do the store calls and the attachment
// files of a restore. A restore adds and overwrites, never deletes, and is not rolled back: a failure
// after the first record says how far it got.

#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentStorage.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/Workspace/DataRestoreJournal.hpp"
#include "PLOVENFaldimere/Workspace/MaintenanceTaskRunner.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENMaintenanceError.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace ploven {

namespace fs = std::filesystem;

namespace {

// A store call off the main thread; its error is thrown on the main thread.
template <typename Work>
QCoro::Task<void> storeCall(Work work) {
    QCoro::Task<bool> calling = awaitBlockingWork([work = std::move(work)] {
        work();
        return true;
    });
    co_await calling;
}

// Replaces entries with the same id, adds the others, and sorts.
template <typename Record, typename Before>
std::vector<Record> merged(const std::vector<Record>& current, const std::vector<Record>& restored, Before before) {
    std::map<UUID, Record> byID;
    for (const auto& record : current) byID.insert_or_assign(record.id, record);
    for (const auto& record : restored) byID.insert_or_assign(record.id, record);
    std::vector<Record> result;
    for (auto& [id, record] : byID) result.push_back(std::move(record));
    std::ranges::stable_sort(result, before);
    return result;
}

struct AttachmentPayloadPath {
    UUID sessionID;
    UUID attachmentID;
    std::string fileName;
};

AttachmentPayloadPath canonicalAttachmentPath(const std::string& relativePath) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relativePath.find('/', start);
        pieces.push_back(relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const auto session = pieces.size() == 4 ? UUID::parse(pieces[1]) : std::nullopt;
    const auto attachment = pieces.size() == 4 ? UUID::parse(pieces[2]) : std::nullopt;
    if (pieces.size() != 4 || pieces[0] != "Attachments" || !session || !attachment) {
        throw PLOVENBackupError::invalidManifest("Attachment payload path is not canonical: " + relativePath);
    }
    return {*session, *attachment, fs::path(pieces[3]).filename().string()};
}

// A regular file (not a link) of the recorded size and digest; else integrityFailure.
void verifyRestoredAttachment(const fs::path& file, const PLOVENBackupFileRecord& record) {
    const auto status = fs::symlink_status(file);
    std::error_code error;
    const auto size = status.type() == fs::file_type::regular ? fs::file_size(file, error) : 0;
    if (status.type() != fs::file_type::regular || error || size != record.byteCount ||
        PLOVENBackupService::sha256(file, {}) != record.sha256) {
        throw PLOVENBackupError::integrityFailure(record.relativePath);
    }
}

// The file is copied beside its destination and checked there; only a good copy replaces what was
// installed, in one rename. The staging copy never outlives the step. A file system failure is told
// by the file's place in the backup and the system's reason, never by the private paths involved.
void installRestoredAttachment(const fs::path& source, const PLOVENBackupFileRecord& record) {
    const auto path = canonicalAttachmentPath(record.relativePath);
    try {
        const fs::path destination = PLOVENManagedAttachmentStorage::applicationRoot(std::nullopt, true) / "Sessions" /
                                     path.sessionID.uuidString() / "Attachments" / path.attachmentID.uuidString() /
                                     path.fileName;
        createDirectories(destination.parent_path());
        const fs::path staging = destination.parent_path() /
                                 (std::string(PLOVENBackupService::restoreStagingPrefix) + UUID::random().uuidString());
        struct StagingRemoval {
            fs::path path;
            ~StagingRemoval() {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        } removal{staging};
        fs::copy_file(source, staging);
        fs::permissions(staging, fs::perms(privateFileMode));
        verifyRestoredAttachment(staging, record);
        fs::rename(staging, destination);
    } catch (const std::system_error& error) {
        throw std::runtime_error("The attachment file " + record.relativePath +
                                 " could not be installed: " + error.code().message() + ".");
    }
}

}  // namespace

WorkspaceMaintenance::BackupScopeCounts WorkspaceMaintenance::backupScopeCounts() const {
    BackupScopeCounts counts;
    counts.notebooks = static_cast<std::int64_t>(host_.projects().size());
    for (const auto& session : host_.sessions()) ++(session.isArchived ? counts.archive : counts.history);
    return counts;
}

QCoro::Task<void> WorkspaceMaintenance::begin() {
    if (host_.hasActiveRequests()) throw PLOVENMaintenanceError::activeRequest();
    const std::weak_ptr<const bool> alive = alive_;
    QCoro::Task<void> draining = host_.persistence().drain();
    co_await draining;
    // The operation that waited goes no further once maintenance has gone.
    if (alive.expired()) throw TaskCancelled();
    if (host_.hasActiveRequests()) throw PLOVENMaintenanceError::activeRequest();
}

QCoro::Task<void> WorkspaceMaintenance::createDataBackup(fs::path destination, PLOVENBackupSelection selection,
                                                   MaintenanceProgressHandler progress) {
    QCoro::Task<void> beginning = begin();
    co_await beginning;
    QCoro::Task<void> running = runMaintenanceTask<void>(
        std::move(progress), [destination, selection, notebooks = host_.projects(), folders = host_.notebookFolders(),
                              sessions = host_.sessions()](const PLOVENMaintenanceProgressSink& sink) {
            PLOVENBackupService{}.createDataBackup(destination, selection, notebooks, folders, sessions, sink);
        });
    co_await running;
}

QCoro::Task<void> WorkspaceMaintenance::restoreDataBackup(fs::path archive, MaintenanceProgressHandler progress) {
    QCoro::Task<void> beginning = begin();
    co_await beginning;
    const std::weak_ptr<const bool> alive = alive_;
    QCoro::Task<PLOVENValidatedDataBackup> validating = runMaintenanceTask<PLOVENValidatedDataBackup>(
        progress, [archive](const PLOVENMaintenanceProgressSink& sink) {
            return PLOVENBackupService{}.validateDataBackup(archive, PLOVENMaintenanceOperation::dataRestore, sink);
        });
    const PLOVENValidatedDataBackup validated = co_await validating;
    const TemporaryFolderRemoval removal(validated.temporaryDirectory);
    if (alive.expired()) co_return;
    const std::shared_ptr<ProjectRepository> projectRepository = host_.projectRepository();
    const std::shared_ptr<NotebookFolderRepository> folderRepository = host_.notebookFolderRepository();
    if (!projectRepository || !folderRepository) throw PLOVENMaintenanceError::repositoryUnavailable();
    const auto& manifest = validated.manifest;

    const std::uint64_t total = manifest.notebooks.size() + manifest.folders.size() + manifest.sessions.size() + manifest.files.size();
    std::uint64_t completed = 0;
    std::int64_t notebooks = 0, folders = 0, sessions = 0, attachments = 0;
    const auto report = [&](std::string phase, std::string detail) {
        progress({.operation = PLOVENMaintenanceOperation::dataRestore,
                  .phase = std::move(phase),
                  .detail = std::move(detail),
                  .completed = ++completed,
                  .total = total,
                  .unit = PLOVENMaintenanceProgressUnit::records});
    };
    // Until the restore ends and says how, the next start can tell what a forced end left out.
    QCoro::Task<bool> journaling = awaitBlockingWork([manifest] {
        DataRestoreJournal::begin(manifest);
        return true;
    });
    co_await journaling;
    if (alive.expired()) co_return;
    const auto ending = [] {
        return awaitBlockingWork([] {
            DataRestoreJournal::end();
            return true;
        });
    };
    std::optional<PLOVENMaintenanceError> failure;
    try {
        for (const auto& notebook : manifest.notebooks) {
            QCoro::Task<void> saving = storeCall([repository = projectRepository, notebook] { repository->save(notebook); });
            co_await saving;
            if (alive.expired()) co_return;
            ++notebooks;
            report("Restoring records", notebook.name);
        }
        for (const auto& folder : manifest.folders) {
            QCoro::Task<void> saving = storeCall([repository = folderRepository, folder] { repository->save(folder); });
            co_await saving;
            if (alive.expired()) co_return;
            ++folders;
            report("Restoring records", folder.name);
        }
        for (const auto& session : manifest.sessions) {
            QCoro::Task<void> saving =
                storeCall([repository = host_.repository(), session] { repository->save(session); });
            co_await saving;
            if (alive.expired()) co_return;
            ++sessions;
            // A session deleted earlier in this run of the application comes back with the restore.
            host_.persistence().forgetDeletion(session.id);
            report("Restoring records", session.title);
        }
        for (const auto& record : manifest.files) {
            if (!record.relativePath.starts_with("Attachments/")) continue;
            QCoro::Task<bool> installing = awaitBlockingWork([source = validated.payloadRoot / record.relativePath, record] {
                installRestoredAttachment(source, record);
                return true;
            });
            co_await installing;
            if (alive.expired()) co_return;
            ++attachments;
            report("Installing attachments", fs::path(record.relativePath).filename().string());
        }
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        failure = PLOVENMaintenanceError::partialRestore(notebooks, folders, sessions, attachments, error.what());
    }
    QCoro::Task<bool> ended = ending();
    co_await ended;
    if (failure) throw *failure;
    if (alive.expired()) co_return;
    const auto later = [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; };
    host_.setProjects(merged(host_.projects(), manifest.notebooks, later));
    host_.setNotebookFolders(merged(host_.notebookFolders(), manifest.folders,
                                    [](const auto& a, const auto& b) { return a.sortOrder < b.sortOrder; }));
    host_.setSessions(merged(host_.sessions(), manifest.sessions, later));
    host_.selectFirstSession(true);
}

QCoro::Task<void> WorkspaceMaintenance::clearLocalData(PLOVENBackupSelection selection, std::optional<fs::path> backupDestination,
                                                 MaintenanceProgressHandler progress) {
    if (selection.isEmpty()) throw PLOVENBackupError::invalidSelection();
    const std::weak_ptr<const bool> alive = alive_;
    if (backupDestination) {
        QCoro::Task<void> backingUp = createDataBackup(
            *backupDestination, selection, relabelledProgress(progress, PLOVENMaintenanceOperation::clearData, "Pre-clear backup"));
        co_await backingUp;
    } else {
        QCoro::Task<void> beginning = begin();
        co_await beginning;
    }
    if (alive.expired()) co_return;

    const std::shared_ptr<SessionRepository> repository = host_.repository();
    const std::shared_ptr<ProjectRepository> projectRepository = host_.projectRepository();
    const std::shared_ptr<NotebookFolderRepository> folderRepository = host_.notebookFolderRepository();
    std::vector<PLOVENSession> chosen;
    for (const auto& session : host_.sessions()) {
        if (session.isArchived ? selection.archive : selection.history) chosen.push_back(session);
    }
    std::uint64_t total = chosen.size();
    if (selection.notebooks) {
        total += host_.notebookFolders().size() + host_.projects().size() + (host_.sessions().size() - chosen.size());
    }
    std::uint64_t completed = 0;
    std::int64_t sessionsDeleted = 0, foldersDeleted = 0, notebooksDeleted = 0, sessionsUnassigned = 0;
    const auto report = [&](std::string phase, std::string detail) {
        progress({.operation = PLOVENMaintenanceOperation::clearData,
                  .phase = std::move(phase),
                  .detail = std::move(detail),
                  .completed = ++completed,
                  .total = total,
                  .unit = PLOVENMaintenanceProgressUnit::items});
    };
    const auto partial = [&](std::string_view reason) {
        return PLOVENMaintenanceError::partialClear(sessionsDeleted, foldersDeleted, notebooksDeleted, sessionsUnassigned, reason);
    };

    for (const auto& session : chosen) {
        try {
            QCoro::Task<void> deleting = storeCall([repository, id = session.id] { repository->deleteSession(id); });
            co_await deleting;
        } catch (const std::exception& error) {
            throw partial(error.what());
        }
        if (alive.expired()) co_return;
        // A save still queued for it would bring it back.
        host_.persistence().markDeleted(session.id);
        std::vector<PLOVENSession> remaining = host_.sessions();
        std::erase_if(remaining, [&](const PLOVENSession& s) { return s.id == session.id; });
        host_.setSessions(std::move(remaining));
        ++sessionsDeleted;
        report("Clearing Sessions", session.title);
        try {
            QCoro::Task<bool> removing = awaitBlockingWork([id = session.id] {
                AttachmentImportService::removeManagedSessionCopies(id);
                return true;
            });
            co_await removing;
        } catch (const std::exception& error) {
            throw partial(error.what());
        }
        if (alive.expired()) co_return;
        QCoro::Task<bool> releasing = host_.releaseSessionWorker(session.id, false);
        co_await releasing;
        if (alive.expired()) co_return;
    }

    if (selection.notebooks) {
        if (!projectRepository || !folderRepository) throw partial(PLOVENMaintenanceError::repositoryUnavailable().what());
        for (const auto& folder : std::vector<PLOVENNotebookFolder>(host_.notebookFolders())) {
            try {
                QCoro::Task<void> deleting = storeCall([folderRepository, id = folder.id] { folderRepository->deleteFolder(id); });
                co_await deleting;
            } catch (const std::exception& error) {
                throw partial(error.what());
            }
            if (alive.expired()) co_return;
            std::vector<PLOVENNotebookFolder> remaining = host_.notebookFolders();
            std::erase_if(remaining, [&](const PLOVENNotebookFolder& f) { return f.id == folder.id; });
            host_.setNotebookFolders(std::move(remaining));
            ++foldersDeleted;
            report("Clearing notebook folders", folder.name);
        }
        for (const auto& notebook : std::vector<PLOVENProject>(host_.projects())) {
            try {
                QCoro::Task<void> deleting = storeCall([projectRepository, id = notebook.id] { projectRepository->deleteProject(id); });
                co_await deleting;
            } catch (const std::exception& error) {
                throw partial(error.what());
            }
            if (alive.expired()) co_return;
            std::vector<PLOVENProject> remaining = host_.projects();
            std::erase_if(remaining, [&](const PLOVENProject& p) { return p.id == notebook.id; });
            host_.setProjects(std::move(remaining));
            ++notebooksDeleted;
            report("Clearing Notebooks", notebook.name);
        }
        for (std::size_t index = 0; index < host_.sessions().size(); ++index) {
            std::vector<PLOVENSession> sessions = host_.sessions();
            sessions[index].projectID.reset();
            sessions[index].folderID.reset();
            const PLOVENSession detached = sessions[index];
            host_.setSessions(std::move(sessions));
            try {
                QCoro::Task<void> saving = storeCall([repository, detached] { repository->save(detached); });
                co_await saving;
            } catch (const std::exception& error) {
                throw partial(error.what());
            }
            if (alive.expired()) co_return;
            ++sessionsUnassigned;
            report("Updating remaining Sessions", detached.title);
        }
    }
    host_.selectFirstSession(true);
}

}  // namespace ploven
