#pragma once

// The backup archives: one ZIP archive with one root folder holding "manifest.json" and the payload
// files, each recorded with its size and SHA-256. A writer builds the payload in a private work
// folder, zips it there, checks the archive as a reader would and only then moves it to its
// destination, never replacing anything. A reader copies the user's archive into a private folder
// and checks every entry of its listing (names, kinds, duplicates, the kind's root folder, sizes
// against a bound); it extracts the manifest alone and holds the listing against its records and
// the free space; only then does it extract the payload, no file beyond its declared size, check
// what was extracted and hold the records against the payload's bytes. Work folders are private
// (0700) and lie in the data root, on the data's own file system. Synchronous and blocking: run it
// off the main thread.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupFileRecord.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENDataBackupManifest.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENMaintenanceProgress.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENModelBackupManifest.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsBackupManifest.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// Removes a folder with everything in it when it goes out of scope, unless released; errors ignored.
class TemporaryFolderRemoval {
public:
    explicit TemporaryFolderRemoval(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~TemporaryFolderRemoval();
    TemporaryFolderRemoval(const TemporaryFolderRemoval&) = delete;
    TemporaryFolderRemoval& operator=(const TemporaryFolderRemoval&) = delete;
    void release() { folder_.clear(); }

private:
    std::filesystem::path folder_;
};

class PLOVENBackupService {
public:
    static constexpr std::string_view zipExecutable = "/usr/bin/zip";
    static constexpr std::string_view unzipExecutable = "/usr/bin/unzip";
    static constexpr std::string_view dataBackupRootName = "PLOVEN-Data-Backup";
    static constexpr std::string_view modelBackupRootName = "PLOVEN-Model-Backup";
    static constexpr std::string_view systemSettingsBackupRootName = "PLOVEN-System-Settings-Backup";
    // A restored attachment's copy, while it is checked beside its place, is named this and a UUID.
    static constexpr std::string_view restoreStagingPrefix = ".PLOVEN-Restore-";
    static constexpr std::uint64_t hashChunkBytes = 1'048'576;
    // A manifest beyond this is refused before it is read.
    static constexpr std::uint64_t maximumManifestBytes = 256ull << 20;
    static constexpr std::uint64_t defaultMaximumExtractedBytes = 2ull << 40;

    // When present, it replaces the application's own folder in the data root as the place of the
    // managed attachment copies.
    std::optional<std::filesystem::path> applicationSupportRootOverride;
    // The largest total of uncompressed sizes an archive's listing may declare.
    std::uint64_t maximumExtractedBytes = defaultMaximumExtractedBytes;

    // ---- Container ----
    // The private folder under which work folders are made: "PLOVEN/Maintenance" in the data root.
    static std::filesystem::path workFolderRoot();
    // The destination with ".zip" appended unless it already ends so (the archive tool would add it).
    static std::filesystem::path zipDestination(const std::filesystem::path& destination);
    // The first of "<base>.zip", "<base>-2.zip", "<base>-3.zip" and so on in the folder at which
    // nothing (a dangling link neither) lies.
    static std::filesystem::path unusedArchivePath(const std::filesystem::path& folder, std::string_view base);
    // Throws destinationExists when anything (a dangling link too) is at the path; creates its parent.
    static void ensureNewDestination(const std::filesystem::path& destination);
    // A new, empty, private folder named by the prefix, "-" and a UUID, under `workFolderRoot()`.
    static std::filesystem::path makeTemporaryDirectory(std::string_view prefix);
    // Streams 1 MiB reads; `progress` gets the bytes hashed so far after each.
    static std::string sha256(const std::filesystem::path& file, const std::function<void(std::uint64_t)>& progress);
    static PLOVENBackupFileRecord fileRecord(const std::filesystem::path& file, const std::filesystem::path& root,
                                             const std::function<void(std::uint64_t)>& progress);
    // The path of `url` below `root`, with links resolved; unsafePath when it does not lie below it.
    static std::string relativePath(const std::filesystem::path& url, const std::filesystem::path& root);
    // A hard link where the file system allows it, else a copy.
    static void linkOrCopy(const std::filesystem::path& source, const std::filesystem::path& target);
    // Pretty-printed, keys sorted, slashes escaped; written atomically.
    static void writeJSON(const Json& value, const std::filesystem::path& file);
    // Zips the root folder (its name the only top-level entry, links stored as links) into `archive`.
    static void createZip(const std::filesystem::path& root, const std::filesystem::path& archive);
    // Refuses an archive whose entries do not all lie in one folder (`found`, none when they do not)
    // of the kind's root folder name: another kind's root is named as such.
    static void checkPayloadRoot(const std::optional<std::string>& found, std::string_view name);
    // Copies every folder and regular file below `source` into `destination` (links where possible),
    // recorded relative to `recordRoot`; a link or special file is refused, never followed.
    static std::vector<PLOVENBackupFileRecord> copyRegularTree(const std::filesystem::path& source,
                                                               const std::filesystem::path& destination,
                                                               const std::filesystem::path& recordRoot,
                                                               PLOVENMaintenanceOperation operation,
                                                               const PLOVENMaintenanceProgressSink& progress);
    // What an operation ended by force (the process killed) left behind, from before `startedBefore`:
    // the work folders and the restore's staging copies beside managed attachments. Answers what
    // could not be removed; nothing else is touched.
    static std::vector<std::filesystem::path> removeAbandonedWorkFiles(std::filesystem::file_time_type startedBefore);
    // Moves a finished archive to its destination; destinationExists when something is there by now.
    static void placeArchive(const std::filesystem::path& archive, const std::filesystem::path& destination);

    // ---- Extraction and records ----
    // The whole payload against the records, then each record against its file (size, digest).
    static void validateFileRecords(const std::vector<PLOVENBackupFileRecord>& records,
                                    const std::filesystem::path& root, PLOVENMaintenanceOperation operation,
                                    const PLOVENMaintenanceProgressSink& progress);
    // A JSON file of the payload, with the manifest's size bound.
    static Json readJSONFile(const std::filesystem::path& file);

    // ---- Data backups ----
    void createDataBackup(const std::filesystem::path& destination, const PLOVENBackupSelection& selection,
                          const std::vector<PLOVENProject>& notebooks, const std::vector<PLOVENNotebookFolder>& folders,
                          const std::vector<PLOVENSession>& sessions, const PLOVENMaintenanceProgressSink& progress) const;
    PLOVENValidatedDataBackup validateDataBackup(const std::filesystem::path& archive, PLOVENMaintenanceOperation operation,
                                                 const PLOVENMaintenanceProgressSink& progress) const {
        return validateUsersArchive<PLOVENValidatedDataBackup>(archive, dataBackupFormat, operation, progress);
    }

    // ---- Model backups ----
    void createModelBackup(const CuratedModel& model, const std::filesystem::path& installationDirectory,
                           const std::filesystem::path& destination, const PLOVENMaintenanceProgressSink& progress) const;
    PLOVENValidatedModelBackup validateModelBackup(const std::filesystem::path& archive, PLOVENMaintenanceOperation operation,
                                                   const PLOVENMaintenanceProgressSink& progress) const {
        return validateUsersArchive<PLOVENValidatedModelBackup>(archive, modelBackupFormat, operation, progress);
    }

    // ---- System Settings backups ----
    // The snapshot is validated before anything is written.
    void createSystemSettingsBackup(const PLOVENSystemSettingsSnapshot& snapshot, const std::filesystem::path& destination,
                                    PLOVENMaintenanceOperation operation, const PLOVENMaintenanceProgressSink& progress) const;
    PLOVENValidatedSystemSettingsBackup validateSystemSettingsBackup(const std::filesystem::path& archive,
                                                                     PLOVENMaintenanceOperation operation,
                                                                     const PLOVENMaintenanceProgressSink& progress) const;

private:
    // What one writer of a kind gives the shared writing steps.
    struct ArchiveWriter {
        std::string_view rootName;
        // Fills the root folder.
        std::function<void(const std::filesystem::path& root)> buildPayload;
        // Reported just before the zip step; its operation is the writer's.
        PLOVENMaintenanceProgress compressing;
        // The reader of the kind, run on the finished archive (in the work folder) before it is
        // placed, with the name it will have; it removes what it extracted.
        std::function<void(const std::filesystem::path& archive, std::string_view displayName)> validate;
    };
    void writeArchive(const std::filesystem::path& destination, const ArchiveWriter& writer,
                      const PLOVENMaintenanceProgressSink& progress) const;

    // The user's archive copied into `folder`, so that it cannot change between check and use.
    static std::filesystem::path privateCopy(const std::filesystem::path& archive, const std::filesystem::path& folder);
    // Decodes and checks the kind's manifest, extracted alone at the path, and answers its records.
    using ManifestRecordsReader =
        std::function<std::vector<PLOVENBackupFileRecord>(const std::filesystem::path& manifest)>;
    // A new private folder holding the checked contents of an archive that already lies in a private
    // folder; the caller owns it, and nothing is left behind on failure. `displayName` names the
    // archive in progress.
    std::filesystem::path extractPrivateArchive(const std::filesystem::path& archive, std::string_view displayName,
                                                std::string_view rootName, const ManifestRecordsReader& readRecords,
                                                PLOVENMaintenanceOperation operation,
                                                const PLOVENMaintenanceProgressSink& progress) const;
    [[noreturn]] static void refuseOversizedManifest(std::string_view name);
    // The steps every reader takes on a private archive: the archive extracted with its manifest
    // decoded and checked by `check` (schema, kind and the kind's rules), then the records against the
    // payload. Answers the extraction folder, which the caller owns, and the manifest.
    template <typename Manifest, typename Check>
    std::pair<std::filesystem::path, Manifest> readPrivateArchive(
        const std::filesystem::path& archive, std::string_view displayName, std::string_view rootName,
        PLOVENMaintenanceOperation operation, const PLOVENMaintenanceProgressSink& progress, Check check) const {
        std::optional<Manifest> manifest;
        const std::filesystem::path extracted = extractPrivateArchive(
            archive, displayName, rootName,
            [&](const std::filesystem::path& file) {
                manifest = Manifest::fromJSON(readJSONFile(file));
                check(*manifest);
                return manifest->files;
            },
            operation, progress);
        TemporaryFolderRemoval removal(extracted);
        validateFileRecords(manifest->files, extracted / rootName, operation, progress);
        removal.release();
        return {extracted, std::move(*manifest)};
    }
    // A reader run on a private copy of the user's archive, which goes when it ends.
    template <typename Read>
    static auto readUsersArchive(const std::filesystem::path& archive, Read read) {
        const std::filesystem::path inspection = makeTemporaryDirectory("PLOVEN-Backup-Inspect");
        const TemporaryFolderRemoval removal(inspection);
        return read(privateCopy(archive, inspection), archive.filename().string());
    }
    // What a kind written in one schema version only (data and model backups) gives the reader they share.
    template <typename Manifest>
    struct SingleVersionFormat {
        std::string_view rootName;
        std::string_view manifestKind;
        // Refuses a manifest of another schema version or kind.
        std::string_view refusal;
        // Where the payload lies below the root folder; empty for the root folder itself.
        std::string_view payloadFolder;
        // What the kind requires of its manifest beyond its schema and kind; may be null.
        void (*rules)(const Manifest&);
    };
    static const SingleVersionFormat<PLOVENDataBackupManifest> dataBackupFormat;
    static const SingleVersionFormat<PLOVENModelBackupManifest> modelBackupFormat;
    // That reader, on a private archive: the manifest of the current schema version and the kind with
    // the kind's rules, and the records, answered with the payload folder.
    template <typename Validated>
    Validated readSingleVersionArchive(const std::filesystem::path& archive, std::string_view displayName,
                                       const SingleVersionFormat<decltype(Validated::manifest)>& format,
                                       PLOVENMaintenanceOperation operation,
                                       const PLOVENMaintenanceProgressSink& progress) const {
        using Manifest = decltype(Validated::manifest);
        auto [extracted, manifest] = readPrivateArchive<Manifest>(
            archive, displayName, format.rootName, operation, progress, [&](const Manifest& read) {
                if (read.schemaVersion != Manifest::currentSchemaVersion || read.kind != format.manifestKind) {
                    throw PLOVENBackupError::invalidManifest(format.refusal);
                }
                if (format.rules) format.rules(read);
            });
        const std::filesystem::path root = extracted / format.rootName;
        return {extracted, format.payloadFolder.empty() ? root : root / format.payloadFolder, std::move(manifest)};
    }
    template <typename Validated>
    Validated validateUsersArchive(const std::filesystem::path& archive,
                                   const SingleVersionFormat<decltype(Validated::manifest)>& format,
                                   PLOVENMaintenanceOperation operation,
                                   const PLOVENMaintenanceProgressSink& progress) const {
        return readUsersArchive(archive, [&](const std::filesystem::path& copy, std::string_view name) {
            return readSingleVersionArchive<Validated>(copy, name, format, operation, progress);
        });
    }
    PLOVENValidatedSystemSettingsBackup readSystemSettingsArchive(const std::filesystem::path& archive,
                                                                  std::string_view displayName,
                                                                  PLOVENMaintenanceOperation operation,
                                                                  const PLOVENMaintenanceProgressSink& progress) const;
};

// The final check of an archive a backup operation produced.
class PLOVENBackupDestinationPolicy {
public:
    // The archive's size when a non-empty regular file is at the path; else producedArchiveUnavailable.
    static std::uint64_t verifyProducedArchive(const std::filesystem::path& archive);
};

}  // namespace ploven
