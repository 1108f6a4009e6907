// The workspace model's data backup and restore. Every operation first refuses while a request is
// in flight and waits for the saves already requested; the archive work runs through the
// maintenance runner off the main thread, and so do the store calls and the attachment files of a
// restore. A restore adds and overwrites, never deletes, and is not rolled back: a failure after the
// first record says how far it got.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentStorage.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/Workspace/MaintenanceTaskRunner.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENMaintenanceError.hpp"

#include <QPointer>

#include <algorithm>
#include <map>

namespace ploven {

namespace fs = std::filesystem;

namespace {

// A store call off the main thread; its error is thrown on the main thread.
template <typename Work>
QCoro::Task<void> storeCall(Work work) {
    // The work returns nothing, so the lambda answers true to give awaitBlockingWork a value. That
    // value is dropped: the caller learns only that the call ended, or gets its exception.
    QCoro::Task<bool> calling = awaitBlockingWork([work = std::move(work)] {
        work();
        return true;
    });
    co_await calling;
}

// Replaces entries with the same id, adds the others, and sorts.
template <typename Record, typename Before>
std::vector<Record> merged(const std::vector<Record>& current, const std::vector<Record>& restored, Before before) {
    // Restored records go in second, so they win over current ones with the same id. Current A1
    // and B1 with restored B2 and C2 give A1, B2 and C2. If restored holds an id twice, its last
    // entry stays.
    std::map<UUID, Record> byID;
    for (const auto& record : current) byID.insert_or_assign(record.id, record);
    for (const auto& record : restored) byID.insert_or_assign(record.id, record);
    std::vector<Record> result;
    for (auto& [id, record] : byID) result.push_back(std::move(record));
    // The map hands the records over in id order and the sort is stable, so records that compare
    // equal keep that order and the result does not vary between runs.
    std::ranges::stable_sort(result, before);
    return result;
}

// What installRestoredAttachment needs to build a destination. The ids are parsed, so the folder
// names are written again from UUID values and not copied from the archive's text.
struct AttachmentPayloadPath {
    UUID sessionID;
    UUID attachmentID;
    std::string fileName;
};

AttachmentPayloadPath canonicalAttachmentPath(const std::string& relativePath) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Empty pieces are kept and counted: "a//b" gives "a", "" and "b", and a trailing slash adds
    // an empty last piece. A path without a slash gives one piece, so the loop runs at least once.
    while (true) {
        const std::size_t slash = relativePath.find('/', start);
        pieces.push_back(relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The count is tested before pieces[1] and pieces[2] are read, and it comes first again in the
    // check below, so a short path is refused without reading past the end of the vector.
    const auto session = pieces.size() == 4 ? UUID::parse(pieces[1]) : std::nullopt;
    const auto attachment = pieces.size() == 4 ? UUID::parse(pieces[2]) : std::nullopt;
    if (pieces.size() != 4 || pieces[0] != "Attachments" || !session || !attachment) {
        throw PLOVENBackupError::invalidManifest("Attachment payload path is not canonical: " + relativePath);
    }
    return {*session, *attachment, fs::path(pieces[3]).filename().string()};
}

// A regular file (not a link) of the recorded size and digest; else integrityFailure.
void verifyRestoredAttachment(const fs::path& file, const PLOVENBackupFileRecord& record) {
    // symlink_status looks at the entry itself, so a link is refused even when its target has the
    // right content. A missing file also has a type other than regular and ends as an
    // integrityFailure.
    const auto status = fs::symlink_status(file);
    std::error_code error;
    const auto size = status.type() == fs::file_type::regular ? fs::file_size(file, error) : 0;
    // The conditions run from cheap to costly: the digest, which has to read the whole file, is
    // computed only once the type and the size agree with the record.
    if (status.type() != fs::file_type::regular || error || size != record.byteCount ||
        PLOVENBackupService::sha256(file, {}) != record.sha256) {
        throw PLOVENBackupError::integrityFailure(record.relativePath);
    }
}

// The file is copied beside its destination and checked there; only a good copy replaces what was
// installed, in one rename. The staging copy never outlives the step.
void installRestoredAttachment(const fs::path& source, const PLOVENBackupFileRecord& record) {
    // The path is parsed before a directory is created, so a record with a malformed path leaves
    // no trace in the managed storage.
    const auto path = canonicalAttachmentPath(record.relativePath);
    const fs::path destination = PLOVENManagedAttachmentStorage::applicationRoot(std::nullopt, true) / "Sessions" /
                                 path.sessionID.uuidString() / "Attachments" / path.attachmentID.uuidString() / path.fileName;
    createDirectories(destination.parent_path());
    // Staging in the destination's own folder keeps the final rename within one directory. The
    // random part keeps two attempts for the same attachment from sharing a staging name.
    const fs::path staging = destination.parent_path() / (std::string(PLOVENBackupService::restoreStagingPrefix) + UUID::random().uuidString());
    // Removes the staging file on every way out, including exceptions from the copy or the check.
    // After a successful rename that name no longer exists, and the error-code form of remove lets
    // this pass silently.
    struct StagingRemoval {
        fs::path path;
        ~StagingRemoval() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removal{staging};
    // copy_file without options throws when its target exists, so it does not write over an
    // existing staging file.
    fs::copy_file(source, staging);
    // The mode is set while the file still has its staging name, so the installed name never shows
    // the mode the copy brought along.
    fs::permissions(staging, fs::perms(privateFileMode));
    // The copy is checked rather than the source, so damage done while copying is caught as well
    // as a bad payload.
    verifyRestoredAttachment(staging, record);
    fs::rename(staging, destination);
}

}  // namespace

WorkspaceModel::BackupScopeCounts WorkspaceModel::backupScopeCounts() const {
    BackupScopeCounts counts;
    counts.notebooks = static_cast<std::int64_t>(projects_.size());
    // Each session adds one to exactly one counter, archive or history. clearLocalData divides the
    // sessions by the same flag.
    for (const auto& session : sessions_) ++(session.isArchived ? counts.archive : counts.history);
    return counts;
}

// Shared first step of backup, restore and clear. It ends normally only if no request was active
// before or after the drain and the model still exists; otherwise it throws, so its callers can
// use the model right after awaiting it.
QCoro::Task<void> WorkspaceModel::beginMaintenance() {
    if (hasActiveRequests()) throw PLOVENMaintenanceError::activeRequest();
    // The QPointer turns null when the model is destroyed during a suspension. Members may be used
    // after a co_await only once it has been tested, a rule the other operations here follow too.
    QPointer<WorkspaceModel> model(this);
    QCoro::Task<void> draining = persistence_->drain();
    co_await draining;
    // The operation that waited goes no further without its model.
    if (!model) throw TaskCancelled();
    // The main thread is free while the drain is awaited, so a request can start in that time; the
    // first check alone would miss it.
    if (hasActiveRequests()) throw PLOVENMaintenanceError::activeRequest();
}

QCoro::Task<void> WorkspaceModel::createDataBackup(fs::path destination, PLOVENBackupSelection selection,
                                                   MaintenanceProgressHandler progress) {
    QCoro::Task<void> beginning = beginMaintenance();
    co_await beginning;
    // The lists are copied into the lambda after the drain. The archive is therefore written from
    // one fixed state, and the work off the main thread does not read the model's own vectors.
    QCoro::Task<void> running = runMaintenanceTask<void>(
        std::move(progress), [destination, selection, notebooks = projects_, folders = notebookFolders_,
                              sessions = sessions_](const PLOVENMaintenanceProgressSink& sink) {
            PLOVENBackupService{}.createDataBackup(destination, selection, notebooks, folders, sessions, sink);
        });
    co_await running;
}

QCoro::Task<void> WorkspaceModel::restoreDataBackup(fs::path archive, MaintenanceProgressHandler progress) {
    QCoro::Task<void> beginning = beginMaintenance();
    co_await beginning;
    QPointer<WorkspaceModel> model(this);
    // progress is copied here, not moved as in createDataBackup, because report below still calls
    // it for each record.
    QCoro::Task<PLOVENValidatedDataBackup> validating = runMaintenanceTask<PLOVENValidatedDataBackup>(
        progress, [archive](const PLOVENMaintenanceProgressSink& sink) {
            return PLOVENBackupService{}.validateDataBackup(archive, PLOVENMaintenanceOperation::dataRestore, sink);
        });
    // Validation finishes before the first record is written, so a rejected archive changes
    // nothing and its error reaches the caller as it is, without the partial restore wrapping.
    const PLOVENValidatedDataBackup validated = co_await validating;
    // Lives until the coroutine ends, by return or by exception, and so outlasts the attachment
    // loop, which still reads files under validated.payloadRoot.
    const TemporaryFolderRemoval removal(validated.temporaryDirectory);
    if (!model) co_return;
    // Tested ahead of the first save, so a missing repository is reported with nothing restored
    // yet.
    if (!projectRepository_ || !notebookFolderRepository_) throw PLOVENMaintenanceError::repositoryUnavailable();
    const auto& manifest = validated.manifest;

    const std::uint64_t total = manifest.notebooks.size() + manifest.folders.size() + manifest.sessions.size() + manifest.files.size();
    std::uint64_t completed = 0;
    std::int64_t notebooks = 0, folders = 0, sessions = 0, attachments = 0;
    // completed is raised before it is sent, so the first record reports 1. Calls come after the
    // awaited work and after the model check.
    const auto report = [&](std::string phase, std::string detail) {
        progress({.operation = PLOVENMaintenanceOperation::dataRestore,
                  .phase = std::move(phase),
                  .detail = std::move(detail),
                  .completed = ++completed,
                  .total = total,
                  .unit = PLOVENMaintenanceProgressUnit::records});
    };
    // Captures the counters by reference, so the error carries their values at the moment of
    // failure: if the third notebook cannot be saved, it says two notebooks and zero of the rest.
    const auto partial = [&](const std::exception& error) {
        return PLOVENMaintenanceError::partialRestore(notebooks, folders, sessions, attachments, error.what());
    };
    try {
        // Sessions carry a projectID and a folderID, so notebooks and folders are stored before
        // them. A run that stops early then leaves no restored session naming a manifest notebook
        // or folder that was still waiting to be saved.
        for (const auto& notebook : manifest.notebooks) {
            // The repository handle and the record are captured by value, so the call can finish
            // even if the model is destroyed meanwhile. In that case the coroutine returns quietly
            // and what was saved stays.
            QCoro::Task<void> saving = storeCall([repository = projectRepository_, notebook] { repository->save(notebook); });
            co_await saving;
            if (!model) co_return;
            ++notebooks;
            report("Restoring records", notebook.name);
        }
        for (const auto& folder : manifest.folders) {
            QCoro::Task<void> saving = storeCall([repository = notebookFolderRepository_, folder] { repository->save(folder); });
            co_await saving;
            if (!model) co_return;
            ++folders;
            report("Restoring records", folder.name);
        }
        for (const auto& session : manifest.sessions) {
            QCoro::Task<void> saving = storeCall([repository = repository_, session] { repository->save(session); });
            co_await saving;
            if (!model) co_return;
            ++sessions;
            // A session deleted earlier in this run of the application comes back with the restore.
            persistence_->forgetDeletion(session.id);
            report("Restoring records", session.title);
        }
        for (const auto& record : manifest.files) {
            // Other payload files in the manifest are passed over here; only paths below
            // "Attachments/" are installed and counted.
            if (!record.relativePath.starts_with("Attachments/")) continue;
            QCoro::Task<bool> installing = awaitBlockingWork([source = validated.payloadRoot / record.relativePath, record] {
                installRestoredAttachment(source, record);
                return true;
            });
            co_await installing;
            if (!model) co_return;
            ++attachments;
            report("Installing attachments", fs::path(record.relativePath).filename().string());
        }
    } catch (const TaskCancelled&) {
        // Cancellation keeps its own type, so callers can tell it from a restore that failed
        // partway.
        throw;
    } catch (const std::exception& error) {
        throw partial(error);
    }
    // The lists in memory change only after the last record and attachment are stored. They are
    // merged with the lists as they are now, not as they were at the start. Notebooks and sessions
    // are ordered newest first, folders by ascending sortOrder.
    setProjects(merged(projects_, manifest.notebooks, [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; }));
    setNotebookFolders(merged(notebookFolders_, manifest.folders, [](const auto& a, const auto& b) { return a.sortOrder < b.sortOrder; }));
    setSessions(merged(sessions_, manifest.sessions, [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; }));
    selectFirstSession(true);
}

// Deletes the selected kinds one item at a time, store first and memory second, so the lists
// follow what the store has confirmed. There is no rollback: a failure reports the counts reached
// so far.
QCoro::Task<void> WorkspaceModel::clearLocalData(PLOVENBackupSelection selection, std::optional<fs::path> backupDestination,
                                                 MaintenanceProgressHandler progress) {
    if (selection.isEmpty()) throw PLOVENBackupError::invalidSelection();
    QPointer<WorkspaceModel> model(this);
    // createDataBackup runs beginMaintenance itself, so only the branch without a backup calls it
    // directly. If the backup throws, the exception leaves here before anything is deleted.
    if (backupDestination) {
        QCoro::Task<void> backingUp = createDataBackup(
            *backupDestination, selection, relabelledProgress(progress, PLOVENMaintenanceOperation::clearData, "Pre-clear backup"));
        co_await backingUp;
    } else {
        QCoro::Task<void> beginning = beginMaintenance();
        co_await beginning;
    }
    if (!model) co_return;

    // A copy of the sessions to delete, because setSessions replaces sessions_ inside the loop
    // that walks over them.
    std::vector<PLOVENSession> chosen;
    for (const auto& session : sessions_) {
        if (session.isArchived ? selection.archive : selection.history) chosen.push_back(session);
    }
    std::uint64_t total = chosen.size();
    // Clearing notebooks also touches each session that stays, to detach it. With 10 sessions of
    // which 6 are chosen, 2 folders and 3 notebooks, the total is 6 + 2 + 3 + 4 = 15.
    if (selection.notebooks) total += notebookFolders_.size() + projects_.size() + (sessions_.size() - chosen.size());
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
            QCoro::Task<void> deleting = storeCall([repository = repository_, id = session.id] { repository->deleteSession(id); });
            co_await deleting;
        } catch (const std::exception& error) {
            throw partial(error.what());
        }
        if (!model) co_return;
        // A save still queued for it would bring it back.
        persistence_->markDeleted(session.id);
        // The list is read again after the wait, so changes made to other sessions meanwhile are
        // kept.
        std::vector<PLOVENSession> remaining = sessions_;
        std::erase_if(remaining, [&](const PLOVENSession& s) { return s.id == session.id; });
        setSessions(std::move(remaining));
        ++sessionsDeleted;
        report("Clearing Sessions", session.title);
        // The files go after the record. If their removal fails, the session is already gone from
        // store and list, and sessionsDeleted includes it.
        try {
            QCoro::Task<bool> removing = awaitBlockingWork([id = session.id] {
                AttachmentImportService::removeManagedSessionCopies(id);
                return true;
            });
            co_await removing;
        } catch (const std::exception& error) {
            throw partial(error.what());
        }
        if (!model) co_return;
        QCoro::Task<bool> releasing = releaseSessionWorker(session.id, false);
        co_await releasing;
        if (!model) co_return;
    }

    if (selection.notebooks) {
        // Sessions may already have been deleted by now, so even this error is wrapped with the
        // counts instead of being thrown plain as in the restore.
        if (!projectRepository_ || !notebookFolderRepository_) throw partial(PLOVENMaintenanceError::repositoryUnavailable().what());
        // Iterates over a copy, since setNotebookFolders replaces the member during the loop. The
        // notebook loop below does the same.
        for (const auto& folder : std::vector<PLOVENNotebookFolder>(notebookFolders_)) {
            try {
                QCoro::Task<void> deleting =
                    storeCall([repository = notebookFolderRepository_, id = folder.id] { repository->deleteFolder(id); });
                co_await deleting;
            } catch (const std::exception& error) {
                throw partial(error.what());
            }
            if (!model) co_return;
            std::vector<PLOVENNotebookFolder> remaining = notebookFolders_;
            std::erase_if(remaining, [&](const PLOVENNotebookFolder& f) { return f.id == folder.id; });
            setNotebookFolders(std::move(remaining));
            ++foldersDeleted;
            report("Clearing notebook folders", folder.name);
        }
        for (const auto& notebook : std::vector<PLOVENProject>(projects_)) {
            try {
                QCoro::Task<void> deleting = storeCall([repository = projectRepository_, id = notebook.id] { repository->deleteProject(id); });
                co_await deleting;
            } catch (const std::exception& error) {
                throw partial(error.what());
            }
            if (!model) co_return;
            std::vector<PLOVENProject> remaining = projects_;
            std::erase_if(remaining, [&](const PLOVENProject& p) { return p.id == notebook.id; });
            setProjects(std::move(remaining));
            ++notebooksDeleted;
            report("Clearing Notebooks", notebook.name);
        }
        // The chosen sessions are gone, so this walks over those that remain. The size is read
        // anew on each pass because the list can change while a save is awaited.
        for (std::size_t index = 0; index < sessions_.size(); ++index) {
            std::vector<PLOVENSession> sessions = sessions_;
            sessions[index].projectID.reset();
            sessions[index].folderID.reset();
            // This copy serves both the save and the progress text, so neither depends on what the
            // index points to after the wait.
            const PLOVENSession detached = sessions[index];
            setSessions(std::move(sessions));
            try {
                QCoro::Task<void> saving = storeCall([repository = repository_, detached] { repository->save(detached); });
                co_await saving;
            } catch (const std::exception& error) {
                throw partial(error.what());
            }
            if (!model) co_return;
            ++sessionsUnassigned;
            report("Updating remaining Sessions", detached.title);
        }
    }
    selectFirstSession(true);
}

}  // namespace ploven
