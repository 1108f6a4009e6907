/*
 * Runs model backup, restore and factory reset on real files in temporary folders, and checks the
 * archives, the progress reports, the error texts and what is left on disk. The fixture lays out
 * one installed model before it builds the workspace model, so that the library finds it
 * installed. A reset works in a fixed order: it releases loaded models, writes the requested
 * backups, removes the installations and resets the preferences last. The failure tests stop it at
 * one of these steps and check that the later ones did not happen. Several tests also require the
 * backup service's work folder to be empty afterwards.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"

#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENMaintenanceError.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/tests/Workspace/LocalModelLibraryTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/MaintenanceTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceModelBackupTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::workspaceTesting;
using maintenanceTesting::failureOf;

// Every file below a folder with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Keys are relative to the folder, so copies in different places compare equal.
        // Directories are skipped, so an empty folder does not show up in a comparison and needs a
        // check of its own.
        if (entry.is_regular_file()) contents.emplace(fs::relative(entry.path(), folder).string(), testing::fileBytes(entry.path()));
    }
    return contents;
}

// The folder and every entry below it whose mode is not the owner's alone (0700, 0600), one a line.
std::string openEntries(const fs::path& folder) {
    std::string open;
    // The iterator yields what lies below the folder but not the folder itself, so it is put in
    // first.
    std::vector<fs::path> entries{folder};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(entry.path());
    for (const fs::path& path : entries) {
        // Looks at the entry itself and does not follow a symbolic link to its target.
        const auto status = fs::symlink_status(path);
        // Keeps the read, write and execute bits and drops set-user, set-group and sticky bits,
        // which would otherwise make a 0700 folder with an inherited group bit count as open.
        const auto mode = status.permissions() & fs::perms::all;
        if (mode !=
            (fs::is_directory(status) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write)) {
            open += path.string() + "\n";
        }
    }
    return open;
}

class WorkspaceModelBackupTest : public ::testing::Test {
protected:
    // The order matters: the files and the record must be on disk before the library is made, or
    // the model would not start out as installed.
    WorkspaceModelBackupTest() {
        // The files with the bytes their catalogue digests name, and the installation record.
        const fs::path folder = library_.root() / curated().id;
        for (const auto& [path, bytes] : files_) libraryTesting::writeFile(folder / path, bytes);
        libraryTesting::recordOf(curated()).write(folder);
        auto dependencies = runtime_.dependencies();
        dependencies.localModels = library_.make();
        model_ = settledModel(fixture_, std::move(dependencies));
        fs::create_directories(backups_);
    }
    const CuratedModel& curated() const { return library_.model(0); }
    LocalModelLibrary& library() const { return model_->localModels(); }
    // Valid only while the model is installed. After a reset the library returns no directory, so
    // tests that expect the removal ask the library directly.
    fs::path installation() const { return *library().managedInstallationDirectory(curated()); }

    WorkspaceFixture fixture_;
    // Declared before the library because members are initialised in declaration order and the
    // library's model is built from these files.
    const std::map<std::string, std::string> files_{{"config.json", R"({"layers":2})"}, {"model.safetensors", "weights"}};
    libraryTesting::LibraryFixture library_{{libraryTesting::modelWithFiles("CM-R", files_)}};
    WorkspaceRuntime runtime_;
    // Declared after the fixture, the library and the runtime, so it is destroyed before them.
    std::unique_ptr<WorkspaceModel> model_;
    fs::path backups_ = fixture_.configurationFolder().parent_path() / "Model Backups";
    // Reports pile up across operations, so a test that looks at the first one of a later
    // operation clears the list before it.
    std::vector<PLOVENMaintenanceProgress> reports_;
    MaintenanceProgressHandler record() {
        return [this](const PLOVENMaintenanceProgress& progress) { reports_.push_back(progress); };
    }
};

TEST(BackupFilenameComponent, KeepsLettersDigitsAndThreeMarksOfAnyScript) {
    // The slash, the colon and the space each become one underscore.
    EXPECT_EQ(WorkspaceMaintenance::backupFilenameComponent("org/model:v1 x"), "org_model_v1_x");
    // The accented letter takes two bytes in UTF-8 and survives, so characters are judged whole
    // and not byte by byte.
    EXPECT_EQ(WorkspaceMaintenance::backupFilenameComponent("Modèle-2.0_b"), "Modèle-2.0_b");
    // Neighbouring replaced characters are not merged into one underscore.
    EXPECT_EQ(WorkspaceMaintenance::backupFilenameComponent("a//b"), "a__b");
    EXPECT_EQ(WorkspaceMaintenance::backupFilenameComponent(""), "");
}

TEST_F(WorkspaceModelBackupTest, AModelSurvivesBackupFactoryResetAndRestoreByteForByte) {
    ASSERT_EQ(library().state(curated().id), LocalModelState::installed);
    // Taken before the backup, as the installation it describes is gone by the time of the
    // comparison.
    const auto original = contentsOf(installation());

    const auto archives = eventLoopTesting::runToCompletion(
        [&] { return model_->maintenance().backUpInstalledModels(backups_, record()); }, std::chrono::seconds(60));
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].filename(), "PLOVEN-Model-CM-R-" + catalogueTest::revisionA + ".zip");
    EXPECT_EQ(reports_.front().phase, "Backing up models");
    // The count is of finished models: 0 in the first report and 1 once the single archive is
    // verified.
    EXPECT_EQ(reports_.front().completed, 0u);
    EXPECT_EQ(reports_.back().phase, "Model backups verified");
    EXPECT_EQ(reports_.back().completed, 1u);

    auto defaults = UserDefaults(fixture_.configurationFolder().parent_path() / "reset.conf");
    // A key that does not belong to the application, to show that the reset empties the whole
    // store it is given.
    defaults.setString("someone.else", "stays?");
    reports_.clear();
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().resetToFactorySettings({}, defaults, true, record()); },
                                      std::chrono::seconds(60));
    EXPECT_EQ(reports_.front().phase, "Releasing loaded models");
    EXPECT_EQ(reports_.back().phase, "Factory settings restored");
    EXPECT_FALSE(library().managedInstallationDirectory(curated()));
    EXPECT_FALSE(defaults.contains("someone.else"));
    EXPECT_EQ(defaults.integer(LocalMemoryBudget::defaultsKey), 4);
    EXPECT_EQ(model_->selectedContextStrategy(), PLOVENContextStrategy::summaryPlusRecent);

    eventLoopTesting::runToCompletion([&] { return model_->maintenance().restoreModelBackup(archives[0], [](const auto&) {}); },
                                      std::chrono::seconds(60));
    ASSERT_EQ(library().state(curated().id), LocalModelState::installed);
    // The directory is looked up again here, since the earlier one was removed and the restore
    // made a new one.
    EXPECT_EQ(contentsOf(installation()), original);
    // As private as a downloaded installation, whatever the umask.
    EXPECT_EQ(openEntries(installation()), "");
    // The restore unpacks into this folder and has to clear it again when it is done.
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
}

// A folder that holds a model's backup takes another beside it, as it does for the other kinds, and so
// does a factory reset that backs up there; a reset whose model backup fails removes the System
// Settings archive it wrote, resets nothing, and says what to do.
TEST_F(WorkspaceModelBackupTest, ASecondBackupIntoOneFolderIsWrittenBesideTheFirst) {
    const auto backUp = [&] {
        return eventLoopTesting::runToCompletion(
            [&] { return model_->maintenance().backUpInstalledModels(backups_, record()); }, std::chrono::seconds(60));
    };
    const std::string base = "PLOVEN-Model-CM-R-" + catalogueTest::revisionA;
    // Uses at(0), so an empty result throws instead of reading past the end of a temporary vector.
    EXPECT_EQ(backUp().at(0).filename(), base + ".zip");
    EXPECT_EQ(backUp().at(0).filename(), base + "-2.zip");

    PLOVENSystemSettingsSnapshot snapshot;
    auto defaults = UserDefaults(fixture_.configurationFolder().parent_path() / "reset.conf");
    const fs::path settings = backups_ / "PLOVEN-System-Settings-Backup-1.zip";
    const fs::path blocked = backups_ / "not a folder";
    // A plain file stands where the backup folder should be. The settings archive goes to a good
    // path, so the model backup is the step that fails.
    libraryTesting::writeFile(blocked, "x");
    const std::string failure = failureOf([&] {
        return model_->maintenance().resetToFactorySettings(
            {.systemSettingsBackupURL = settings, .systemSettingsSnapshot = snapshot, .modelBackupDirectory = blocked},
            defaults, true, record());
    });
    // The ending is compared because the text before it gives the cause of the failure.
    EXPECT_TRUE(failure.ends_with(
        " Nothing was reset. Choose another folder for the backups, or turn them off, and reset again."))
        << failure;
    EXPECT_FALSE(fs::exists(settings)) << "the settings archive of a reset that did not happen";
    EXPECT_EQ(library().state(curated().id), LocalModelState::installed);

    eventLoopTesting::runToCompletion(
        [&] {
            // The settings path from the failed attempt can be used again, because that attempt
            // removed its archive.
            return model_->maintenance().resetToFactorySettings({.systemSettingsBackupURL = settings,
                                                                 .systemSettingsSnapshot = snapshot,
                                                                 .modelBackupDirectory = backups_},
                                                                defaults, true, record());
        },
        std::chrono::seconds(60));
    EXPECT_FALSE(library().managedInstallationDirectory(curated()));
    EXPECT_TRUE(fs::is_regular_file(settings));
    // The two earlier backups hold the plain name and "-2", so the backup made by the reset
    // becomes "-3".
    EXPECT_TRUE(fs::is_regular_file(backups_ / (base + "-3.zip")));
}

// A worker that does not confirm its exit still holds its model: the reset removes nothing and changes
// no preference.
TEST_F(WorkspaceModelBackupTest, TheResetRefusesWhileAWorkerStillHoldsAModelLoaded) {
    // Set before the session's client is requested, so that its worker is created with this
    // handler.
    runtime_.prepareWorker = [](const UUID&, runtimeTesting::FakeRuntimeServing& worker) {
        worker.onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    };
    const UUID sessionID = sessionUsing(*model_, curated());
    model_->runtimeClient(sessionID);
    // Without this mark the model would not count as loaded, and the reset would have nothing to
    // release.
    model_->markModelLoaded(curated().id, sessionID);
    auto defaults = UserDefaults(fixture_.configurationFolder().parent_path() / "reset.conf");
    // Differs from the 4 that a completed reset leaves, so a preference changed too early would
    // show.
    defaults.setInteger(LocalMemoryBudget::defaultsKey, 12);
    EXPECT_EQ(failureOf([&] { return model_->maintenance().resetToFactorySettings({}, defaults, true, record()); }),
              "PLOVEN could not release every loaded model. No managed model files were removed.");
    EXPECT_TRUE(model_->isModelLoaded(curated().id, sessionID)) << "its worker may still hold it";
    EXPECT_EQ(library().state(curated().id), LocalModelState::installed);
    // Two model files and one record make 3.
    EXPECT_EQ(contentsOf(installation()).size(), files_.size() + 1) << "the files and the installation record";
    EXPECT_EQ(defaults.integer(LocalMemoryBudget::defaultsKey), 12);
}

// The second of two removals fails: the reset says it stopped after one, and the preferences stay.
TEST(WorkspaceFactoryReset, AFailedSecondRemovalStopsAfterOneAndLeavesThePreferences) {
    // Declared first so that it is destroyed last; the installer below keeps a raw pointer to it.
    libraryTesting::StuckEntryDeletion stuck;
    WorkspaceFixture fixture;
    const std::map<std::string, std::string> files{{"config.json", "{}"}, {"model.safetensors", "weights"}};
    libraryTesting::LibraryFixture library({libraryTesting::modelWithFiles("CM-R", files), libraryTesting::modelWithFiles("CM-S", files)});
    for (std::size_t index = 0; index < 2; ++index) {
        const fs::path folder = library.root() / library.model(index).id;
        for (const auto& [path, bytes] : files) libraryTesting::writeFile(folder / path, bytes);
        libraryTesting::recordOf(library.model(index)).write(folder);
    }
    // The extra entry is put into the second model alone, so the first removal succeeds and the
    // second fails.
    libraryTesting::writeFile(library.root() / "CM-S" / "stuck", "x");
    const auto installer = std::make_shared<libraryTesting::ScriptedInstaller>();
    installer->removalFileManager = &stuck;
    WorkspaceRuntime runtime;
    auto dependencies = runtime.dependencies();
    dependencies.localModels = library.make(installer);
    const auto model = settledModel(fixture, std::move(dependencies));
    ASSERT_EQ(model->localModels().installedModels().size(), 2u);

    auto defaults = UserDefaults(fixture.configurationFolder().parent_path() / "reset.conf");
    defaults.setInteger(LocalMemoryBudget::defaultsKey, 12);
    defaults.setString("someone.else", "stays");
    // A preference held by the workspace model itself, checked besides the stored ones because a
    // completed reset changes both kinds.
    model->setMaxOutputTokens(512);
    const std::string failure = failureOf([&] { return model->maintenance().resetToFactorySettings({}, defaults, true, [](const auto&) {}); });
    // Only the start is compared, since the reason that follows is the text of the underlying
    // failure.
    EXPECT_TRUE(failure.starts_with("Factory reset stopped after removing 1 managed model installation(s). Removed models "
                                    "were not restored automatically. Preferences were not reset. Reason: "))
        << failure;
    // The first model stays removed: the reset does not undo finished removals, which is why the
    // message gives their number.
    EXPECT_EQ(model->localModels().state("CM-R"), LocalModelState::notInstalled);
    EXPECT_EQ(defaults.integer(LocalMemoryBudget::defaultsKey), 12);
    EXPECT_EQ(defaults.string("someone.else"), "stays");
    EXPECT_EQ(model->maxOutputTokens(), 512);
}

TEST_F(WorkspaceModelBackupTest, APreResetSettingsBackupIsWrittenAndVerifiedBeforeAnythingIsRemoved) {
    auto defaults = UserDefaults(fixture_.configurationFolder().parent_path() / "reset.conf");
    defaults.setInteger(LocalMemoryBudget::defaultsKey, 12);
    const fs::path archive = backups_ / "PLOVEN-System-Settings-Backup-20260101-000000.zip";

    // An archive asked for without its snapshot stops the reset before anything changes.
    EXPECT_EQ(failureOf([&] {
                  // The path is set but the snapshot is not, so there is nothing to write into the
                  // archive.
                  return model_->maintenance().resetToFactorySettings({.systemSettingsBackupURL = archive}, defaults, true, record());
              }),
              "The backup manifest is invalid: The requested pre-reset System Settings snapshot is unavailable.");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(library().state(curated().id), LocalModelState::installed);
    EXPECT_EQ(defaults.integer(LocalMemoryBudget::defaultsKey), 12);

    PLOVENSystemSettingsSnapshot snapshot;
    // Set apart from the 4 that the reset stores, so the archive must show the value from before
    // the reset.
    snapshot.localMemoryGiB = 12;
    snapshot.userFriendlyName = "Ada";
    reports_.clear();
    eventLoopTesting::runToCompletion(
        [&] {
            return model_->maintenance().resetToFactorySettings({.systemSettingsBackupURL = archive, .systemSettingsSnapshot = snapshot}, defaults,
                                                  true, record());
        },
        std::chrono::seconds(60));
    ASSERT_FALSE(reports_.empty());
    // The backup is a step of the reset, so its reports carry the reset's operation, and their
    // phases get a prefix that names the step.
    EXPECT_EQ(reports_.front().operation, PLOVENMaintenanceOperation::factoryReset);
    EXPECT_EQ(reports_.front().phase, "Pre-reset System Settings backup \u2014 Preparing System Settings backup");
    EXPECT_FALSE(library().managedInstallationDirectory(curated()));
    // The stored budget went from 12 to 4, while the archive read below still gives 12.
    EXPECT_EQ(defaults.integer(LocalMemoryBudget::defaultsKey), 4);

    // The archive holds the settings as they were; reading it back leaves no extracted copy.
    const auto restored = eventLoopTesting::runToCompletion(
        [&] { return model_->maintenance().loadSystemSettingsBackup(archive, [](const auto&) {}); }, std::chrono::seconds(60));
    EXPECT_EQ(restored, snapshot);
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
}

TEST_F(WorkspaceModelBackupTest, EverythingBelowTheInstallationTravelsHiddenFilesAndEmptyFoldersToo) {
    const fs::path folder = backups_ / "installation";
    libraryTesting::writeFile(folder / ".hidden", "h");
    libraryTesting::writeFile(folder / "b" / "weights.bin", "w");
    fs::create_directories(folder / "empty");
    // The target has no extension and the archive appears as model.zip, so the service adds the
    // extension itself. Further down, a target that already ends in .zip keeps its name.
    PLOVENBackupService{}.createModelBackup(curated(), folder, backups_ / "model", [](const auto&) {});
    const auto validated =
        PLOVENBackupService{}.validateModelBackup(backups_ / "model.zip", PLOVENMaintenanceOperation::modelRestore, [](const auto&) {});
    // The unpacked copy is left to the caller after validation. The guard removes it at the end of
    // the scope, also when the assertion below returns early.
    const TemporaryFolderRemoval removal(validated.temporaryDirectory);
    // The manifest lists files and not directories, so the empty folder does not count here and is
    // looked for on disk below.
    ASSERT_EQ(validated.manifest.files.size(), 2u);
    EXPECT_EQ(validated.manifest.files[0].relativePath, "Model/.hidden");
    EXPECT_EQ(validated.manifest.files[1].relativePath, "Model/b/weights.bin");
    EXPECT_EQ(validated.manifest.modelID, "CM-R");
    EXPECT_TRUE(fs::is_directory(validated.modelDirectory / "empty"));
    EXPECT_EQ(contentsOf(validated.modelDirectory), contentsOf(folder));
}

TEST_F(WorkspaceModelBackupTest, UnsafeInstallationsAndForeignRevisionsAreRefused) {
    // The link leads out of the installation, which is refused as an unsafe path and reported with
    // its full name.
    fs::create_symlink("/etc/passwd", installation() / "outside");
    // The wrapper awaits the backup and drops its list of archives, so that failureOf gets a task
    // without a result.
    EXPECT_EQ(failureOf([&]() -> QCoro::Task<void> { co_await model_->maintenance().backUpInstalledModels(backups_, [](const auto&) {}); }),
              "The backup contains an unsafe path: " + (installation() / "outside").string());
    fs::remove(installation() / "outside");
    // This link stays within the installation and is still refused, now as an unsupported entry
    // with a relative name. The first link had to go before this one, or its message would come up
    // again.
    fs::create_symlink("config.json", installation() / "inside");
    EXPECT_EQ(failureOf([&]() -> QCoro::Task<void> { co_await model_->maintenance().backUpInstalledModels(backups_, [](const auto&) {}); }),
              "The backup contains an unsupported entry: inside");
    fs::remove(installation() / "inside");
    // Neither refused backup leaves an archive or a work folder behind.
    EXPECT_TRUE(fs::is_empty(backups_));
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));

    // An archive of a revision the catalogue does not list.
    CuratedModel other = curated();
    // The identifier stays that of a catalogue model, so the restore must refuse on the revision
    // alone.
    other.revision = "ffffffffffffffffffffffffffffffffffffffff";
    const fs::path archive = backups_ / "other.zip";
    // Calls the service directly, which takes the revision it is given without asking the
    // catalogue; the check belongs to the restore.
    PLOVENBackupService{}.createModelBackup(other, installation(), archive, [](const auto&) {});
    EXPECT_EQ(failureOf([&] { return model_->maintenance().restoreModelBackup(archive, [](const auto&) {}); }),
              "This model backup does not match an exact model revision in the controlled catalogue.");
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));

    // A data backup given to the model restore says what it is.
    const fs::path data = backups_ / "data.zip";
    eventLoopTesting::runToCompletion([&] { return model_->maintenance().createDataBackup(data, {}, [](const auto&) {}); }, std::chrono::seconds(60));
    EXPECT_EQ(failureOf([&] { return model_->maintenance().restoreModelBackup(data, [](const auto&) {}); }),
              "This is a data backup, not a model backup.");
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));

    CuratedModel unpinned = curated();
    unpinned.revision.reset();
    EXPECT_EQ(failureOf([&]() -> QCoro::Task<void> {
                  // Turns the plain blocking call into a task that failureOf can await, and
                  // supplies the progress sink it needs.
                  co_await runMaintenanceTask<void>([](const auto&) {}, [&](const PLOVENMaintenanceProgressSink& sink) {
                      PLOVENBackupService{}.createModelBackup(unpinned, installation(), backups_ / "x.zip", sink);
                  });
              }),
              "The backup manifest is invalid: Model revision is unavailable.");
}

}  // namespace
}  // namespace ploven::workspaceModelBackupTests
