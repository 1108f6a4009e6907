/*
 * Exercises backup archives from creation to validation, against a data root and a work folder
 * that belong to the test alone. Creation checks the managed attachments, stages and zips them,
 * verifies the result and then leaves it at the destination. Validation holds the archive's
 * listing against its manifest before it extracts, then checks the extracted files and hands the
 * caller a temporary folder to delete. Most tests therefore assert three things together: the
 * exact error, an untouched destination and an empty work folder. Hand-built archives supply the
 * entries that the service's own zip step would not produce.
 */
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/BackupService/ArchiveTool.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupPathPolicy.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/tests/BackupService/ZipArchiveTestSupport.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace ploven::backupServiceTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::zipTesting;
using Code = PLOVENBackupError::Code;

// A data root of its own, with the private maintenance folder in it.
class BackupServiceTest : public ::testing::Test {
protected:
    // The roots are overridden first, because workFolderRoot() is resolved from them. Asked
    // earlier, it would name a folder beyond the test's reach.
    BackupServiceTest() {
        Locations::overrideRoots(folder_.path() / "roots");
        fs::create_directories(PLOVENBackupService::workFolderRoot());
        fs::create_directories(outside());
    }
    // The override is process-wide, so it is lifted here. Members are destroyed after this body,
    // which means that the folder still exists until the override no longer points into it.
    ~BackupServiceTest() override { Locations::overrideRoots(std::nullopt); }

    // Stands for places a user picks, apart from the application's roots. Archives are read from
    // and written to here, so anything unexpected beside them is a leak.
    fs::path outside() const { return folder_.path() / "outside"; }
    fs::path path(std::string_view name) const { return outside() / name; }

    std::vector<PLOVENMaintenanceProgress> reports_;
    PLOVENMaintenanceProgressSink record() {
        // The sink holds a pointer to the fixture and appends to reports_, so it must not be kept
        // beyond the test. Reports pile up over several calls unless the test clears them.
        return [this](const PLOVENMaintenanceProgress& progress) { reports_.push_back(progress); };
    }
    static void ignore(const PLOVENMaintenanceProgress&) {}

    testing::TemporaryFolder folder_{"BackupServiceTests"};
};

// What the application logs under "Maintenance" while the object lives.
class MaintenanceLog {
public:
    MaintenanceLog() { logger_->sinks().push_back(sink_); }
    // The logger is shared and outlives this object. If the sink stayed registered, later messages
    // would be written to a stream that no longer exists.
    ~MaintenanceLog() { std::erase(logger_->sinks(), sink_); }
    MaintenanceLog(const MaintenanceLog&) = delete;
    MaintenanceLog& operator=(const MaintenanceLog&) = delete;
    std::string text() const { return stream_.str(); }

private:
    // Members are built in the order of declaration, and the sink keeps a reference to this
    // stream. The stream has to come before the sink, so that it is built first and destroyed
    // last.
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    std::shared_ptr<spdlog::logger> logger_ = applicationLogger("Maintenance");
};

// Catches the backup error alone, so an exception of another type leaves the helper and fails the
// test under its own message. If nothing is thrown, the failure is recorded here, and the code
// returned afterwards merely satisfies the signature.
Code codeOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const PLOVENBackupError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no backup error";
    return Code::invalidSelection;
}

std::string messageOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    // Not a failure in itself: a test that expects success compares the result with this text.
    return "no error";
}

PLOVENSession sessionWith(std::string title, bool archived, std::vector<PLOVENAcceptedAttachment> attachments = {}) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = std::move(title);
    // Fixed times, so that a session's dates do not vary between runs; the id is random.
    session.createdAt = Date::fromUnixSeconds(1'700'000'000);
    session.updatedAt = Date::fromUnixSeconds(1'700'000'100);
    session.isArchived = archived;
    session.attachments = std::move(attachments);
    return session;
}

// An accepted attachment whose managed copy holds `bytes`.
PLOVENAcceptedAttachment managedAttachment(const UUID& sessionID, std::string displayName, const std::string& bytes) {
    PLOVENAcceptedAttachment attachment;
    attachment.id = UUID::random();
    attachment.displayName = std::move(displayName);
    attachment.byteCount = static_cast<std::int64_t>(bytes.size());
    attachment.contentSHA256 = SHA256::hex(bytes);
    // Without a root argument the folder comes from Locations, so the roots must already be
    // overridden when this is called. Just the last component of the display name reaches the
    // disk: "nested/name/photo.bin" is stored as "photo.bin" in the attachment's folder.
    const fs::path file = *AttachmentImportService::managedAttachmentsDirectory(sessionID) / attachment.id.uuidString() /
                          fs::path(attachment.displayName).filename();
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on disk when the attachment is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return attachment;
}

TEST(BackupPathPolicy, RefusesEveryUnsafeFormAndKeepsTheTextItWasGiven) {
    // A single trailing slash marks a folder and is accepted further down as "a/", but "a//" has
    // an empty component and is refused.
    for (const std::string path : {"", "/", "/etc/passwd", "a\\b", "a//b", "a//", "./a", "a/./b", "a/..", "../a", "a/../b"}) {
        try {
            PLOVENBackupPathPolicy::validate(path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const PLOVENBackupError& error) {
            EXPECT_EQ(error.code(), Code::unsafePath);
            EXPECT_EQ(error.what(), "The backup contains an unsafe path: " + path);
        }
    }
    // "." and ".." are refused as whole components, not as parts of a name, so ".hidden", "..name"
    // and "a/..b/c" pass. Spaces and colons are allowed too.
    for (const std::string path : {"a", "a/", "Root/b c/d:e", ".hidden", "..name", "a/..b/c"}) {
        EXPECT_NO_THROW(PLOVENBackupPathPolicy::validate(path)) << path;
    }
}

TEST(BackupErrors, SentencesCarryTheirPayloadUnchanged) {
    // An empty payload still gives the whole sentence, which then ends in a colon and a space.
    EXPECT_STREQ(PLOVENBackupError::commandFailed("").what(), "PLOVEN could not create or read the ZIP archive: ");
    EXPECT_STREQ(PLOVENBackupError::integrityFailure("Settings/settings.json").what(),
                 "Backup integrity verification failed for Settings/settings.json.");
    // Several problems are joined with a semicolon and a space, in the order in which they were
    // given.
    EXPECT_STREQ(PLOVENBackupError::managedAttachmentPreflightFailed({"A / x: unavailable", "B / y: SHA-256 changed"}).what(),
                 "PLOVEN cannot create a complete backup because managed attachment verification failed: A / x: "
                 "unavailable; B / y: SHA-256 changed");
    EXPECT_STREQ(PLOVENBackupError::invalidSelection().what(), "Select at least one backup category.");
}

TEST(ArchiveTool, ReadsNoInputAndReportsOutputAndLaunchFailures) {
    // A tool that reads its standard input gets an end of input at once instead of waiting.
    EXPECT_EQ(runArchiveTool({.executable = "/bin/cat", .arguments = {}}), "");
    // Without a reader for the standard output, both streams are collected into one text.
    EXPECT_EQ(runArchiveTool({.executable = "/bin/sh", .arguments = {"-c", "echo out; echo err >&2"}}), "out\nerr\n");
    try {
        // The octal escape prints the byte 0xFF, which never occurs in UTF-8. The tool's output
        // therefore cannot be quoted, and the message falls back to a fixed phrase.
        runArchiveTool({.executable = "/bin/sh", .arguments = {"-c", "printf '\\377'; exit 3"}});
        ADD_FAILURE() << "a failing tool succeeded";
    } catch (const PLOVENBackupError& error) {
        EXPECT_STREQ(error.what(), "PLOVEN could not create or read the ZIP archive: Unknown archive error.");
    }
    // The tool sees none of the user's options.
    ::setenv("UNZIP", "-o", 1);
    // The shell prints "none" if the variable is unset or empty, although it is set in this
    // process.
    EXPECT_EQ(runArchiveTool({.executable = "/bin/sh", .arguments = {"-c", "echo ${UNZIP:-none}"}}), "none\n");
    ::unsetenv("UNZIP");
    // A tool that cannot be started is a system error, not a backup error. Callers that handle
    // backup errors alone do not catch it.
    EXPECT_THROW(runArchiveTool({.executable = "/nonexistent/tool", .arguments = {}}), std::system_error);

    // A reader of the standard output gets it alone and may end an endless tool, by its answer or by
    // an error, which leaves only once the tool is gone.
    std::string streamed;
    // "yes" never ends by itself, so this call returns because the reader answers false after at
    // least 100,000 bytes. With a reader in place, the standard output goes to it, and the
    // collected output holds just the error stream, here "words".
    const auto ending = runArchiveToolToEnd({.executable = "/bin/sh",
                                             .arguments = {"-c", "echo words >&2; yes"},
                                             .standardOutput = [&](std::string_view bytes) {
                                                 streamed += bytes;
                                                 return streamed.size() < 100'000;
                                             }});
    EXPECT_TRUE(ending.stopped);
    EXPECT_EQ(ending.description(), "stopped");
    EXPECT_TRUE(streamed.starts_with("y\ny\n"));
    EXPECT_EQ(ending.output, "words\n");
    // The reader's own exception reaches the caller with its type unchanged; it is not turned into
    // a backup error.
    EXPECT_THROW(
        runArchiveToolToEnd({.executable = "/usr/bin/yes",
                             .arguments = {},
                             .standardOutput = [](std::string_view) -> bool { throw std::runtime_error("full"); }}),
        std::runtime_error);
    // The shell kills itself, so there is no exit status to report and the description names the
    // signal instead.
    EXPECT_EQ(runArchiveToolToEnd({.executable = "/bin/sh", .arguments = {"-c", "kill -9 $$"}}).description(),
              "signal 9");
}

TEST_F(BackupServiceTest, DestinationsAreNeverReplacedAndAlwaysEndInZip) {
    // The extension is added when it is missing and not doubled when it is there.
    EXPECT_EQ(PLOVENBackupService::zipDestination("/a/b"), fs::path("/a/b.zip"));
    EXPECT_EQ(PLOVENBackupService::zipDestination("/a/b.zip"), fs::path("/a/b.zip"));
    std::ofstream(path("taken.zip")) << "keep";
    EXPECT_EQ(codeOf([&] { PLOVENBackupService::ensureNewDestination(path("taken.zip")); }), Code::destinationExists);
    // The link's target does not exist, so a check that follows links would call the name free.
    // The link itself occupies the name and must count as an existing destination.
    fs::create_symlink("nowhere", path("dangling.zip"));
    EXPECT_EQ(codeOf([&] { PLOVENBackupService::ensureNewDestination(path("dangling.zip")); }), Code::destinationExists);

    const fs::path work = PLOVENBackupService::makeTemporaryDirectory("PLOVEN-Test");
    // The mask keeps the nine permission bits, and the owner alone may have any of them. Work
    // folders hold users' data while an operation runs.
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(work / "new.zip") << "new";
    // A refused placement leaves both files alone: the old archive keeps its content, and new.zip
    // is still in the work folder for the placement that follows.
    EXPECT_EQ(codeOf([&] { PLOVENBackupService::placeArchive(work / "new.zip", path("taken.zip")); }), Code::destinationExists);
    EXPECT_EQ(testing::fileBytes(path("taken.zip")), "keep");
    PLOVENBackupService::placeArchive(work / "new.zip", path("placed.zip"));
    EXPECT_EQ(testing::fileBytes(path("placed.zip")), "new");
    // Placing moves the file, so nothing is left behind in the work folder.
    EXPECT_FALSE(fs::exists(work / "new.zip"));
}

TEST_F(BackupServiceTest, ProducedArchiveMustBeANonEmptyRegularFile) {
    std::ofstream(path("empty.zip"));
    fs::create_directories(path("folder.zip"));
    std::ofstream(path("real.zip")) << "PK";
    // The target would pass on its own, so the refusal shows that a link is not followed to the
    // file behind it.
    fs::create_symlink(path("real.zip"), path("link.zip"));
    for (const auto* name : {"empty.zip", "folder.zip", "missing.zip", "link.zip"}) {
        EXPECT_EQ(codeOf([&] { PLOVENBackupDestinationPolicy::verifyProducedArchive(path(name)); }), Code::producedArchiveUnavailable)
            << name;
    }
    // The size of the accepted archive is returned; "PK" is two bytes long.
    EXPECT_EQ(PLOVENBackupDestinationPolicy::verifyProducedArchive(path("real.zip")), 2u);
}

TEST_F(BackupServiceTest, HostileArchivesAreRefusedWithoutWritingAnythingOutsideTheWorkFolder) {
    const std::string root = "PLOVEN-Data-Backup/";
    // 24 MiB of zeros, three times the bound of 8 MiB set further down, which still compress to
    // less than 1 MiB.
    std::string zeros(24u << 20, '\0');
    struct Case {
        std::string name;
        std::vector<ZipEntry> entries;
        Code code;
        std::string payload;
    };
    // The payload is the part of the error that names the culprit. It is the full entry name in
    // every case but the executable one, which gives the bare file name. For an entry below a link
    // the link itself is named, so the archive is refused before that entry matters. Modes are
    // octal Unix modes: 0100755 is a regular file with execute bits, 020644 a character device.
    const std::vector<Case> cases{
        {"parent", {folder(root), file(root + "../escape.txt", "x")}, Code::unsafePath, root + "../escape.txt"},
        {"absolute", {file(outside().string() + "/absolute.txt", "x")}, Code::unsafePath, outside().string() + "/absolute.txt"},
        {"backslash", {file(root + "..\\escape.txt", "x")}, Code::unsafePath, root + "..\\escape.txt"},
        {"double slash", {file(root + "/a.txt", "x")}, Code::unsafePath, root + "/a.txt"},
        {"dot", {file(root + "./a.txt", "x")}, Code::unsafePath, root + "./a.txt"},
        {"duplicate", {folder(root), file(root + "a.txt", "one"), file(root + "a.txt", "two")}, Code::unsupportedEntry, root + "a.txt"},
        {"file and folder of one name", {file(root + "a", "one"), folder(root + "a/")}, Code::unsupportedEntry, root + "a/"},
        {"link", {folder(root), link(root + "link", outside().string())}, Code::unsupportedEntry, root + "link"},
        {"entry below a link",
         {folder(root), link(root + "link", outside().string()), file(root + "link/planted.txt", "x")},
         Code::unsupportedEntry,
         root + "link"},
        {"executable", {folder(root), file(root + "run.sh", "#!/bin/sh\n", 0100755)}, Code::unsupportedEntry, "run.sh"},
        {"device", {folder(root), file(root + "tty", "", 020644)}, Code::unsupportedEntry, root + "tty"},
    };
    // The listing covers the whole test folder, with the overridden roots and the folder outside
    // them. A file planted in either place makes the later comparison fail, and so does a work
    // folder left behind.
    const auto before = treeListing(folder_.path());
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path archive = path("hostile.zip");
        writeZip(archive, testCase.entries);
        try {
            PLOVENBackupService{}.validateDataBackup(archive, PLOVENMaintenanceOperation::dataRestore, ignore);
            ADD_FAILURE() << "accepted";
        } catch (const PLOVENBackupError& error) {
            EXPECT_EQ(error.code(), testCase.code) << error.what();
            EXPECT_EQ(error.payload(), testCase.payload);
        }
        // The archive is the one addition the test made itself, so it has to go before the tree is
        // compared with the earlier listing.
        fs::remove(archive);
        EXPECT_EQ(treeListing(folder_.path()), before);
    }

    // A non-ZIP, a truncated archive, one with flipped bytes, and one whose declared sizes exceed the
    // bound. The first three say so plainly, without the tools' words or the private copy's path.
    std::ofstream(path("text.zip")) << "not an archive";
    const fs::path staging = folder_.path() / "staging";
    fs::create_directories(staging / "PLOVEN-Data-Backup");
    std::ofstream(staging / "PLOVEN-Data-Backup" / "zeros.bin", std::ios::binary) << zeros;
    PLOVENBackupService::createZip(staging / "PLOVEN-Data-Backup", path("bomb.zip"));
    const std::string bomb = testing::fileBytes(path("bomb.zip"));
    ASSERT_LT(bomb.size(), 1u << 20);
    // A ZIP file keeps its directory at the end, so half of the file has lost it and cannot be
    // listed.
    std::ofstream(path("truncated.zip"), std::ios::binary) << bomb.substr(0, bomb.size() / 2);
    std::string flipped = bomb;
    // Inverting every bit changes each of the 16 bytes for certain, whatever they held. The
    // beginning and the end of the archive stay as they were.
    for (std::size_t index = flipped.size() / 3; index < flipped.size() / 3 + 16; ++index) flipped[index] = static_cast<char>(~flipped[index]);
    std::ofstream(path("flipped.zip"), std::ios::binary) << flipped;
    fs::remove_all(staging);
    const auto withArchives = treeListing(folder_.path());
    PLOVENBackupService bounded;
    // Lowered on this one service object, so that 24 MiB are enough to exceed the bound and the
    // other readers keep their default.
    bounded.maximumExtractedBytes = 8u << 20;
    // The log says which step failed and how the tool ended, never the tool's words, the archive's
    // name or any path.
    const MaintenanceLog log;
    // Three different kinds of damage must lead to one and the same sentence for the user.
    for (const char* name : {"text.zip", "truncated.zip", "flipped.zip"}) {
        EXPECT_EQ(messageOf([&] {
                      PLOVENBackupService{}.validateDataBackup(path(name), PLOVENMaintenanceOperation::dataRestore,
                                                               ignore);
                  }),
                  "This file is not a complete PLOVEN backup; it may be damaged or cut short. Nothing was changed.")
            << name;
    }
    EXPECT_NE(log.text().find("The archive tool could not list the chosen backup (exit status 9)."), std::string::npos)
        << log.text();
    // The bare word "zip" covers the archives' names as well as the name of a ZIP tool, and the
    // folder's path covers every path below the test's root.
    for (const std::string& word : {folder_.path().string(), std::string("zip"), std::string("Continue?")}) {
        EXPECT_EQ(log.text().find(word), std::string::npos) << log.text();
    }
    EXPECT_EQ(
        codeOf([&] { bounded.validateDataBackup(path("bomb.zip"), PLOVENMaintenanceOperation::dataRestore, ignore); }),
        Code::unsupportedEntry);
    EXPECT_EQ(treeListing(folder_.path()), withArchives);
}

// Each kind's reader, and its manifest holding the records given, as a manifest.json entry.
struct KindReader {
    std::string root;
    // Builds the manifest entry for the given records. The listing tests can thus make a manifest
    // that is valid in itself and disagrees with the archive in a single respect.
    std::function<ZipEntry(std::vector<PLOVENBackupFileRecord>)> manifest;
    // Validates the archive and deletes the extracted folder on success. When validation throws,
    // there is nothing to hand over, and the tests expect the service to have cleaned up by
    // itself.
    std::function<void(const fs::path&, const PLOVENMaintenanceProgressSink&)> read;
};

std::vector<KindReader> kindReaders() {
    const auto entry = [](const std::string& root, const Json& manifest) {
        return file(root + "/manifest.json", documentText(manifest));
    };
    const auto removeAfter = [](const fs::path& folder) { fs::remove_all(folder); };
    const Date createdAt = Date::fromUnixSeconds(1'700'000'000);
    // The model reader has to stay last, because a later test fetches it with back().
    return {
        {"PLOVEN-Data-Backup",
         [=](std::vector<PLOVENBackupFileRecord> files) {
             PLOVENDataBackupManifest manifest;
             manifest.createdAt = createdAt;
             // With all three parts selected, the one unarchived session below lies within the
             // manifest's scope.
             manifest.selection = {true, true, true};
             // One session whose attachments are the records, so that the manifest's own rules hold.
             PLOVENSession session = sessionWith("Session", false);
             // This id is also written into the attachment paths that the listing test uses for
             // data backups. The two have to stay the same, or the manifest would no longer match
             // its own files.
             session.id = *UUID::parse("5B1F1A2E-0C8D-4E36-9A61-3D2C5F7E8A90");
             for (const auto& record : files) {
                 PLOVENAcceptedAttachment attachment;
                 // Works for paths of the form "Attachments/<session id>/<attachment id>/<name>".
                 // The first part with its slash takes 12 characters, the session id 36 and the
                 // next slash one, so the attachment id starts at 12 + 36 + 1 = 49 and is 36 long.
                 attachment.id = *UUID::parse(record.relativePath.substr(49, 36));
                 attachment.displayName = fs::path(record.relativePath).filename().string();
                 attachment.byteCount = static_cast<std::int64_t>(record.byteCount);
                 attachment.contentSHA256 = record.sha256;
                 session.attachments.push_back(attachment);
             }
             manifest.sessions = {session};
             manifest.files = std::move(files);
             return entry("PLOVEN-Data-Backup", manifest.toJSON());
         },
         [=](const fs::path& archive, const PLOVENMaintenanceProgressSink& progress) {
             removeAfter(PLOVENBackupService{}
                             .validateDataBackup(archive, PLOVENMaintenanceOperation::dataRestore, progress)
                             .temporaryDirectory);
         }},
        {"PLOVEN-System-Settings-Backup",
         [=](std::vector<PLOVENBackupFileRecord> files) {
             PLOVENSystemSettingsBackupManifest manifest;
             manifest.createdAt = createdAt;
             manifest.files = std::move(files);
             return entry("PLOVEN-System-Settings-Backup", manifest.toJSON());
         },
         [=](const fs::path& archive, const PLOVENMaintenanceProgressSink& progress) {
             removeAfter(
                 PLOVENBackupService{}
                     .validateSystemSettingsBackup(archive, PLOVENMaintenanceOperation::settingsRestore, progress)
                     .temporaryDirectory);
         }},
        {"PLOVEN-Model-Backup",
         [=](std::vector<PLOVENBackupFileRecord> files) {
             PLOVENModelBackupManifest manifest;
             manifest.createdAt = createdAt;
             manifest.modelID = "CM-TEST";
             manifest.repository = "tests/model";
             manifest.revision = "0123456789abcdef0123456789abcdef01234567";
             manifest.files = std::move(files);
             return entry("PLOVEN-Model-Backup", manifest.toJSON());
         },
         [=](const fs::path& archive, const PLOVENMaintenanceProgressSink& progress) {
             removeAfter(PLOVENBackupService{}
                             .validateModelBackup(archive, PLOVENMaintenanceOperation::modelRestore, progress)
                             .temporaryDirectory);
         }},
    };
}

// Every reader holds the archive's listing against its manifest before it extracts anything: a bomb of
// entries the manifest does not name (16 of 4 MiB of zeros, 64 MiB from a small archive), a file the
// manifest names that the archive lacks, one whose listed size is not the recorded one, and sizes the
// disk cannot hold, are each refused in plain words while nothing but the manifest has been written.
TEST_F(BackupServiceTest, TheListingIsHeldAgainstTheManifestBeforeAnythingIsExtracted) {
    const std::string invalid = "The backup manifest is invalid: ";
    // Compressed once and then copied for each of the 16 entries, which differ in name alone. The
    // empty name is replaced below.
    const ZipEntry zeros = deflatedFile("", std::string(4u << 20, '\0'));
    const std::string notes = "notes";
    for (const KindReader& kind : kindReaders()) {
        SCOPED_TRACE(kind.root);
        // The folder in which each kind keeps its files. For data backups it holds the fixed
        // session id of the reader's manifest, followed by an attachment id.
        const std::string payload =
            kind.root == "PLOVEN-Data-Backup"
                ? "Attachments/5B1F1A2E-0C8D-4E36-9A61-3D2C5F7E8A90/0D9E8F7A-6B5C-4D3E-8F21-A0B1C2D3E4F5/"
            : kind.root == "PLOVEN-Model-Backup" ? "Model/"
                                                 : "Settings/";
        const std::string named =
            kind.root == "PLOVEN-System-Settings-Backup" ? "Settings/settings.json" : payload + "notes.txt";
        const PLOVENBackupFileRecord recorded{named, notes.size(), SHA256::hex(notes)};
        std::vector<ZipEntry> bomb{folder(kind.root + "/"), kind.manifest({recorded}),
                                   file(kind.root + "/" + named, notes)};
        std::string unexpected;
        for (int index = 0; index < 16; ++index) {
            // Starting at 10 keeps all the numbers at two digits, from 10 to 25, so their order as
            // text is also their order as numbers. The expected message lists the names in that
            // order.
            const std::string name = payload + "zeros-" + std::to_string(10 + index) + ".bin";
            bomb.push_back(zeros);
            bomb.back().name = kind.root + "/" + name;
            unexpected += (unexpected.empty() ? "" : ", ") + name;
        }
        auto longer = recorded;
        // The record now says 6 bytes while the archive lists 5 for "notes".
        ++longer.byteCount;
        // Under the bound, beyond any disk here.
        auto huge = recorded;
        // Three quarters of the limit stays below it, so the size bound does not refuse the
        // archive first and the check of the free disk space is reached. Dividing before
        // multiplying keeps the intermediate value below the limit as well.
        huge.byteCount = PLOVENBackupService::defaultMaximumExtractedBytes / 4 * 3;
        struct Case {
            std::string name;
            std::vector<ZipEntry> entries;
            std::string message;
        };
        const std::vector<Case> cases{
            {"bomb", bomb,
             invalid + "The payload inventory differs from the manifest. Missing: []. Unexpected: [" + unexpected +
                 "]."},
            {"named file missing",
             {folder(kind.root + "/"), kind.manifest({recorded})},
             invalid + "The payload inventory differs from the manifest. Missing: [" + named + "]. Unexpected: []."},
            {"listed size differs",
             {kind.manifest({longer}), file(kind.root + "/" + named, notes)},
             "Backup integrity verification failed for " + named + "."},
            {"beyond the free space",
             {kind.manifest({huge}), deflatedFile(kind.root + "/" + named, notes, huge.byteCount)},
             "There is not enough free disk space to extract this backup. Free some space and try again."},
        };
        for (const Case& testCase : cases) {
            SCOPED_TRACE(testCase.name);
            const fs::path archive = path("listing.zip");
            writeZip(archive, testCase.entries);
            // Shows that the size of the file gives no hint of what it declares: the bomb's
            // entries unpack to 16 times 4 MiB.
            ASSERT_LT(fs::file_size(archive), 1u << 20);
            // The reports are searched for an extraction phase below, so those of earlier cases
            // must not be among them.
            reports_.clear();
            EXPECT_EQ(messageOf([&] { kind.read(archive, record()); }), testCase.message);
            // The phase is reported when extraction begins. Its absence shows that the refusal
            // came from the listing and the manifest, not from files already written.
            EXPECT_FALSE(
                std::ranges::any_of(reports_, [](const auto& report) { return report.phase == "Extracting archive"; }));
            // Reading the manifest needs a work folder, and a refusal has to remove it again.
            EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
            fs::remove(archive);
        }
    }
}

// An entry whose data runs past the size its listing and its record declare is cut there: the reader
// writes no byte beyond the declared total and says the archive is damaged.
TEST_F(BackupServiceTest, AnEntryHoldingMoreThanItDeclaresIsCutAtTheDeclaredSize) {
    const std::string big(4u << 20, '\0');
    const std::string declared(16, '\0');
    const KindReader model = kindReaders().back();
    const fs::path archive = path("longer.zip");
    // The large entry is honest; the small one declares 16 bytes and holds 2 MiB. Its record
    // carries the digest of 16 zeros, so the first 16 bytes of the stream would match in size and
    // digest. The surplus itself must therefore be noticed, and a file cut to fit must not pass.
    writeZip(archive,
             {model.manifest({{"Model/big.bin", big.size(), SHA256::hex(big)},
                              {"Model/small.bin", declared.size(), SHA256::hex(declared)}}),
              deflatedFile("PLOVEN-Model-Backup/Model/big.bin", big),
              deflatedFile("PLOVEN-Model-Backup/Model/small.bin", std::string(2u << 20, '\0'), declared.size())});
    EXPECT_EQ(messageOf([&] { model.read(archive, ignore); }),
              "This file is not a complete PLOVEN backup; it may be damaged or cut short. Nothing was changed.");
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
}

// At start-up only what a killed operation left goes: a work folder's entries and a staging copy
// older than the start. A user's attachment whose name begins like a staging copy stays.
TEST_F(BackupServiceTest, AbandonedWorkFilesGoButAttachmentsAndNewerFilesStay) {
    const auto now = fs::file_time_type::clock::now();
    // The start lies between the two ages used below: old files are an hour old and count as
    // abandoned, while the new ones were written after it.
    const auto startedBefore = now - std::chrono::minutes(1);
    // The time is set last, since creating and writing the file would renew it.
    const auto written = [](const fs::path& file, fs::file_time_type time) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "bytes";
        fs::last_write_time(file, time);
    };
    const fs::path work = PLOVENBackupService::workFolderRoot();
    const fs::path attachment = *AttachmentImportService::managedAttachmentsDirectory(UUID::random()) / UUID::random().uuidString();
    // The prefix alone does not make a staging copy; what follows has to be a UUID and nothing
    // more. "<prefix><uuid>" goes, while "<prefix><uuid>-2" and "<prefix>notes.txt" stay although
    // they are just as old.
    const std::string staging = std::string(PLOVENBackupService::restoreStagingPrefix) + UUID::random().uuidString();
    const std::string userFile = std::string(PLOVENBackupService::restoreStagingPrefix) + "notes.txt";
    struct Case {
        fs::path file;
        bool old;
        bool removed;
    };
    const std::vector<Case> cases{
        {work / "extract-1" / "manifest.json", true, true},
        {work / "extract-2" / "manifest.json", false, false},
        {attachment / staging, true, true},
        {attachment / (staging + "-2"), true, false},
        {attachment / userFile, true, false},
        {attachment / "report.pdf", true, false},
    };
    const auto hour = std::chrono::hours(1);
    for (const Case& entry : cases) {
        written(entry.file, entry.old ? now - hour : now);
        // A work folder's own time says when its operation began.
        if (entry.file.parent_path().parent_path() == work) fs::last_write_time(entry.file.parent_path(), entry.old ? now - hour : now);
    }
    // Done after the loop, because each file created in the folder renews the folder's time. Being
    // old must not be reason enough to remove an attachment's folder.
    fs::last_write_time(attachment, now - hour);

    // The result is empty although a work folder and a staging copy were removed, so it is no list
    // of what went.
    EXPECT_TRUE(PLOVENBackupService::removeAbandonedWorkFiles(startedBefore).empty());
    for (const Case& entry : cases) {
        // Work folders are removed or kept as a whole, so the folder is checked and not the file
        // in it. In an attachment folder each file is judged by itself.
        const fs::path checked = entry.file.parent_path().parent_path() == work ? entry.file.parent_path() : entry.file;
        EXPECT_EQ(fs::exists(checked), !entry.removed) << checked;
    }
    EXPECT_TRUE(fs::is_directory(attachment));
}

TEST_F(BackupServiceTest, RecordsAreCheckedAsAnInventoryThenFileByFile) {
    const fs::path root = folder_.path() / "payload";
    testing::TemporaryFolder& files = folder_;
    files.write("payload/manifest.json", "{}");
    files.write("payload/Model/a.bin", "abc");
    const PLOVENBackupFileRecord good{"Model/a.bin", 3, SHA256::hex("abc")};
    // manifest.json lies in the payload without a record of its own and is not counted as
    // unexpected.
    EXPECT_NO_THROW(PLOVENBackupService::validateFileRecords({good}, root, PLOVENMaintenanceOperation::modelRestore, record()));
    ASSERT_FALSE(reports_.empty());
    // Progress is counted in bytes, and the last report has to reach the total: 3 of 3 for "abc".
    EXPECT_EQ(reports_.back().completed, 3u);
    EXPECT_EQ(reports_.back().total, 3u);

    auto upper = good;
    upper.sha256 = SHA256::hex("abc");
    for (auto& character : upper.sha256) character = static_cast<char>(std::toupper(character));
    auto longer = good;
    longer.byteCount = 4;
    // The digest has to match letter for letter, so the upper-case form of the right digest fails.
    // The other record has the right digest but claims 4 bytes where there are 3.
    EXPECT_EQ(codeOf([&] { PLOVENBackupService::validateFileRecords({upper}, root, PLOVENMaintenanceOperation::modelRestore, ignore); }),
              Code::integrityFailure);
    EXPECT_EQ(codeOf([&] { PLOVENBackupService::validateFileRecords({longer}, root, PLOVENMaintenanceOperation::modelRestore, ignore); }),
              Code::integrityFailure);
    // Both records are correct and name the same file, so comparing sets of names would not notice
    // the repetition.
    EXPECT_EQ(messageOf([&] { PLOVENBackupService::validateFileRecords({good, good}, root, PLOVENMaintenanceOperation::modelRestore, ignore); }),
              "The backup manifest is invalid: Duplicate file record.");
    // Hidden files count in a payload's inventory, even empty ones. This file comes last because
    // every validation of this folder fails while it is there.
    files.write("payload/.hidden", "");
    EXPECT_EQ(messageOf([&] { PLOVENBackupService::validateFileRecords({good}, root, PLOVENMaintenanceOperation::modelRestore, ignore); }),
              "The backup manifest is invalid: The payload inventory differs from the manifest. Missing: []. Unexpected: [.hidden].");
}

TEST_F(BackupServiceTest, DataBackupRoundTripsSessionsAndAttachmentsByteForByte) {
    PLOVENProject notebook{UUID::random(), "Notebook", Date::fromUnixSeconds(1'700'000'000), Date::fromUnixSeconds(1'700'000'000)};
    PLOVENNotebookFolder inNotebook{UUID::random(), notebook.id, std::nullopt, "Folder", 0, notebook.createdAt, notebook.updatedAt};
    // Refers to a notebook that is not passed to the backup. Creation leaves the folder out
    // without failing, which is why the validated manifest has just the other one.
    PLOVENNotebookFolder orphan{UUID::random(), UUID::random(), std::nullopt, "Orphan", 1, notebook.createdAt, notebook.updatedAt};
    auto history = sessionWith("History", false);
    std::string bytes(3u << 20, '\0');
    // The values repeat every 251 bytes: index 1 gives 131, index 2 gives 262 % 251 = 11. As 251
    // is odd, the pattern does not line up with blocks whose size is a power of two, so a lost or
    // swapped block shows up in the comparison.
    for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>(index * 131 % 251);
    history.attachments = {managedAttachment(history.id, "nested/name/photo.bin", bytes),
                           managedAttachment(history.id, "notes.txt", "notes")};
    history.projectID = notebook.id;
    const auto archived = sessionWith("Archived", true);

    const fs::path destination = path("PLOVEN-Data-Backup-1");
    // The destination has no extension, and the archive is expected under the same name with
    // ".zip". The default selection takes in both the active and the archived session.
    PLOVENBackupService{}.createDataBackup(destination, {}, {notebook}, {inNotebook, orphan}, {history, archived}, record());
    EXPECT_EQ(reports_.front().phase, "Preparing backup");
    EXPECT_TRUE(std::ranges::any_of(reports_, [](const auto& r) { return r.phase == "Compressing archive"; }));
    ASSERT_TRUE(fs::is_regular_file(path("PLOVEN-Data-Backup-1.zip")));
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));

    const auto validated =
        PLOVENBackupService{}.validateDataBackup(path("PLOVEN-Data-Backup-1.zip"), PLOVENMaintenanceOperation::dataRestore, ignore);
    // After a successful validation the extracted folder belongs to the caller. The guard deletes
    // it when the test ends, even if an assertion returns early.
    const TemporaryFolderRemoval removal(validated.temporaryDirectory);
    EXPECT_EQ(fs::status(validated.temporaryDirectory).permissions() & fs::perms::all, fs::perms::owner_all);
    // Whole sessions are compared, so the display name has to come back with its slashes, although
    // the archived file is just "photo.bin".
    EXPECT_EQ(validated.manifest.sessions, (std::vector<PLOVENSession>{history, archived}));
    EXPECT_EQ(validated.manifest.notebooks, std::vector<PLOVENProject>{notebook});
    EXPECT_EQ(validated.manifest.folders, std::vector<PLOVENNotebookFolder>{inNotebook});
    ASSERT_EQ(validated.manifest.files.size(), 2u);
    // Attachment ids are random, so this order does not follow from the order of the attachments;
    // the manifest sorts its records by path.
    EXPECT_LT(validated.manifest.files[0].relativePath, validated.manifest.files[1].relativePath);
    const std::string photo = "Attachments/" + history.id.uuidString() + "/" + history.attachments[0].id.uuidString() + "/photo.bin";
    EXPECT_EQ(testing::fileBytes(validated.payloadRoot / photo), bytes);
    // Slashes in the manifest are escaped.
    EXPECT_NE(testing::fileBytes(validated.payloadRoot / "manifest.json").find("Attachments\\/"), std::string::npos);

    // The same name without its extension is refused because the ".zip" file already exists. The
    // name is therefore completed before the check.
    EXPECT_EQ(codeOf([&] { PLOVENBackupService{}.createDataBackup(destination, {}, {}, {}, {}, ignore); }), Code::destinationExists);
    // The name is free here, so the empty selection is what gets refused.
    EXPECT_EQ(codeOf([&] { PLOVENBackupService{}.createDataBackup(path("none"), {false, false, false}, {}, {}, {}, ignore); }),
              Code::invalidSelection);
}

TEST_F(BackupServiceTest, DataBackupRefusesChangedAttachmentsAndKeepsNoArchiveThatFailsItsOwnCheck) {
    auto first = sessionWith("First", false);
    first.attachments = {managedAttachment(first.id, "gone.txt", "a"), managedAttachment(first.id, "changed.txt", "b")};
    auto second = sessionWith("Second", false);
    second.attachments = {managedAttachment(second.id, "short.txt", "cc"), managedAttachment(second.id, "upper.txt", "d")};
    fs::remove(*AttachmentImportService::managedAttachmentsDirectory(first.id) / first.attachments[0].id.uuidString() / "gone.txt");
    // "B" has the same length as the recorded "b", so the size still fits and the digest decides.
    // The second session's "short.txt" shrinks from two bytes to one and is reported by its size.
    std::ofstream(*AttachmentImportService::managedAttachmentsDirectory(first.id) / first.attachments[1].id.uuidString() /
                  "changed.txt")
        << "B";
    std::ofstream(*AttachmentImportService::managedAttachmentsDirectory(second.id) / second.attachments[0].id.uuidString() /
                  "short.txt")
        << "c";
    // The file on disk stays unchanged. The altered case of the recorded digest is enough for it
    // to count as changed.
    for (auto& character : second.attachments[1].contentSHA256) character = static_cast<char>(std::toupper(character));
    // All four problems appear in one message, so the check goes through every session before it
    // refuses, in the order in which sessions and attachments were given.
    EXPECT_EQ(messageOf([&] { PLOVENBackupService{}.createDataBackup(path("refused.zip"), {}, {}, {}, {first, second}, ignore); }),
              "PLOVEN cannot create a complete backup because managed attachment verification failed: First / gone.txt: "
              "unavailable; First / changed.txt: SHA-256 changed; Second / short.txt: missing, unsafe, or size changed; "
              "Second / upper.txt: SHA-256 changed");
    EXPECT_FALSE(fs::exists(path("refused.zip")));

    auto executable = sessionWith("Executable", false);
    executable.attachments = {managedAttachment(executable.id, "tool.sh", "#!/bin/sh\n")};
    // Size and digest still match, so the check before the backup passes. The execute bit is
    // noticed when the finished archive is validated, and the message says that it was not kept.
    fs::permissions(*AttachmentImportService::managedAttachmentsDirectory(executable.id) /
                        executable.attachments[0].id.uuidString() / "tool.sh",
                    fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(messageOf([&] { PLOVENBackupService{}.createDataBackup(path("exec.zip"), {}, {}, {}, {executable}, ignore); }),
              "The backup contains an unsupported entry: tool.sh The archive that failed verification was not kept.");
    EXPECT_FALSE(fs::exists(path("exec.zip")));
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
}

TEST_F(BackupServiceTest, DataManifestMustMatchItsScopeAndPayload) {
    const auto session = sessionWith("Archived", true);
    PLOVENDataBackupManifest manifest;
    manifest.createdAt = Date::fromUnixSeconds(1'700'000'000);
    manifest.selection = {false, true, false};
    manifest.sessions = {session};
    // Packs a manifest and files into an archive and returns the message of its validation, or "no
    // error". Staging bypasses createDataBackup(), which makes it possible to pack manifests that
    // contradict themselves or their payload.
    const auto archiveOf = [&](const PLOVENDataBackupManifest& content, const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path staging = folder_.path() / "staging" / "PLOVEN-Data-Backup";
        // Files from the previous call would otherwise be packed again and appear as unexpected
        // entries.
        fs::remove_all(staging.parent_path());
        fs::create_directories(staging);
        PLOVENBackupService::writeJSON(content.toJSON(), staging / "manifest.json");
        for (const auto& [name, bytes] : files) folder_.write(fs::relative(staging / name, folder_.path()), bytes);
        // The archive name is reused by every call, so the previous archive has to make way before
        // the next one is built.
        fs::remove(path("manifest.zip"));
        PLOVENBackupService::createZip(staging, path("manifest.zip"));
        return messageOf([&] {
            const auto validated =
                PLOVENBackupService{}.validateDataBackup(path("manifest.zip"), PLOVENMaintenanceOperation::dataRestore, ignore);
            // Reached after a successful validation alone. A refused archive has to clean up after
            // itself, which the last expectation of this test covers.
            fs::remove_all(validated.temporaryDirectory);
        });
    };
    EXPECT_EQ(archiveOf(manifest, {}), "The backup manifest is invalid: The manifest content does not match its selected scope.");
    // The manifest's one session is archived, and the same content becomes valid once this part is
    // selected in place of the second.
    manifest.selection = {false, false, true};
    EXPECT_EQ(archiveOf(manifest, {}), "no error");
    auto otherKind = manifest;
    otherKind.kind = "PLOVEN_MODEL_BACKUP";
    EXPECT_EQ(archiveOf(otherKind, {}), "The backup manifest is invalid: Unsupported data-backup schema or kind.");
    auto extraFile = manifest;
    // Record and file agree in path, size and digest, so the inventory itself is in order. What is
    // missing is a session with an attachment that accounts for the file.
    extraFile.files = {{"Attachments/x", 1, SHA256::hex("x")}};
    EXPECT_EQ(archiveOf(extraFile, {{"Attachments/x", "x"}}),
              "The backup manifest is invalid: Session attachment metadata does not exactly match the payload inventory.");
    auto withFolder = manifest;
    // The notebook id is random and the manifest has no notebooks. Creation drops such a folder,
    // whereas validation refuses an archive that contains one.
    withFolder.folders = {{UUID::random(), UUID::random(), std::nullopt, "F", 0, manifest.createdAt, manifest.createdAt}};
    EXPECT_EQ(archiveOf(withFolder, {}), "The backup manifest is invalid: A folder references a notebook outside the backup.");
    EXPECT_TRUE(fs::is_empty(PLOVENBackupService::workFolderRoot()));
}

}  // namespace
}  // namespace ploven::backupServiceTests
