// Reading an archive the user picked, from a private copy. Its listing is checked before anything is
// written (names, kinds, duplicates, the one root folder of the kind, the declared sizes against a
// bound); then the manifest alone is extracted and decoded, and the listing is held against its
// records (every payload file recorded, at its recorded size, and nothing else) and the free space.
// Only then is the payload extracted: the tool streams the entries' bytes and this side writes them,
// each file cut at its declared size, so that no more than the declared total ever reaches the disk.
// Last, the extracted tree is checked and the records are held against the payload's bytes.

#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENFaldimere/BackupService/ArchiveTool.hpp"
#include "PLOVENFaldimere/BackupService/FolderWalk.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupPathPolicy.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ploven {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view maintenanceLogCategory = "Maintenance";

struct ArchiveEntry {
    std::string name;
    // The first letter of the listed mode: '-' a file, 'd' a folder, 'l' a link, others special.
    char type = '?';
    bool fromUnix = false;
    bool executable = false;
    bool encrypted = false;
    std::uint64_t size = 0;
};

// The tools' words name the user's and the private folders' paths and mean nothing to the user: the
// log says which step failed and how the tool ended, the user that the file is no complete backup.
[[noreturn]] void refuseUnreadable(std::string_view step, std::string_view ending) {
    applicationLogger(maintenanceLogCategory)
        ->error("The archive tool could not {} the chosen backup ({}).", step, ending);
    throw PLOVENBackupError::damagedArchive();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::string listing(const fs::path& archive, std::vector<std::string> options) {
    options.push_back(archive.string());
    const ArchiveToolEnding ending = runArchiveToolToEnd(
        {.executable = fs::path(PLOVENBackupService::unzipExecutable), .arguments = std::move(options)});
    if (!ending.succeeded() || !ending.outputIsText) refuseUnreadable("list", ending.description());
    return ending.output;
}

// The names exactly as stored (`-Z1`) beside the short listing (`-Z -s`: mode, version, system,
// size, kind, method, date, time, name), line for line. Anything that does not line up is refused.
std::vector<ArchiveEntry> listArchive(const fs::path& archive) {
    const auto names = lines(listing(archive, {"-Z1"}));
    for (const auto& name : names) PLOVENBackupPathPolicy::validate(name);
    auto details = lines(listing(archive, {"-Z", "-s"}));
    // A header of two lines and a trailer of one.
    if (details.size() != names.size() + 3) refuseUnreadable("line up the listing of", "the two listings differ");
    std::vector<ArchiveEntry> entries;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string& line = details[index + 2];
        const std::string& name = names[index];
        if (!line.ends_with(" " + name)) refuseUnreadable("line up the listing of", "the two listings differ");
        std::istringstream fields(line.substr(0, line.size() - name.size()));
        std::string mode, version, system, size, kind;
        fields >> mode >> version >> system >> size >> kind;
        ArchiveEntry entry{.name = name};
        const auto parsed = std::from_chars(size.data(), size.data() + size.size(), entry.size);
        if (mode.empty() || kind.empty() || parsed.ec != std::errc() || parsed.ptr != size.data() + size.size()) {
            refuseUnreadable("line up the listing of", "a line of the listing cannot be read");
        }
        entry.type = mode.front();
        entry.fromUnix = system == "unx";
        // "rwxr-sr-t": x, s or t in the three execute places.
        entry.executable = mode.size() >= 10 && (mode[3] == 'x' || mode[3] == 's' || mode[6] == 'x' || mode[6] == 's' ||
                                                 mode[9] == 'x' || mode[9] == 't');
        // "tx" or "bx" for text or binary, capitalised when the entry is encrypted.
        entry.encrypted = kind.front() == 'T' || kind.front() == 'B';
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string lastComponent(std::string_view name) {
    if (name.ends_with('/')) name.remove_suffix(1);
    const auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// What the listing says is refused before any byte is extracted; the declared total is returned.
std::uint64_t checkListing(const std::vector<ArchiveEntry>& entries, std::uint64_t bound) {
    std::set<std::string> seen, files;
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        const bool folderName = entry.name.ends_with('/');
        if ((entry.type != '-' && entry.type != 'd') || (entry.type == 'd') != folderName || entry.encrypted) {
            throw PLOVENBackupError::unsupportedEntry(entry.name);
        }
        if (entry.type == '-' && entry.fromUnix && entry.executable) {
            throw PLOVENBackupError::unsupportedEntry(lastComponent(entry.name));
        }
        // "a" and "a/" name the same place.
        std::string key = entry.name;
        if (folderName) key.pop_back();
        if (!seen.insert(key).second) throw PLOVENBackupError::unsupportedEntry(entry.name);
        if (!folderName) files.insert(key);
        const auto sum = checkedAdd(total, entry.size);
        if (!sum || *sum > bound) throw PLOVENBackupError::unsupportedEntry(entry.name);
        total = *sum;
    }
    // Nothing may lie below a file.
    for (const auto& entry : entries) {
        for (auto slash = entry.name.find('/'); slash != std::string::npos && slash + 1 < entry.name.size();
             slash = entry.name.find('/', slash + 1)) {
            if (files.contains(entry.name.substr(0, slash))) throw PLOVENBackupError::unsupportedEntry(entry.name);
        }
    }
    return total;
}

// The one folder every entry lies in; none when there is no such folder.
std::optional<std::string> commonRoot(const std::vector<ArchiveEntry>& entries) {
    std::optional<std::string> root;
    for (const auto& entry : entries) {
        const auto slash = entry.name.find('/');
        if (slash == std::string::npos) return std::nullopt;
        const std::string first = entry.name.substr(0, slash);
        if (root && *root != first) return std::nullopt;
        root = first;
    }
    return root;
}

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) {
        if (!text.empty()) text += ", ";
        text += path;
    }
    return text;
}

PLOVENBackupError inventoryDifference(const std::set<std::string>& recorded, const std::set<std::string>& found) {
    std::vector<std::string> missing, unexpected;
    std::ranges::set_difference(recorded, found, std::back_inserter(missing));
    std::ranges::set_difference(found, recorded, std::back_inserter(unexpected));
    return PLOVENBackupError::invalidManifest("The payload inventory differs from the manifest. Missing: [" +
                                              joined(missing) + "]. Unexpected: [" + joined(unexpected) + "].");
}

// The paths of the records, each once and each safe.
std::set<std::string> recordedPaths(const std::vector<PLOVENBackupFileRecord>& records) {
    std::set<std::string> paths;
    for (const auto& record : records) {
        PLOVENBackupPathPolicy::validate(record.relativePath);
        if (!paths.insert(record.relativePath).second)
            throw PLOVENBackupError::invalidManifest("Duplicate file record.");
    }
    return paths;
}

// Every file below the root but its manifest is a record of the same size, and every record is one
// of those files.
void checkListingAgainstRecords(const std::vector<ArchiveEntry>& entries, std::string_view root,
                                const std::vector<PLOVENBackupFileRecord>& records) {
    std::map<std::string, std::uint64_t> listed;
    for (const auto& entry : entries) {
        if (entry.type != '-') continue;
        std::string path = entry.name.substr(root.size() + 1);
        if (path != "manifest.json") listed.emplace(std::move(path), entry.size);
    }
    const std::set<std::string> recorded = recordedPaths(records);
    std::set<std::string> found;
    for (const auto& [path, size] : listed) found.insert(path);
    if (found != recorded) throw inventoryDifference(recorded, found);
    for (const auto& record : records) {
        if (listed.at(record.relativePath) != record.byteCount)
            throw PLOVENBackupError::integrityFailure(record.relativePath);
    }
}

// A disk that refuses a write: the reason, without the private folder's path.
[[noreturn]] void refuseWrite(int error) {
    throw std::runtime_error("PLOVEN could not extract the backup: " +
                             std::error_code(error, std::generic_category()).message());
}

void createExtractedFolder(const fs::path& folder) {
    try {
        createDirectories(folder);
    } catch (const std::system_error& error) {
        refuseWrite(error.code().value());
    }
}

// Writes the files of the tool's stream in the listing's order, each cut at its declared size.
class DeclaredFileWriter {
public:
    DeclaredFileWriter(const fs::path& folder, std::vector<const ArchiveEntry*> files)
        : folder_(folder), files_(std::move(files)) {}

    // False when the stream holds more than the files declare: the tool is stopped there.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            while (remaining_ == 0) {
                if (next_ == files_.size()) return false;
                open(*files_[next_++]);
            }
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
            for (std::size_t written = 0; written < piece;) {
                const ssize_t count = ::write(output_.get(), bytes.data() + written, piece - written);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) refuseWrite(errno);
                written += static_cast<std::size_t>(count);
            }
            remaining_ -= piece;
            bytes.remove_prefix(piece);
        }
        return true;
    }

    // True when every file got all its declared bytes; the empty ones after the last are made here.
    bool finish() {
        while (remaining_ == 0 && next_ < files_.size()) open(*files_[next_++]);
        output_.reset();
        return remaining_ == 0;
    }

private:
    void open(const ArchiveEntry& entry) {
        const fs::path file = folder_ / entry.name;
        createExtractedFolder(file.parent_path());
        output_.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode));
        if (output_.get() < 0) refuseWrite(errno);
        remaining_ = entry.size;
    }

    fs::path folder_;
    std::vector<const ArchiveEntry*> files_;
    std::size_t next_ = 0;
    std::uint64_t remaining_ = 0;
    FileDescriptor output_;
};

// The tool streams the files' bytes (`-p`) in the listing's order; `selection` narrows the entries
// it reads, and `files` are those entries.
void extractFiles(const fs::path& archive, const fs::path& folder, std::vector<const ArchiveEntry*> files,
                  std::vector<std::string> selection) {
    DeclaredFileWriter writer(folder, std::move(files));
    std::vector<std::string> arguments{"-p", "-qq", archive.string()};
    arguments.insert(arguments.end(), selection.begin(), selection.end());
    const ArchiveToolEnding ending =
        runArchiveToolToEnd({.executable = fs::path(PLOVENBackupService::unzipExecutable),
                             .arguments = std::move(arguments),
                             .standardOutput = [&](std::string_view bytes) { return writer.write(bytes); }});
    if (ending.stopped) refuseUnreadable("extract", "the entries hold more than they declare");
    if (!ending.succeeded()) refuseUnreadable("extract", ending.description());
    if (!writer.finish()) refuseUnreadable("extract", "the entries hold less than they declare");
}

// The extracted tree holds only folders and plain files, none executable; what is kept of it,
// restored records and copies, is the owner's alone.
void checkExtractedTree(const fs::path& folder) {
    walkFolderTree(folder, [](const fs::directory_entry& entry) {
        const auto status = entry.symlink_status();
        const auto name = entry.path().filename().string();
        switch (status.type()) {
            case fs::file_type::directory:
                fs::permissions(entry.path(), fs::perms(privateFolderMode));
                return;
            case fs::file_type::regular:
                if ((status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
                    fs::perms::none) {
                    throw PLOVENBackupError::unsupportedEntry(name);
                }
                fs::permissions(entry.path(), fs::perms(privateFileMode));
                return;
            default:
                throw PLOVENBackupError::unsupportedEntry(name);
        }
    });
}

}  // namespace

fs::path PLOVENBackupService::privateCopy(const fs::path& archive, const fs::path& folder) {
    const fs::path copy = folder / "archive.zip";
    std::error_code error;
    fs::copy_file(archive, copy, error);
    // Only the user's own path: the private folder's means nothing to them.
    if (error) throw fs::filesystem_error("PLOVEN could not read the chosen backup", archive, error);
    return copy;
}

fs::path PLOVENBackupService::extractPrivateArchive(const fs::path& archive, std::string_view displayName,
                                                    std::string_view rootName, const ManifestRecordsReader& readRecords,
                                                    PLOVENMaintenanceOperation operation,
                                                    const PLOVENMaintenanceProgressSink& progress) const {
    progress({.operation = operation, .phase = "Inspecting archive", .detail = std::string(displayName)});
    const auto entries = listArchive(archive);
    const std::uint64_t declared = checkListing(entries, maximumExtractedBytes);
    checkPayloadRoot(commonRoot(entries), rootName);
    const std::string manifestName = std::string(rootName) + "/manifest.json";
    const auto manifest =
        std::ranges::find_if(entries, [&](const ArchiveEntry& entry) { return entry.name == manifestName; });
    if (manifest == entries.end() || manifest->type != '-') throw PLOVENBackupError::damagedArchive();
    if (manifest->size > maximumManifestBytes) refuseOversizedManifest("manifest.json");

    const fs::path folder = makeTemporaryDirectory("PLOVEN-Backup-Restore");
    TemporaryFolderRemoval removal(folder);
    extractFiles(archive, folder, {&*manifest}, {manifestName});
    checkListingAgainstRecords(entries, rootName, readRecords(folder / manifestName));
    const auto space = fs::space(workFolderRoot());
    if (declared > space.available) {
        throw std::runtime_error(
            "There is not enough free disk space to extract this backup. Free some space and try again.");
    }

    progress({.operation = operation, .phase = "Extracting archive", .detail = std::string(displayName)});
    std::vector<const ArchiveEntry*> files;
    for (const auto& entry : entries) {
        if (entry.type == 'd') {
            createExtractedFolder(folder / entry.name);
        } else if (entry.name != manifestName) {
            files.push_back(&entry);
        }
    }
    extractFiles(archive, folder, std::move(files), {"-x", manifestName});
    checkExtractedTree(folder);
    removal.release();
    return folder;
}

void PLOVENBackupService::validateFileRecords(const std::vector<PLOVENBackupFileRecord>& records, const fs::path& root,
                                              PLOVENMaintenanceOperation operation,
                                              const PLOVENMaintenanceProgressSink& progress) {
    std::uint64_t total = 0;
    for (const auto& record : records) {
        const auto sum = checkedAdd(total, record.byteCount);
        if (!sum) throw PLOVENBackupError::invalidManifest("The recorded file sizes exceed the largest possible total.");
        total = *sum;
    }
    // The inventory first: a missing or extra file is named before any byte is read.
    const std::set<std::string> recorded = recordedPaths(records);
    std::set<std::string> inventory;
    walkFolderTree(root, [&](const fs::directory_entry& entry) {
        if (entry.symlink_status().type() != fs::file_type::regular) return;
        std::string path = relativePath(entry.path(), root);
        if (path != "manifest.json") inventory.insert(std::move(path));
    });
    if (inventory != recorded) throw inventoryDifference(recorded, inventory);

    std::uint64_t done = 0;
    for (const auto& record : records) {
        const fs::path file = root / record.relativePath;
        std::error_code error;
        const auto status = fs::symlink_status(file, error);
        const auto size = status.type() == fs::file_type::regular ? fs::file_size(file, error) : 0;
        if (error || status.type() != fs::file_type::regular || size != record.byteCount) {
            throw PLOVENBackupError::integrityFailure(record.relativePath);
        }
        const std::string digest = sha256(file, [&](std::uint64_t hashed) {
            progress({.operation = operation,
                      .phase = "Validating files",
                      .detail = fs::path(record.relativePath).filename().string(),
                      .completed = done + hashed,
                      .total = total,
                      .unit = PLOVENMaintenanceProgressUnit::bytes});
        });
        if (digest != record.sha256) throw PLOVENBackupError::integrityFailure(record.relativePath);
        done += record.byteCount;
    }
}

void PLOVENBackupService::refuseOversizedManifest(std::string_view name) {
    throw PLOVENBackupError::invalidManifest(std::string(name) + " is larger than " +
                                             std::to_string(maximumManifestBytes) + " bytes.");
}

Json PLOVENBackupService::readJSONFile(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (!error && size > maximumManifestBytes) refuseOversizedManifest(file.filename().string());
    std::ifstream input(file, std::ios::binary);
    // The extracted files are this program's own; one it cannot read is a fault of the disk.
    if (error || !input)
        throw std::runtime_error("PLOVEN could not read " + file.filename().string() + " of the backup.");
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    return parseJSON(text);
}

}  // namespace ploven
