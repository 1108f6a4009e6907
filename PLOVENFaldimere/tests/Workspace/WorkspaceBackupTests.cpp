/*
 * Runs backup, restore and clearing of workspace data end to end, with real files under a
 * temporary data root and a scripted store that can hold or refuse saves. Tests fill the store,
 * build a WorkspaceModel over it, run a maintenance task on the event loop, and compare store,
 * model, files and progress reports afterwards. Holding saves opens the gaps in which a backup, a
 * clearing or a lost workspace could go wrong, and a child process is killed to leave a
 * half-finished restore. Pending saves must be finished before the store is compared, hence the
 * drain calls.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Export/PLOVENSessionExportService.hpp"
#include "PLOVENFaldimere/Workspace/DataRestoreJournal.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENMaintenanceError.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/tests/BackupService/ZipArchiveTestSupport.hpp"
#include "PLOVENFaldimere/tests/ChildProcessTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/MaintenanceTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace ploven::workspaceBackupTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::workspaceTesting;
using maintenanceTesting::failureOf;

// The store as it is now, sessions by id.
std::map<UUID, PLOVENSession> storedSessions(ScriptedSessionStore& store) {
    std::map<UUID, PLOVENSession> sessions;
    // emplace keeps the first of two records with the same id, so the map's size counts distinct
    // sessions.
    for (auto& session : store.store().sessions()) sessions.emplace(session.id, session);
    return sessions;
}

fs::path managedFile(const PLOVENSession& session, const PLOVENAcceptedAttachment& attachment) {
    // The layout is session folder, attachment id, then file name. filename() drops any
    // directories in the display name, so "a/b.txt" would give "b.txt"; the id folder keeps equal
    // names of two attachments apart.
    return *AttachmentImportService::managedAttachmentsDirectory(session.id) / attachment.id.uuidString() /
           fs::path(attachment.displayName).filename();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    // An ofstream does not create missing folders, so these come first.
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are flushed before a
    // caller reads or backs up the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Sessions with whole-second dates and attachments on disk.
struct StoredWorkspace {
    PLOVENProject notebook;
    PLOVENNotebookFolder folder;
    PLOVENSession history;
    PLOVENSession archived;

    explicit StoredWorkspace(ScriptedSessionStore& store) {
        // One base time for the set; history is updated 20 seconds after it and archived 10, so
        // history is the newer session and is expected first in the list after a restore.
        const Date at = Date::fromUnixSeconds(1'700'000'000);
        notebook = {UUID::random(), "Notebook", at, at};
        folder = {UUID::random(), notebook.id, std::nullopt, "Folder", 0, at, at};
        history = session("History", false, at.addingSeconds(20));
        history.projectID = notebook.id;
        history.folderID = folder.id;
        archived = session("Archived", true, at.addingSeconds(10));
        // The folder on disk is named after the session's id, so the session has to exist with its
        // id before its attachments are made. The first file is 2.5 million bytes long, the second
        // five.
        history.attachments = {attachment(history, "report.pdf", std::string(2'500'000, 'r')),
                               attachment(history, "notes.txt", "notes")};
        // Saved from the outside in: the folder names the notebook, and the history session names
        // both.
        store.save(notebook);
        store.save(folder);
        store.save(history);
        store.save(archived);
    }

    static PLOVENSession session(std::string title, bool archived, Date updatedAt) {
        PLOVENSession session;
        session.id = UUID::random();
        session.title = std::move(title);
        session.createdAt = updatedAt;
        session.updatedAt = updatedAt;
        session.isArchived = archived;
        return session;
    }
    // Size and hash come from the same bytes that are written to disk, so record and file agree.
    // The tests that need a mismatch change the file afterwards.
    static PLOVENAcceptedAttachment attachment(const PLOVENSession& session, std::string name, const std::string& bytes) {
        PLOVENAcceptedAttachment attachment;
        attachment.id = UUID::random();
        attachment.displayName = std::move(name);
        attachment.byteCount = static_cast<std::int64_t>(bytes.size());
        attachment.contentSHA256 = SHA256::hex(bytes);
        writeFile(managedFile(session, attachment), bytes);
        return attachment;
    }
};

// The child process of the interrupted restore below: a workspace over the data root it is given
// restores the archive and, once the first attachment is installed, says so and is held there until
// it is killed.
const childProcessTesting::RoutineRegistration restoreHeldAfterFirstAttachment(
    "restore-held-after-first-attachment", [](const QStringList& arguments) {
        const fs::path root = arguments.value(0).toStdString();
        const fs::path archive = arguments.value(1).toStdString();
        // Set before the model is built, so that its paths resolve in the parent's data root.
        Locations::overrideRoots(root);
        WorkspaceModel::Dependencies dependencies;
        dependencies.configurationFolder = root / "BuildConfiguration";
        WorkspaceModel model(std::move(dependencies));
        // Codes 3 and 4 mean that the hold was not reached: the store did not load in time, or the
        // restore ran to its end.
        if (!eventLoopTesting::spinUntil([&] { return model.isSessionStoreLoaded(); })) return 3;
        eventLoopTesting::runToCompletion(
            [&] {
                return model.maintenance().restoreDataBackup(archive, [](const PLOVENMaintenanceProgress& progress) {
                    if (progress.phase != "Installing attachments") return;
                    std::fputs("first attachment installed\n", stdout);
                    // Standard output is a pipe here and thus buffered, so without the flush the
                    // parent would wait for a line that never leaves this process.
                    std::fflush(stdout);
                    // pause returns after a handled signal, so it is called in a loop; the handler
                    // never returns and the restore cannot go on.
                    for (;;) ::pause();
                });
            },
            std::chrono::minutes(5));
        return 4;
    });

// Records whose dates carry fractions of a second everywhere, a reply with its timing, an attachment
// on disk, and a model choice that no installed model serves.
struct FractionalWorkspace {
    PLOVENProject notebook = testing::storeTestProject("Notebook", 820166051.7238615);
    PLOVENNotebookFolder folder = testing::storeTestFolder(notebook.id, std::nullopt, "Folder", 3);
    PLOVENSession chat = testing::storeTestSession("Chat", 820166051.7238615);
    PLOVENSession archived = testing::storeTestSession("Archived", 820166000.1);

    explicit FractionalWorkspace(ScriptedSessionStore& store) {
        folder.updatedAt = Date::fromSecondsSinceReferenceDate(820166050.33);
        chat.companionCharacter.reset();
        chat.projectID = notebook.id;
        chat.folderID = folder.id;
        chat.selectedModelID = "CM-NOT-INSTALLED";
        // At this size neighbouring doubles lie about 1.2e-7 apart, so this literal is a single
        // step above the whole second and tests the finest fraction a double can carry here.
        chat.createdAt = Date::fromSecondsSinceReferenceDate(820166040.0000001);
        // A reference into chat, so the changes below reach the stored record; it relies on the
        // test session having at least one turn.
        PLOVENTurn& reply = chat.turns.back();
        reply.role = PLOVENTurnRole::assistant;
        // The chunk goes in before the next line, which writes through generationMetrics and needs
        // it to hold a value.
        reply.recordStreamedChunk("Sure.", Date::fromSecondsSinceReferenceDate(820166041.25));
        reply.generationMetrics->terminalAt = Date::fromSecondsSinceReferenceDate(820166047.75);
        chat.attachments = {StoredWorkspace::attachment(chat, "notes.txt", "notes")};
        archived.isArchived = true;
        archived.companionCharacter.reset();
        archived.projectID.reset();
        archived.folderID.reset();
        store.save(notebook);
        store.save(folder);
        store.save(chat);
        store.save(archived);
    }
};

class WorkspaceBackupTest : public ::testing::Test {
protected:
    // Member order matters: the store comes from the fixture, stored_ fills it, and model_ is
    // loaded after that, so it starts with these records. Destruction runs backwards, so the model
    // goes before the runtime and the fixture.
    WorkspaceFixture fixture_;
    std::shared_ptr<ScriptedSessionStore> store_ = fixture_.makeStore();
    StoredWorkspace stored_{*store_};
    // For the tests that need session workers; it outlives the model.
    WorkspaceRuntime runtime_;
    std::unique_ptr<WorkspaceModel> model_ = fixture_.makeLoadedModel(store_);
    fs::path archive_ = fs::path(fixture_.configurationFolder()).parent_path() / "Backups" / "PLOVEN-Data-Backup-test.zip";
};

TEST(MaintenanceTaskRunner, DeliversEveryReportInOrderThenTheResultOrTheError) {
    maintenanceTesting::ProgressRecorder recorder;
    const int result = eventLoopTesting::runToCompletion([&]() -> QCoro::Task<int> {
        co_return co_await runMaintenanceTask<int>(recorder.handler(), [](const PLOVENMaintenanceProgressSink& sink) {
            // 500 reports in quick succession would show a dropped, merged or reordered one; the
            // loop below expects the report at index n to hold completed n.
            for (std::uint64_t index = 0; index < 500; ++index) {
                sink({.operation = PLOVENMaintenanceOperation::modelBackup, .phase = "step", .completed = index});
            }
            return 7;
        });
    });
    EXPECT_EQ(result, 7);
    ASSERT_EQ(recorder.reports.size(), 500u);
    for (std::uint64_t index = 0; index < 500; ++index) EXPECT_EQ(recorder.reports[index].completed, index);

    maintenanceTesting::ProgressRecorder failing;
    // The report sent before the throw must still arrive, and the error must come out of the
    // awaited task with its message intact.
    EXPECT_EQ(failureOf([&]() -> QCoro::Task<void> {
                  co_await runMaintenanceTask<void>(failing.handler(), [](const PLOVENMaintenanceProgressSink& sink) {
                      sink({.operation = PLOVENMaintenanceOperation::dataBackup, .phase = "before"});
                      throw PLOVENBackupError::invalidSelection();
                  });
              }),
              "Select at least one backup category.");
    ASSERT_EQ(failing.reports.size(), 1u);

    maintenanceTesting::ProgressRecorder nested;
    // Operation and phase are replaced for the outer task, while the detail passes unchanged;
    // "Compressing archive" becomes the label, a dash and the old phase.
    relabelledProgress(nested.handler(), PLOVENMaintenanceOperation::clearData, "Pre-clear backup")(
        {.operation = PLOVENMaintenanceOperation::dataBackup, .phase = "Compressing archive", .detail = "x.zip"});
    EXPECT_EQ(nested.reports.at(0).operation, PLOVENMaintenanceOperation::clearData);
    EXPECT_EQ(nested.reports.at(0).phase, "Pre-clear backup \u2014 Compressing archive");
    EXPECT_EQ(nested.reports.at(0).detail, "x.zip");
}

// Backed up, then restored into a fresh data root: every field of every record comes back as it was,
// the selected session keeps its model choice though that model is not installed, and so do the
// attachment's bytes.
TEST(WorkspaceDataRestore, AFreshDataRootGetsBackEveryFieldOfEveryRecord) {
    const testing::TemporaryFolder outside("WorkspaceDataRestore");
    const fs::path archive = outside.path() / "PLOVEN-Data-Backup.zip";
    // Declared outside the block, so the expected records outlive the fixture that held the first
    // data root.
    std::optional<FractionalWorkspace> original;
    {
        WorkspaceFixture fixture;
        const auto store = fixture.makeStore();
        original.emplace(*store);
        const auto model = fixture.makeLoadedModel(store);
        eventLoopTesting::runToCompletion([&] { return model->maintenance().createDataBackup(archive, {}, [](const auto&) {}); },
                                          std::chrono::seconds(60));
    }
    WorkspaceFixture fresh;
    const auto store = fresh.makeStore();
    const auto model = fresh.makeLoadedModel(store);
    ASSERT_TRUE(model->sessions().empty());
    eventLoopTesting::runToCompletion([&] { return model->maintenance().restoreDataBackup(archive, [](const auto&) {}); },
                                      std::chrono::seconds(60));
    ASSERT_EQ(model->selectedSessionID(), std::optional<UUID>(original->chat.id));
    // What the session view asks of a session it shows.
    EXPECT_FALSE(model->reconcileSelectedModel(original->chat.id));
    // Any save started by the lines above reaches the store first, so a lost model choice would
    // show in the comparison.
    drain(*model);

    const auto restored = storedSessions(*store);
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored.at(original->chat.id), original->chat);
    EXPECT_EQ(restored.at(original->archived.id), original->archived);
    EXPECT_EQ(store->store().projects(), std::vector<PLOVENProject>{original->notebook});
    EXPECT_EQ(store->store().folders(original->notebook.id), std::vector<PLOVENNotebookFolder>{original->folder});
    EXPECT_EQ(*model->session(original->chat.id), original->chat);
    EXPECT_EQ(testing::fileBytes(managedFile(original->chat, original->chat.attachments[0])), "notes");
}

// Under the most open umask, a session with an attachment, its backup and its restore leave only files
// of 0600 in folders of 0700 in the data folder, and a backup archive of 0600; an export follows the umask.
TEST(WorkspaceFileModes, TheUsersContentIsTheirsAloneWhateverTheUmaskAndAnExportFollowsIt) {
    struct UmaskRestore {
        // umask swaps the mask and returns the old one, which belongs to the whole process; the
        // destructor puts it back even when an ASSERT leaves the test early.
        mode_t previous = ::umask(0);
        ~UmaskRestore() { ::umask(previous); }
    } umaskRestore;
    const testing::TemporaryFolder outside("WorkspaceFileModes");
    const fs::path archive = outside.path() / "Backups" / "PLOVEN-Data-Backup.zip";
    WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    const UUID sessionID = *model->createSession();
    const fs::path picked = outside.write("notes.txt", "notes");
    const auto imported = AttachmentImportService::performImport(
        {picked}, sessionID, {}, {PLOVENModelInputModality::text, PLOVENModelInputModality::document}, std::nullopt, false);
    ASSERT_EQ(imported.accepted.size(), 1u);
    eventLoopTesting::runToCompletion([&] { return model->appendAttachmentsDurably(imported.accepted, sessionID); });
    eventLoopTesting::runToCompletion([&] { return model->maintenance().createDataBackup(archive, {}, [](const auto&) {}); },
                                      std::chrono::seconds(60));
    // Gone and brought back, the attachment's copy with it.
    model->deleteSession(sessionID);
    drain(*model);
    eventLoopTesting::runToCompletion([&] { return model->maintenance().restoreDataBackup(archive, [](const auto&) {}); },
                                      std::chrono::seconds(60));
    drain(*model);
    const PLOVENAcceptedAttachment& attachment = imported.accepted.front();
    ASSERT_EQ(testing::fileBytes(managedFile(*model->session(sessionID), attachment)), "notes");

    // symlink_status looks at a link itself instead of its target, and the mask keeps the nine
    // permission bits.
    const auto modeOf = [](const fs::path& path) { return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::all); };
    std::vector<fs::path> written{archive};
    for (const auto& entry : fs::recursive_directory_iterator(Locations::dataRoot())) written.push_back(entry.path());
    // Guards against a nearly empty walk, in which the loop below would pass with next to nothing
    // checked.
    EXPECT_GT(written.size(), 10u);
    // Collects each offending mode and path, so one failure lists them together.
    std::string open;
    for (const fs::path& path : written) {
        const unsigned expected = fs::is_directory(fs::symlink_status(path)) ? 0700 : 0600;
        if (modeOf(path) != expected) open += (std::ostringstream() << std::oct << modeOf(path) << " " << path.string() << "\n").str();
    }
    EXPECT_EQ(open, "");

    ::umask(027);
    PLOVENSessionExportService exporter;
    const auto exported = exporter.exportSession(*model->session(sessionID), outside.path(), std::nullopt, std::nullopt,
                                                 {PLOVENSessionExportFormat::markdown}, Date::now());
    // Under umask 027 a folder's default 0777 becomes 0750 and a file's 0666 becomes 0640.
    EXPECT_EQ(modeOf(exported.exportDirectory), 0750u);
    EXPECT_EQ(modeOf(exported.markdownURL), 0640u);
    EXPECT_EQ(modeOf(exported.manifestURL), 0640u);
}

TEST_F(WorkspaceBackupTest, ScopeCountsIgnoreTheSearch) {
    // Counts taken from the filtered list would all be 0 here.
    model_->setSessionSearchText("nothing matches");
    const auto counts = model_->maintenance().backupScopeCounts();
    EXPECT_EQ(counts.notebooks, 1);
    EXPECT_EQ(counts.history, 1);
    EXPECT_EQ(counts.archive, 1);
}

TEST_F(WorkspaceBackupTest, EveryOperationRefusesWhileARequestIsInFlight) {
    // This flag alone makes the workspace count as busy, so no real generation has to run.
    model_->fallback().setIsUpdatingSelection(true);
    maintenanceTesting::ProgressRecorder recorder;
    const std::string refusal(PLOVENMaintenanceError::activeRequest().what());
    EXPECT_EQ(failureOf([&] { return model_->maintenance().createDataBackup(archive_, {}, recorder.handler()); }), refusal);
    EXPECT_EQ(failureOf([&] { return model_->maintenance().restoreDataBackup(archive_, recorder.handler()); }), refusal);
    // The refusal comes before the first report and before the archive is created, so a refused
    // call leaves no file behind.
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_FALSE(fs::exists(archive_));
}

TEST_F(WorkspaceBackupTest, BackupWaitsForAPendingSaveAndRestoreBringsTheWorkspaceBack) {
    // A rename still on its way to the store when the backup starts is in the archive.
    store_->holdSessionSaves();
    model_->renameSession(stored_.history.id, "Renamed");
    bool done = false;
    const AsyncTask backup = AsyncTask::start([&]() -> QCoro::Task<void> {
        co_await model_->maintenance().createDataBackup(archive_, {}, [](const PLOVENMaintenanceProgress&) {});
        done = true;
    });
    // A backup that did not wait would have 200 ms to finish and set done.
    eventLoopTesting::spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    store_->releaseSessionSaves();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return done; }, std::chrono::seconds(60)));
    ASSERT_TRUE(fs::is_regular_file(archive_));
    // Taken after the release, so it holds the new title; the restored archived session is later
    // measured against it.
    const auto before = storedSessions(*store_);

    // Lose a session, an attachment and a notebook, and change an installed file; the restore puts
    // every one back byte for byte and keeps what the backup does not hold.
    model_->deleteSession(stored_.archived.id);
    drain(*model_);
    model_->deleteProject(stored_.notebook.id);
    drain(*model_);
    const auto report = stored_.history.attachments[0];
    // One file is removed and one altered, so the restore has to both create and replace.
    fs::remove(managedFile(stored_.history, report));
    writeFile(managedFile(stored_.history, stored_.history.attachments[1]), "changed");
    const auto kept = StoredWorkspace::session("Kept", false, Date::fromUnixSeconds(1'600'000'000));
    // Written behind the model's back and after the backup, so it stands for a record the archive
    // knows nothing of.
    store_->save(kept);

    maintenanceTesting::ProgressRecorder recorder;
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().restoreDataBackup(archive_, recorder.handler()); },
                                      std::chrono::seconds(60));
    const auto after = storedSessions(*store_);
    EXPECT_EQ(after.size(), 3u);
    EXPECT_TRUE(after.contains(kept.id));
    EXPECT_EQ(after.at(stored_.archived.id), before.at(stored_.archived.id));
    EXPECT_EQ(after.at(stored_.history.id).title, "Renamed");
    EXPECT_EQ(after.at(stored_.history.id).attachments, stored_.history.attachments);
    EXPECT_EQ(after.at(stored_.history.id).projectID, std::optional<UUID>(stored_.notebook.id));
    EXPECT_EQ(testing::fileBytes(managedFile(stored_.history, report)), std::string(2'500'000, 'r'));
    EXPECT_EQ(testing::fileBytes(managedFile(stored_.history, stored_.history.attachments[1])), "notes");
    EXPECT_EQ(store_->store().projects(), std::vector<PLOVENProject>{stored_.notebook});
    // The store holds three sessions, but the model lists two: Kept never went through it.
    ASSERT_EQ(model_->sessions().size(), 2u);
    EXPECT_EQ(model_->sessions()[0].id, stored_.history.id);
    EXPECT_EQ(model_->projects(), std::vector<PLOVENProject>{stored_.notebook});
    EXPECT_EQ(model_->selectedSessionID(), std::optional<UUID>(stored_.history.id));
    // The progress names an attachment by its name, never by its place in the archive.
    EXPECT_TRUE(std::ranges::any_of(recorder.reports, [](const PLOVENMaintenanceProgress& report) {
        return report.phase == "Validating files" && report.detail == "report.pdf";
    }));
    for (const auto& report : recorder.reports) {
        EXPECT_EQ(report.detail.value_or("").find('/'), std::string::npos) << report.detail.value_or("");
    }
    // 1 notebook, 1 folder, 2 sessions and 2 files.
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports.back().completed, 6u);
    EXPECT_EQ(recorder.reports.back().total, 6u);
    // The restore removes its extracted archive on success, and the loop below finds no temporary
    // file left beside the installed ones.
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
    for (const auto& entry : fs::recursive_directory_iterator(*AttachmentImportService::managedAttachmentsDirectory(stored_.history.id))) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".PLOVEN-Restore-")) << entry.path();
    }
}

TEST_F(WorkspaceBackupTest, RestoreStopsWithCountsAndNeverReplacesAGoodFileWithABadOne) {
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().createDataBackup(archive_, {}, [](const auto&) {}); },
                                      std::chrono::seconds(60));
    store_->failFolderSaves = true;
    // The notebook goes in before the folder that is refused, so the counts read 1 and 0, and
    // sessions and files are never reached.
    EXPECT_EQ(failureOf([&] { return model_->maintenance().restoreDataBackup(archive_, [](const auto&) {}); }),
              "Restore stopped after writing 1 notebook(s), 0 folder(s), 0 Session(s), and 0 attachment file(s). Already "
              "written records were not rolled back. Reason: folder save refused");
    store_->failFolderSaves = false;

    // An archive whose attachment differs from its record is refused before anything is written.
    const fs::path unpacked = fs::path(fixture_.configurationFolder()).parent_path() / "unpacked";
    // Validation doubles as a way to unpack the archive. The payload is moved out of the temporary
    // directory before that directory is removed, or it would be deleted with it.
    const auto validated = PLOVENBackupService{}.validateDataBackup(archive_, PLOVENMaintenanceOperation::dataRestore,
                                                                    [](const auto&) {});
    fs::rename(validated.payloadRoot, unpacked);
    fs::remove_all(validated.temporaryDirectory);
    const auto notes = stored_.history.attachments[1];
    // "NOTES" is five bytes long, just like "notes", so a size check alone would accept it and the
    // hash has to tell them apart.
    writeFile(unpacked / "Attachments" / stored_.history.id.uuidString() / notes.id.uuidString() / "notes.txt", "NOTES");
    const fs::path tampered = archive_.parent_path() / "tampered.zip";
    fs::rename(unpacked, unpacked.parent_path() / "PLOVEN-Data-Backup");
    PLOVENBackupService::createZip(unpacked.parent_path() / "PLOVEN-Data-Backup", tampered);
    EXPECT_EQ(failureOf([&] { return model_->maintenance().restoreDataBackup(tampered, [](const auto&) {}); }),
              "Backup integrity verification failed for Attachments/" + stored_.history.id.uuidString() + "/" +
                  notes.id.uuidString() + "/notes.txt.");
    EXPECT_EQ(testing::fileBytes(managedFile(stored_.history, notes)), "notes");
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
}

TEST_F(WorkspaceBackupTest, AnAttachmentThatCannotBeInstalledIsNamedAsTheBackupListsItWithoutAPrivatePath) {
    eventLoopTesting::runToCompletion(
        [&] { return model_->maintenance().createDataBackup(archive_, {}, [](const auto&) {}); },
        std::chrono::seconds(60));
    // A folder where the file goes: the rename that installs it fails.
    const auto notes = stored_.history.attachments[1];
    fs::remove(managedFile(stored_.history, notes));
    fs::create_directories(managedFile(stored_.history, notes) / "in the way");
    const std::string failure =
        failureOf([&] { return model_->maintenance().restoreDataBackup(archive_, [](const auto&) {}); });
    // The attachment count is left out of the comparison, as the other file may or may not have
    // been installed before this one failed.
    EXPECT_TRUE(failure.starts_with("Restore stopped after writing 1 notebook(s), 1 folder(s), 2 Session(s), and "))
        << failure;
    EXPECT_TRUE(failure.ends_with("Reason: The attachment file Attachments/" + stored_.history.id.uuidString() + "/" +
                                  notes.id.uuidString() + "/notes.txt could not be installed: Is a directory."))
        << failure;
    // The message may name the file by its place in the backup; neither the data root nor the work
    // folder may show up in it.
    EXPECT_EQ(failure.find(fixture_.configurationFolder().parent_path().string()), std::string::npos) << failure;
    EXPECT_EQ(failure.find(PLOVENBackupService::workFolderRoot().string()), std::string::npos) << failure;
}

// The workspace goes away while the restore waits for the store: the records it holds are still written
// by the store, and the restore ends without touching the workspace again.
TEST_F(WorkspaceBackupTest, ARestoreWhoseWorkspaceGoesAwayMidwayEndsWithoutIt) {
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().createDataBackup(archive_, {}, [](const auto&) {}); },
                                      std::chrono::seconds(60));
    // A baseline, since the store may already have recorded saves from the set-up; the last check
    // asks for exactly one more.
    const std::size_t saves = store_->savedTitles().size();
    store_->holdSessionSaves();
    std::uint64_t completed = 0;
    bool done = false;
    const AsyncTask restoring = AsyncTask::start([&]() -> QCoro::Task<void> {
        co_await model_->maintenance().restoreDataBackup(archive_, [&](const PLOVENMaintenanceProgress& progress) {
            // Holds the count of the latest report, or 0 if it has none; a further record reported
            // would raise it above 2.
            completed = progress.completed.value_or(0);
        });
        done = true;
    });
    // The notebook and the folder are written; the first session waits in the store.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return completed == 2; }, std::chrono::seconds(60)));
    // Gives the restore time to go from the folder's report into the held session save, so the
    // model is destroyed while that save is pending.
    eventLoopTesting::spinFor(std::chrono::milliseconds(50));
    model_.reset();
    store_->releaseSessionSaves();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_EQ(completed, 2u) << "nothing is reported after the workspace is gone";
    EXPECT_EQ(store_->savedTitles().size(), saves + 1) << "the held session, and no other";
}

TEST_F(WorkspaceBackupTest, ARestoreKilledBetweenAttachmentsLeavesWhatTheNextStartLoadsAndARestoreCompletes) {
    const auto ignore = [](const PLOVENMaintenanceProgress&) {};
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().createDataBackup(archive_, {}, ignore); }, std::chrono::seconds(60));
    // The archive has to exist before this step. Empty options clear every session, and nullopt
    // asks for no backup beforehand.
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().clearLocalData({}, std::nullopt, ignore); }, std::chrono::seconds(60));
    drain(*model_);
    ASSERT_TRUE(model_->sessions().empty());
    const auto& attachments = stored_.history.attachments;
    ASSERT_FALSE(fs::exists(managedFile(stored_.history, attachments[0])));
    model_.reset();
    // The child opens the same data root, so this process gives up its own model and store first.
    // stored_ keeps its copies of the records for the later comparison.
    store_.reset();

    const fs::path root = fixture_.configurationFolder().parent_path();
    const auto child = childProcessTesting::startRoutine(
        "restore-held-after-first-attachment", {QString::fromStdString(root.string()), QString::fromStdString(archive_.string())});
    ASSERT_TRUE(child->waitForStarted());
    QByteArray output;
    // Output can arrive in pieces, so it is gathered until the whole line is there;
    // waitForReadyRead returns false after 60 seconds without data, or when the child ends, and
    // the ASSERT then reports what came.
    while (!output.contains("first attachment installed\n") && child->waitForReadyRead(60'000)) {
        output += child->readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("first attachment installed")) << output.toStdString();
    ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
    ASSERT_TRUE(child->waitForFinished(60'000));
    // Death by signal counts as CrashExit; a routine that returned 3 or 4 would be a normal exit.
    EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(fs::is_empty(PLOVENBackupService::workFolderRoot())) << "the killed restore leaves its extracted archive";

    // The next start loads every record the restore wrote, and removes what it left behind.
    store_ = fixture_.makeStore();
    model_ = fixture_.makeLoadedModel(store_);
    EXPECT_EQ(model_->sessions().size(), 2u);
    EXPECT_EQ(model_->projects().size(), 1u);
    EXPECT_EQ(model_->notebookFolders().size(), 1u);
    // A file counts when it exists and its hash matches, so one cut off halfway would not be
    // counted.
    const auto installed = std::count_if(attachments.begin(), attachments.end(), [&](const PLOVENAcceptedAttachment& attachment) {
        const fs::path file = managedFile(stored_.history, attachment);
        return fs::exists(file) && SHA256::hex(testing::fileBytes(file)) == attachment.contentSHA256;
    });
    EXPECT_EQ(installed, 1) << "one attachment was installed whole, the other not at all";
    // The start says which file of which session the restore left out, once.
    const auto& missing = fs::exists(managedFile(stored_.history, attachments[0])) ? attachments[1] : attachments[0];
    EXPECT_EQ(model_->errorMessage(),
              "The last data restore was interrupted before it finished. Not restored: " + missing.displayName +
                  " of the Session \"History\". Restore the same backup again to finish it.");
    EXPECT_FALSE(fs::exists(DataRestoreJournal::file()));
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
    // Walks the whole root, not just the attachments, so a staging file left in any folder is
    // found.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(PLOVENBackupService::restoreStagingPrefix)) << entry.path();
    }

    // Restoring the same archive again completes what the kill cut short.
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().restoreDataBackup(archive_, ignore); }, std::chrono::seconds(60));
    for (const auto& attachment : attachments) {
        EXPECT_EQ(SHA256::hex(testing::fileBytes(managedFile(stored_.history, attachment))), attachment.contentSHA256);
    }
    EXPECT_EQ(storedSessions(*store_).size(), 2u);
    EXPECT_FALSE(fs::exists(DataRestoreJournal::file())) << "a restore that ends leaves nothing to tell";
}

TEST_F(WorkspaceBackupTest, ClearingHistoryUnderAPendingSaveLeavesTheSessionDeleted) {
    // A save of the session is still on its way when the clearing starts.
    store_->holdSessionSaves();
    model_->renameSession(stored_.history.id, "Renamed while saving");
    bool done = false;
    std::string failure;
    // Errors are caught inside the task and kept as text, so done is set on failure too and the
    // wait below ends.
    const AsyncTask clearing = AsyncTask::start([&]() -> QCoro::Task<void> {
        try {
            // The three flags select notebooks, history and archive, in that order; this clears
            // history alone.
            co_await model_->maintenance().clearLocalData({false, true, false}, std::nullopt, [](const auto&) {});
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    eventLoopTesting::spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the clearing waits for the save";
    store_->releaseSessionSaves();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return done; }, std::chrono::seconds(30)));
    EXPECT_EQ(failure, "");
    drain(*model_);
    // A save written after the deletion would bring the session back, so the store is read after
    // the drain.
    const auto stored = storedSessions(*store_);
    EXPECT_FALSE(stored.contains(stored_.history.id));
    EXPECT_TRUE(stored.contains(stored_.archived.id));
    EXPECT_FALSE(fs::exists(managedFile(stored_.history, stored_.history.attachments[0])));
    EXPECT_EQ(model_->projects().size(), 1u) << "notebooks were not selected";
    // With history gone, the selection has to rest on the session that is left.
    EXPECT_EQ(model_->selectedSessionID(), std::optional<UUID>(stored_.archived.id));
}

TEST_F(WorkspaceBackupTest, ClearingEndsTheWorkersOfTheClearedSessionsOnly) {
    // The old model is destroyed before a second one is loaded over the same store, this time with
    // fake workers per session.
    model_.reset();
    model_ = fixture_.makeLoadedModel(store_, runtime_.dependencies());
    model_->runtimeClient(stored_.history.id);
    model_->runtimeClient(stored_.archived.id);
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().clearLocalData({false, true, false}, std::nullopt, [](const auto&) {}); },
                                      std::chrono::seconds(30));
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{stored_.history.id});
    EXPECT_FALSE(storedSessions(*store_).contains(stored_.history.id));
}

TEST_F(WorkspaceBackupTest, ClearingNotebooksDetachesTheRemainingSessionsAndFailuresSayHowFarItGot) {
    maintenanceTesting::ProgressRecorder recorder;
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().clearLocalData({true, false, false}, std::nullopt, recorder.handler()); },
                                      std::chrono::seconds(30));
    EXPECT_TRUE(model_->projects().empty());
    EXPECT_TRUE(model_->notebookFolders().empty());
    EXPECT_TRUE(store_->store().projects().empty());
    // Deleting the notebook must not delete its sessions: history stays, with both projectID and
    // folderID empty.
    EXPECT_EQ(storedSessions(*store_).at(stored_.history.id).projectID, std::nullopt);
    EXPECT_EQ(storedSessions(*store_).at(stored_.history.id).folderID, std::nullopt);
    // One folder, one notebook and two remaining sessions.
    ASSERT_EQ(recorder.reports.size(), 4u);
    EXPECT_EQ(recorder.reports.back().phase, "Updating remaining Sessions");
    EXPECT_EQ(recorder.reports.back().total, 4u);

    // With no category chosen, clearing refuses with the backup's own sentence.
    EXPECT_EQ(failureOf([&] { return model_->maintenance().clearLocalData({false, false, false}, std::nullopt, [](const auto&) {}); }),
              "Select at least one backup category.");
    // The first delete is refused, so the counts stay at 0 and the model still lists both
    // sessions; an entry dropped before its record was gone would show up as a smaller list.
    store_->failSessionDeletes = true;
    EXPECT_EQ(failureOf([&] { return model_->maintenance().clearLocalData({false, true, true}, std::nullopt, [](const auto&) {}); }),
              "Clearing stopped after deleting 0 Session(s), 0 folder(s), and 0 notebook(s), and unassigning 0 remaining "
              "Session(s). Completed changes were not rolled back. Reason: delete refused");
    EXPECT_EQ(model_->sessions().size(), 2u);
}

TEST_F(WorkspaceBackupTest, APreClearBackupThatFailsDeletesNothing) {
    fs::create_directories(archive_.parent_path());
    // An existing file at the destination makes the backup fail, and clearing goes no further
    // without its backup.
    std::ofstream(archive_) << "taken";
    maintenanceTesting::ProgressRecorder recorder;
    EXPECT_EQ(failureOf([&] { return model_->maintenance().clearLocalData({}, archive_, recorder.handler()); }),
              "The destination already exists: " + archive_.string());
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports.front().operation, PLOVENMaintenanceOperation::clearData);
    // The nested backup reports under the clearing's operation, with its own phase behind the
    // prefix.
    EXPECT_EQ(recorder.reports.front().phase, "Pre-clear backup \u2014 Preparing backup");
    EXPECT_EQ(model_->sessions().size(), 2u);
    EXPECT_EQ(storedSessions(*store_).size(), 2u);
}

}  // namespace
}  // namespace ploven::workspaceBackupTests
