// The file steps every kind of backup shares: destinations, private work folders, digests and
// records, links, the manifest's JSON form, the zip step and the placing of a finished archive.

#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentStorage.hpp"
#include "PLOVENFaldimere/BackupService/ArchiveTool.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupPathPolicy.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ploven {

namespace fs = std::filesystem;

namespace {

// Reads errno when it throws, so call it straight after the failed system call, before another
// call can overwrite the reason.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Refuses to replace: false when the platform cannot rename that way (then a link is tried).
bool renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    // The flag makes the test and the move one step; a separate test followed by a plain rename
    // would silently replace a file that appeared in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) throw PLOVENBackupError::destinationExists(to.string());
    if (errno == EINVAL || errno == ENOSYS) {
        // link() refuses a taken name too, so the no-replace rule holds here as well; the file
        // bears both names until the old one is unlinked.
        if (::link(from.c_str(), to.c_str()) != 0) {
            if (errno == EEXIST) throw PLOVENBackupError::destinationExists(to.string());
            if (errno == EXDEV) return false;
            throwErrno("PLOVEN could not place the archive", to);
        }
        ::unlink(from.c_str());
        return true;
    }
    // False stands for this case alone: the two paths lie on different file systems, and the
    // caller has to copy.
    if (errno == EXDEV) return false;
    throwErrno("PLOVEN could not place the archive", to);
}

}  // namespace

// Work folders are made here and swept from here by removeAbandonedWorkFiles, which goes by age
// and not by name, so nothing lasting may be kept directly below.
fs::path PLOVENBackupService::workFolderRoot() { return Locations::dataRoot() / "PLOVEN" / "Maintenance"; }

// The test is case-sensitive and the ending is added, not exchanged: "notes.v2" becomes
// "notes.v2.zip", and "A.ZIP" becomes "A.ZIP.zip".
fs::path PLOVENBackupService::zipDestination(const fs::path& destination) {
    if (destination.string().ends_with(".zip")) return destination;
    fs::path withExtension = destination;
    withExtension += ".zip";
    return withExtension;
}

// Reserves nothing: the name is free only at the moment of the look. With "Data.zip" and
// "Data-2.zip" taken, the answer is "Data-3.zip".
fs::path PLOVENBackupService::unusedArchivePath(const fs::path& folder, std::string_view base) {
    fs::path candidate = folder / (std::string(base) + ".zip");
    for (int counter = 2;; ++counter) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
        candidate = folder / (std::string(base) + "-" + std::to_string(counter) + ".zip");
    }
}

// An early refusal, before any payload is built; placeArchive decides again at the move, since
// something may have appeared by then.
void PLOVENBackupService::ensureNewDestination(const fs::path& destination) {
    std::error_code error;
    const auto status = fs::symlink_status(destination, error);
    if (fs::exists(status)) throw PLOVENBackupError::destinationExists(destination.string());
    // A bare file name has no parent, which leaves no folder to create.
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
}

fs::path PLOVENBackupService::makeTemporaryDirectory(std::string_view prefix) {
    const fs::path root = workFolderRoot();
    createDirectories(root, 0700);
    // Older work folders of this user may have been made with other rights.
    if (::chmod(root.c_str(), 0700) != 0) throwErrno("PLOVEN could not protect the maintenance folder", root);
    const fs::path folder = root / (std::string(prefix) + "-" + UUID::random().uuidString());
    // mkdir fails on a folder that already exists, where create_directories would accept it, so
    // the folder answered is new.
    if (::mkdir(folder.c_str(), 0700) != 0) throwErrno("PLOVEN could not create a work folder", folder);
    return folder;
}

std::string PLOVENBackupService::sha256(const fs::path& file, const std::function<void(std::uint64_t)>& progress) {
    // O_CLOEXEC keeps the descriptor from being inherited by a tool started while the file is
    // being hashed.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("PLOVEN could not open the file", file);
    // Closes the descriptor on every way out, also when a read fails or `progress` throws.
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{fd};
    SHA256 hash;
    std::vector<std::uint8_t> chunk(hashChunkBytes);
    std::uint64_t done = 0;
    while (true) {
        // A read may bring fewer bytes than asked for, so only `count` bytes are hashed. With full
        // reads, a file of 2.5 MiB reports 1048576, 2097152 and 2621440; an empty file reports
        // nothing and gets the digest of no bytes.
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0) {
            // A signal came before any byte was read; nothing is lost by asking again.
            if (errno == EINTR) continue;
            throwErrno("PLOVEN could not read the file", file);
        }
        if (count == 0) break;
        hash.update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(count)));
        done += static_cast<std::uint64_t>(count);
        if (progress) progress(done);
    }
    return hash.finalizeHex();
}

// A size that cannot be read becomes an integrityFailure naming the path in the record, while a
// failed open or read in sha256 stays a file-system error.
PLOVENBackupFileRecord PLOVENBackupService::fileRecord(const fs::path& file, const fs::path& root,
                                                       const std::function<void(std::uint64_t)>& progress) {
    const std::string path = relativePath(file, root);
    PLOVENBackupPathPolicy::validate(path);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) throw PLOVENBackupError::integrityFailure(path);
    return {path, size, sha256(file, progress)};
}

// Both sides are resolved, so a root reached through a link still matches its files, and a link
// below the root is named by its target's path. The last part of a path need not exist yet.
std::string PLOVENBackupService::relativePath(const fs::path& url, const fs::path& root) {
    std::string rootText = fs::weakly_canonical(root).lexically_normal().string();
    // Without the closing slash, "/a/bc/x" would count as lying below "/a/b". The root itself is
    // refused too, as its text lacks that slash.
    if (!rootText.ends_with('/')) rootText += '/';
    const std::string urlText = fs::weakly_canonical(url).lexically_normal().string();
    if (!urlText.starts_with(rootText)) throw PLOVENBackupError::unsafePath(url.string());
    std::string relative = urlText.substr(rootText.size());
    PLOVENBackupPathPolicy::validate(relative);
    return relative;
}

// After a hard link both names share the same bytes, so a change made in place through the target
// would change the source.
void PLOVENBackupService::linkOrCopy(const fs::path& source, const fs::path& target) {
    fs::create_directories(target.parent_path());
    std::error_code linkError;
    fs::create_hard_link(source, target, linkError);
    // Any link failure leads here, a taken target included; copy_file then throws instead of
    // overwriting it.
    if (linkError) fs::copy_file(source, target);
}

void PLOVENBackupService::writeJSON(const Json& value, const fs::path& file) {
    // Slashes occur only inside strings, so escaping them all is the escape of every solidus.
    const std::string text = documentText(value);
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        // "files/a.txt" is written as "files\/a.txt", which a JSON reader decodes to the same
        // string.
        if (character == '/') escaped += '\\';
        escaped += character;
    }
    writeFileAtomically(file, escaped);
}

// Runs in the root's parent and passes only the folder's name, so entries start with that name and
// not with an absolute path. The archive must not exist yet, as zip would add to it. A failed run
// throws from runArchiveTool.
void PLOVENBackupService::createZip(const fs::path& root, const fs::path& archive) {
    runArchiveTool({.executable = fs::path(zipExecutable),
                    .arguments = {"-r", "-q", "-X", "-y", archive.string(), root.filename().string()},
                    .currentDirectory = root.parent_path()});
}

namespace {

// The kind of backup a root folder of that name holds, in the words the user knows it by.
std::optional<std::string_view> backupKind(std::string_view rootName) {
    if (rootName == PLOVENBackupService::dataBackupRootName) return "data";
    if (rootName == PLOVENBackupService::modelBackupRootName) return "model";
    if (rootName == PLOVENBackupService::systemSettingsBackupRootName) return "System Settings";
    return std::nullopt;
}

}  // namespace

// With "PLOVEN-Data-Backup" expected, a found "PLOVEN-Model-Backup" is reported as a model backup,
// while a folder of an unknown name, or none, counts as a damaged archive.
void PLOVENBackupService::checkPayloadRoot(const std::optional<std::string>& found, std::string_view name) {
    if (found == name) return;
    const auto foundKind = found ? backupKind(*found) : std::nullopt;
    const auto expectedKind = backupKind(name);
    if (foundKind && expectedKind) throw PLOVENBackupError::otherBackupKind(*foundKind, *expectedKind);
    throw PLOVENBackupError::damagedArchive();
}

// On success across file systems the source archive stays where it was; writeArchive leaves it to
// the removal of its work folder.
void PLOVENBackupService::placeArchive(const fs::path& archive, const fs::path& destination) {
    if (renameWithoutReplacing(archive, destination)) return;
    // Another file system: a private partial copy beside the destination, then the same no-replace move.
    const fs::path partial = destination.parent_path() / (".PLOVEN-Partial-" + UUID::random().uuidString() + ".zip");
    // The copy may fail half-way, for instance on a full disk. The destination's name appears only
    // once the copy is whole, and the partial file is removed before the error goes on.
    try {
        fs::copy_file(archive, partial);
        if (!renameWithoutReplacing(partial, destination)) throwErrno("PLOVEN could not place the archive", destination);
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
}

// Only entries whose removal failed are answered; one whose time cannot be read is left in place
// and not reported.
std::vector<fs::path> PLOVENBackupService::removeAbandonedWorkFiles(fs::file_time_type startedBefore) {
    std::vector<fs::path> remaining;
    const auto removeIfAbandoned = [&](const fs::directory_entry& entry) {
        std::error_code error;
        // last_write_time follows links and would judge the target, or fail on a dangling link, so
        // a link always counts as old. remove_all then deletes the link itself, not what it points
        // to.
        const auto written = entry.symlink_status(error).type() == fs::file_type::symlink ? fs::file_time_type::min()
                                                                                            : entry.last_write_time(error);
        if (error || written >= startedBefore) return;
        fs::remove_all(entry.path(), error);
        if (error) remaining.push_back(entry.path());
    };
    // Entries of a folder that may be missing; an unreadable one is skipped, as nothing of it can go.
    const auto entriesOf = [](const fs::path& folder) {
        std::vector<fs::directory_entry> entries;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
        return entries;
    };
    for (const auto& entry : entriesOf(workFolderRoot())) removeIfAbandoned(entry);
    const fs::path sessions = PLOVENManagedAttachmentStorage::applicationRoot(std::nullopt, false) / "Sessions";
    for (const auto& session : entriesOf(sessions)) {
        for (const auto& attachment : entriesOf(session.path() / "Attachments")) {
            for (const auto& entry : entriesOf(attachment.path())) {
                // A staging copy's whole name: the user's own files keep their names here.
                const std::string name = entry.path().filename().string();
                // The rest of the name must be a UUID: ".PLOVEN-Restore-notes.txt" has the prefix
                // and still stays.
                if (name.starts_with(restoreStagingPrefix) && UUID::parse(std::string_view(name).substr(restoreStagingPrefix.size()))) {
                    removeIfAbandoned(entry);
                }
            }
        }
    }
    return remaining;
}

std::uint64_t PLOVENBackupDestinationPolicy::verifyProducedArchive(const fs::path& archive) {
    std::error_code error;
    // The link itself is looked at, so even a link to a good archive is refused.
    const auto status = fs::symlink_status(archive, error);
    if (error || status.type() != fs::file_type::regular) throw PLOVENBackupError::producedArchiveUnavailable(archive.string());
    const auto size = fs::file_size(archive, error);
    if (error || size == 0) throw PLOVENBackupError::producedArchiveUnavailable(archive.string());
    return size;
}

TemporaryFolderRemoval::~TemporaryFolderRemoval() {
    // release() empties the path, which hands the folder over to whoever holds its path.
    if (folder_.empty()) return;
    std::error_code ignored;
    // Failure is swallowed because this also runs while another exception unwinds, when a second
    // one would end the process.
    fs::remove_all(folder_, ignored);
}

// The order matters: the destination is tested before any work, the archive is read back while
// still private, and only a validated one is placed. The removal guard covers every exit, so a
// failure at any step takes payload and archive with it.
void PLOVENBackupService::writeArchive(const fs::path& requestedDestination, const ArchiveWriter& writer,
                                       const PLOVENMaintenanceProgressSink& progress) const {
    const fs::path destination = zipDestination(requestedDestination);
    ensureNewDestination(destination);
    const fs::path work = makeTemporaryDirectory(writer.rootName);
    const TemporaryFolderRemoval removal(work);
    const fs::path root = work / writer.rootName;
    fs::create_directories(root);
    writer.buildPayload(root);
    progress(writer.compressing);
    // Lies beside the root folder, not in it, so the zip run does not take in its own output.
    const fs::path archive = work / "archive.zip";
    createZip(root, archive);
    // The tool creates it under the umask; a backup holds the user's content.
    fs::permissions(archive, fs::perms(privateFileMode));
    try {
        // Given the destination's file name, since "archive.zip" would mean nothing to the user.
        // Only a PLOVENBackupError gets the added sentence; other exceptions pass unchanged.
        writer.validate(archive, destination.filename().string());
    } catch (const PLOVENBackupError& error) {
        // The archive lies in the work folder, which goes with it.
        throw error.appendingSentence("The archive that failed verification was not kept.");
    }
    // Must come before the guard goes out of scope, which deletes whatever is still in the work
    // folder.
    placeArchive(archive, destination);
}

}  // namespace ploven
