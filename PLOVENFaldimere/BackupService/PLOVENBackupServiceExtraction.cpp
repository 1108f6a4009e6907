// Reading an archive the user picked: every entry of the listing is checked before anything is
// written (its name, its kind, duplicates, the declared sizes against free space and a bound), the
// private copy is extracted without overwriting and with no file larger than the largest declared
// entry, the extracted tree is checked for links, special files and execute bits, and finally the
// manifest's records are held against the payload.

#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENFaldimere/BackupService/ArchiveTool.hpp"
#include "PLOVENFaldimere/BackupService/FolderWalk.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupPathPolicy.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace ploven {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unreadableListing = "The archive listing cannot be read.";
constexpr std::string_view maintenanceLogCategory = "Maintenance";

struct ArchiveEntry {
    std::string name;
    // The first letter of the listed mode: '-' a file, 'd' a folder, 'l' a link, others special.
    char type = '?';
    bool fromUnix = false;
    bool executable = false;
    std::uint64_t size = 0;
};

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

std::string toolOutput(std::vector<std::string> arguments) {
    return runArchiveTool({.executable = fs::path(PLOVENBackupService::unzipExecutable),
                           .arguments = std::move(arguments),
                           .currentDirectory = std::nullopt,
                           .fileSizeLimit = std::nullopt});
}

// The names exactly as stored (`-Z1`) beside the short listing (`-Z -s`: mode, version, system,
// size, kind, method, date, time, name), line for line. Anything that does not line up is refused.
std::vector<ArchiveEntry> listArchive(const fs::path& archive) {
    const auto names = lines(toolOutput({"-Z1", archive.string()}));
    for (const auto& name : names) PLOVENBackupPathPolicy::validate(name);
    auto details = lines(toolOutput({"-Z", "-s", archive.string()}));
    // A header of two lines and a trailer of one.
    if (details.size() != names.size() + 3) throw PLOVENBackupError::invalidManifest(unreadableListing);
    std::vector<ArchiveEntry> entries;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string& line = details[index + 2];
        const std::string& name = names[index];
        if (!line.ends_with(" " + name)) throw PLOVENBackupError::invalidManifest(unreadableListing);
        std::istringstream fields(line.substr(0, line.size() - name.size()));
        std::string mode, version, system, size;
        fields >> mode >> version >> system >> size;
        ArchiveEntry entry{.name = name};
        const auto parsed = std::from_chars(size.data(), size.data() + size.size(), entry.size);
        if (mode.empty() || parsed.ec != std::errc() || parsed.ptr != size.data() + size.size()) {
            throw PLOVENBackupError::invalidManifest(unreadableListing);
        }
        entry.type = mode.front();
        entry.fromUnix = system == "unx";
        // "rwxr-sr-t": x, s or t in the three execute places.
        entry.executable = mode.size() >= 10 && (mode[3] == 'x' || mode[3] == 's' || mode[6] == 'x' || mode[6] == 's' ||
                                                 mode[9] == 'x' || mode[9] == 't');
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
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        const bool folderName = entry.name.ends_with('/');
        if ((entry.type != '-' && entry.type != 'd') || (entry.type == 'd') != folderName) {
            throw PLOVENBackupError::unsupportedEntry(entry.name);
        }
        if (entry.type == '-' && entry.fromUnix && entry.executable) {
            throw PLOVENBackupError::unsupportedEntry(lastComponent(entry.name));
        }
        // "a" and "a/" name the same place.
        std::string key = entry.name;
        if (folderName) key.pop_back();
        if (!seen.insert(key).second) throw PLOVENBackupError::unsupportedEntry(entry.name);
        const auto sum = checkedAdd(total, entry.size);
        if (!sum || *sum > bound) throw PLOVENBackupError::unsupportedEntry(entry.name);
        total = *sum;
    }
    return total;
}

// The tool gives each entry the mode the archive stored; what is kept of it, restored records and
// copies, is the owner's alone.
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

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) {
        if (!text.empty()) text += ", ";
        text += path;
    }
    return text;
}

}  // namespace

fs::path PLOVENBackupService::securelyExtract(const fs::path& archive, PLOVENMaintenanceOperation operation,
                                              const PLOVENMaintenanceProgressSink& progress) const {
    const std::string displayName = archive.filename().string();
    // Listed and extracted from a private copy, so the archive cannot change between check and use.
    const fs::path inspection = makeTemporaryDirectory("PLOVEN-Backup-Inspect");
    const TemporaryFolderRemoval removal(inspection);
    const fs::path copy = inspection / "archive.zip";
    fs::copy_file(archive, copy);
    try {
        return extractPrivateArchive(copy, displayName, operation, progress);
    } catch (const PLOVENBackupError& error) {
        // The tools' words name private paths and mean nothing to the user: the log keeps them.
        const bool unreadable = error.code() == PLOVENBackupError::Code::commandFailed ||
                                (error.code() == PLOVENBackupError::Code::invalidManifest && error.payload() == unreadableListing);
        if (!unreadable) throw;
        applicationLogger(maintenanceLogCategory)->error("The archive {} could not be read: {}", displayName, error.what());
        throw PLOVENBackupError::damagedArchive();
    }
}

fs::path PLOVENBackupService::extractPrivateArchive(const fs::path& archive, std::string_view displayName,
                                                    PLOVENMaintenanceOperation operation,
                                                    const PLOVENMaintenanceProgressSink& progress) const {
    progress({.operation = operation, .phase = "Inspecting archive", .detail = std::string(displayName)});
    const auto entries = listArchive(archive);
    const std::uint64_t declared = checkListing(entries, maximumExtractedBytes);
    const auto space = fs::space(workFolderRoot());
    if (declared > space.available) {
        throw fs::filesystem_error("There is not enough free space to extract the backup", workFolderRoot(),
                                   std::make_error_code(std::errc::no_space_on_device));
    }
    std::uint64_t largest = 0;
    for (const auto& entry : entries) largest = std::max(largest, entry.size);

    const fs::path folder = makeTemporaryDirectory("PLOVEN-Backup-Restore");
    TemporaryFolderRemoval removal(folder);
    progress({.operation = operation, .phase = "Extracting archive", .detail = std::string(displayName)});
    // -n: an entry that would land on an existing file is skipped, never a question on standard input.
    runArchiveTool({.executable = fs::path(unzipExecutable),
                    .arguments = {"-qq", "-n", archive.string(), "-d", folder.string()},
                    .currentDirectory = std::nullopt,
                    .fileSizeLimit = largest});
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
    std::uint64_t done = 0;
    std::set<std::string> seen;
    for (const auto& record : records) {
        PLOVENBackupPathPolicy::validate(record.relativePath);
        if (!seen.insert(record.relativePath).second) throw PLOVENBackupError::invalidManifest("Duplicate file record.");
        const fs::path file = root / record.relativePath;
        const auto status = fs::symlink_status(file);
        if (status.type() == fs::file_type::not_found) {
            throw fs::filesystem_error("PLOVEN could not read the backup file", file,
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        }
        if (status.type() != fs::file_type::regular) throw PLOVENBackupError::integrityFailure(record.relativePath);
        std::error_code error;
        const auto size = fs::file_size(file, error);
        if (error || size != record.byteCount) throw PLOVENBackupError::integrityFailure(record.relativePath);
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

    std::set<std::string> inventory;
    walkFolderTree(root, [&](const fs::directory_entry& entry) {
        if (entry.symlink_status().type() != fs::file_type::regular) return;
        std::string path = relativePath(entry.path(), root);
        if (path != "manifest.json") inventory.insert(std::move(path));
    });
    if (inventory == seen) return;
    std::vector<std::string> missing, unexpected;
    std::ranges::set_difference(seen, inventory, std::back_inserter(missing));
    std::ranges::set_difference(inventory, seen, std::back_inserter(unexpected));
    throw PLOVENBackupError::invalidManifest("The payload inventory differs from the manifest. Missing: [" + joined(missing) +
                                             "]. Unexpected: [" + joined(unexpected) + "].");
}

Json PLOVENBackupService::readManifest(const fs::path& payloadRoot) { return readJSONFile(payloadRoot / "manifest.json"); }

Json PLOVENBackupService::readJSONFile(const fs::path& file) {
    const auto size = fs::file_size(file);
    if (size > maximumManifestBytes) {
        throw PLOVENBackupError::invalidManifest(file.filename().string() + " is larger than " +
                                                 std::to_string(maximumManifestBytes) + " bytes.");
    }
    std::ifstream input(file, std::ios::binary);
    if (!input) throw fs::filesystem_error("PLOVEN could not read the backup file", file, std::make_error_code(std::errc::io_error));
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    return parseJSON(text);
}

}  // namespace ploven
