#include "PLOVENFaldimere/Workspace/ManagedModelFolderRestore.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using Outcome = ManagedModelFolderRestore::Outcome;

// The installation record is small; anything larger is not one.
constexpr std::int64_t largestRecordBytes = 1'048'576;
constexpr std::size_t copyPieceBytes = std::size_t{1} << 20;

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

struct Expected {
    std::int64_t sizeBytes;
    std::optional<std::string> sha256;  // none for the installation record
};

// The source's files by relative path, or none when an entry is a link, a special file or a file
// the catalogue does not list.
std::optional<std::vector<std::string>> listSource(const fs::path& source, const std::map<std::string, Expected>& expected) {
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    std::vector<std::string> files;
    for (auto entry = fs::recursive_directory_iterator(source); entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::file_status kind = entry->symlink_status();
        const std::string relative = entry->path().lexically_relative(source).generic_string();
        if (fs::is_directory(kind)) continue;
        if (!fs::is_regular_file(kind) || !expected.contains(relative)) return std::nullopt;
        files.push_back(relative);
    }
    return files;
}

// Copies one file without following links and answers whether its size and digest are the approved ones.
bool copyVerified(const fs::path& from, const fs::path& to, const Expected& expected) {
    FileDescriptor input(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (input.get() < 0) throwErrno("cannot read " + from.filename().string());
    struct stat status {};
    if (::fstat(input.get(), &status) != 0) throwErrno("cannot read " + from.filename().string());
    if (!S_ISREG(status.st_mode) || status.st_size != expected.sizeBytes) return false;

    createDirectories(to.parent_path());
    FileDescriptor output(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode));
    if (output.get() < 0) throwErrno("cannot write " + to.filename().string());
    SHA256 hash;
    std::vector<std::uint8_t> buffer(copyPieceBytes);
    std::int64_t copied = 0;
    while (true) {
        const ssize_t count = ::read(input.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throwErrno("cannot read " + from.filename().string());
        if (count == 0) break;
        copied += count;
        // A file that grows while it is copied is not the approved one.
        if (copied > expected.sizeBytes) return false;
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(count)));
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = ::write(output.get(), buffer.data() + written, static_cast<std::size_t>(count - written));
            if (step < 0 && errno == EINTR) continue;
            if (step < 0) throwErrno("cannot write " + to.filename().string());
            written += step;
        }
    }
    if (::fsync(output.get()) != 0) throwErrno("cannot write " + to.filename().string());
    if (copied != expected.sizeBytes) return false;
    return !expected.sha256 || hash.finalizeHex() == *expected.sha256;
}

bool recordMatches(const fs::path& folder, const CuratedModel& model) {
    try {
        const auto record = ManagedModelInstallationRecord::fromJSON(
            parseJSON(catalogueFiles::readWholeFile(folder / ManagedModelInstallationRecord::fileName)));
        return record.schemaVersion == 1 && record.modelID == model.id && record.repository == model.repository &&
               record.revision == model.revision;
    } catch (const std::exception&) {
        return false;
    }
}

bool isOccupied(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

Outcome ManagedModelFolderRestore::restore(const CuratedModel& model, const fs::path& source, const fs::path& root) {
    createDirectories(root);
    const fs::path destination = root / model.id;
    if (isOccupied(destination)) return Outcome::destinationExists;
    if (!model.revision) return Outcome::mismatch;

    std::map<std::string, Expected> expected;
    for (const CuratedModelFile& file : model.files) expected[file.path] = {file.sizeBytes, file.sha256};
    const std::string recordName(ManagedModelInstallationRecord::fileName);
    const bool recordListed = expected.contains(recordName);
    if (!recordListed) expected[recordName] = {0, std::nullopt};

    const auto files = listSource(source, expected);
    if (!files || files->size() != expected.size()) return Outcome::mismatch;

    const fs::path staging = root / (".restore-" + model.id + "-" + UUID::random().uuidString());
    // As private as a downloaded installation, whatever the umask.
    createDirectories(staging);
    try {
        for (const std::string& relative : *files) {
            Expected wanted = expected.at(relative);
            if (relative == recordName && !recordListed) {
                // The record's own size is whatever the backup holds, within bounds.
                struct stat status {};
                if (::lstat((source / relative).c_str(), &status) != 0 || status.st_size < 1 ||
                    status.st_size > largestRecordBytes) {
                    fs::remove_all(staging);
                    return Outcome::mismatch;
                }
                wanted.sizeBytes = status.st_size;
            }
            if (!copyVerified(source / relative, staging / relative, wanted)) {
                fs::remove_all(staging);
                return Outcome::mismatch;
            }
        }
        if (!recordMatches(staging, model)) {
            fs::remove_all(staging);
            return Outcome::mismatch;
        }
        try {
            catalogueFiles::moveWithoutReplacing(staging, destination);
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::file_exists && error.code() != std::errc::directory_not_empty) throw;
            fs::remove_all(staging);
            return Outcome::destinationExists;
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    return Outcome::verified;
}

}  // namespace ploven
