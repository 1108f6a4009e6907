/*
 * Stores whole files beneath a root folder and reads them back against their recorded size and
 * hash. Both directions take the mutex, turn the relative path into components by text alone, then
 * walk the folders one descriptor at a time to the parent of the file. Writing fills a temporary
 * file there and renames it over the target; reading opens the target and compares what it got
 * with the record. The textual check stops paths that climb out with "..", and the descriptor walk
 * stops links, so neither replaces the other.
 */
#include "PLOVENCore/SessionData/AtomicFileStore.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ploven {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Examines the entry itself, not what it points to. A failed fstatat counts as "no link", which
// leaves the caller with its original error.
bool isSymbolicLink(int folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Opens the folder that holds the last component, beneath the root and without following links;
// with `create`, missing folders (the root included) are made.
FileDescriptor openParent(const std::filesystem::path& root, const std::vector<std::string>& components, bool create) {
    if (create) createDirectories(root);
    FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throwErrno(errno, "open " + root.string());
    // The last component is the file name and is left to the caller: for a/b/c.txt the loop enters
    // a, then b. With a single component the root's own descriptor is returned.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string& name = components[i];
        // EEXIST is accepted because the folder may be there already; if the entry is a link or a
        // plain file, the open below refuses it.
        if (create && ::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            throwErrno(errno, "mkdir " + name);
        }
        FileDescriptor next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            // Saved before the link check, whose fstatat may overwrite errno.
            const int error = errno;
            if (isSymbolicLink(folder.get(), name)) {
                throw AtomicFileStoreError(AtomicFileStoreError::Code::invalidRelativePath);
            }
            throwErrno(error, "open " + name);
        }
        folder = std::move(next);
    }
    return folder;
}

void writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t written = 0;
    while (written < data.size()) {
        // The system may take fewer bytes than offered: if 4 of 10 are accepted, the next call
        // offers 6 from offset 4. An interrupted call is repeated from the same offset.
        const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "write");
        }
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

AtomicFileStoreError::AtomicFileStoreError(Code code) : std::runtime_error(std::string(enumText(code))), code_(code) {}

AtomicFileStore::AtomicFileStore(const std::filesystem::path& rootURL) {
    rootURL_ = rootURL.lexically_normal();
    // Normalising keeps a trailing slash, so "/data/store/" has no file name and is cut to
    // "/data/store". The root "/" is its own parent and stays as it is.
    if (rootURL_.has_parent_path() && !rootURL_.has_filename()) rootURL_ = rootURL_.parent_path();
}

std::vector<std::string> AtomicFileStore::resolve(const std::string& relativePath) const {
    const auto refuse = [] { return AtomicFileStoreError(AtomicFileStoreError::Code::invalidRelativePath); };
    if (relativePath.empty() || relativePath.front() == '/') throw refuse();
    // Folding ".." comes before the comparison: under /data/store, "a/../b.txt" becomes
    // /data/store/b.txt and is accepted, while "../x" becomes /data/x and is refused.
    std::string resolved = (rootURL_ / relativePath).lexically_normal().string();
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    std::string rootText = rootURL_.string();
    // The slash belongs to the compared prefix; without it /data/store2/x would count as lying
    // beneath /data/store.
    if (rootText.empty() || rootText.back() != '/') rootText += '/';
    // The size test also refuses a path that folds back to the root itself, such as "a/..". At
    // least one component therefore remains, which the callers rely on when they take back().
    if (resolved.size() <= rootText.size() || resolved.compare(0, rootText.size(), rootText) != 0) throw refuse();
    std::vector<std::string> components;
    for (const auto& component : std::filesystem::path(resolved.substr(rootText.size()))) {
        components.push_back(component.string());
    }
    return components;
}

StoredFileRecord AtomicFileStore::write(std::span<const std::uint8_t> data, const std::string& relativePath) {
    const std::lock_guard lock(mutex_);
    const std::vector<std::string> components = resolve(relativePath);
    const FileDescriptor folder = openParent(rootURL_, components, true);
    const std::string& name = components.back();
    // Placed in the target's own folder, since a rename cannot cross file systems. The random part
    // keeps names apart, and O_EXCL below makes creation fail rather than reuse an existing entry.
    const std::string temporary = "." + name + "." + UUID::random().uuidString() + ".tmp";

    const FileDescriptor file(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) throwErrno(errno, "create " + temporary);
    try {
        writeAll(file.get(), data);
        // Flushed before the rename so that a crash cannot leave the target empty.
        if (::fsync(file.get()) != 0) throwErrno(errno, "fsync " + temporary);
        // A rename replaces an existing target in one step, a link at the target included (not followed).
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
            throwErrno(errno, "rename " + relativePath);
        }
    } catch (...) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        // The temporary file has been unlinked by now, and the caller sees the original error.
        throw;
    }
    ::fsync(folder.get());
    // The path is recorded as the caller spelt it, not in its folded form; a later read resolves
    // it again.
    return StoredFileRecord{
        .relativePath = relativePath,
        .byteCount = static_cast<std::int64_t>(data.size()),
        .sha256 = SHA256::hex(data),
    };
}

Bytes AtomicFileStore::read(const StoredFileRecord& record) {
    const std::lock_guard lock(mutex_);
    const std::vector<std::string> components = resolve(record.relativePath);
    const FileDescriptor folder = openParent(rootURL_, components, false);
    const std::string& name = components.back();
    const FileDescriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        // With O_NOFOLLOW a link in the last position fails with ELOOP, which is reported as a
        // refused path, as for links among the folders.
        if (error == ELOOP) throw AtomicFileStoreError(AtomicFileStoreError::Code::invalidRelativePath);
        throwErrno(error, "open " + record.relativePath);
    }
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read " + record.relativePath);
        }
        if (count == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    // The size is compared first, so the hash is computed only when the lengths agree.
    if (static_cast<std::int64_t>(bytes.size()) != record.byteCount || SHA256::hex(bytes) != record.sha256) {
        throw AtomicFileStoreError(AtomicFileStoreError::Code::integrityMismatch);
    }
    return bytes;
}

}  // namespace ploven
