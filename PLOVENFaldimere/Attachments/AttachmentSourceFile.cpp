/*
 * Holds a picked file open through one descriptor, so that its size, digest, bytes in memory,
 * media probe and managed copy all come from the same file even if the path later names another.
 * Opening admits regular files only and notes the size. The reads here are positioned and leave
 * the descriptor's own offset alone, so they do not depend on the order of calls. Copying needs
 * the digest of an earlier read and compares it with the bytes it writes. Failures are thrown:
 * OpenError from opening, other exceptions from reading and copying.
 */
#include "PLOVENFaldimere/Attachments/AttachmentSourceFile.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "Platform/Media/MediaSource.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace ploven {

namespace {

// The description a picked item that is no regular file (a folder, a pipe, a device) is refused with.
constexpr const char* unsupportedItemDescription =
    "The file couldn’t be opened because the specified URL type isn’t supported.";

// Reads errno when called, so it must directly follow the failed system call.
std::system_error systemError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// Up to `count` bytes at `offset`, fewer only at the end of the file.
std::size_t readAt(int file, std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
    std::size_t done = 0;
    // pread may return less than asked before the end of the file, so the loop goes on until a
    // read gives 0. Asking for 100 bytes at offset 40 of a 70-byte file gets 30, then 0, and
    // returns 30.
    while (done < count) {
        const ssize_t got = ::pread(file, destination + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw systemError("The file could not be read");
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void writeAll(int file, const std::uint8_t* bytes, std::size_t count) {
    // write may accept only part of the bytes, so pointer and count advance by what it took. The
    // file's own offset moves along, and successive calls append.
    while (count > 0) {
        const ssize_t written = ::write(file, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw systemError("The managed copy could not be written");
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Streams every byte of the file through `consume(bytes, count)`.
template <typename Consume>
std::uint64_t forEachChunk(int file, Consume consume) {
    // One buffer serves all chunks, so the pointer given to `consume` is valid only during that
    // call.
    const auto buffer = std::make_unique<std::uint8_t[]>(AttachmentSourceFile::chunkByteCount);
    std::uint64_t offset = 0;
    for (;;) {
        const std::size_t got = readAt(file, offset, buffer.get(), AttachmentSourceFile::chunkByteCount);
        // The end is found by reading, not from the size noted at opening, so bytes appended since
        // are included. An empty file returns 0 without calling `consume`.
        if (got == 0) return offset;
        consume(buffer.get(), got);
        offset += got;
    }
}

}  // namespace

AttachmentSourceFile AttachmentSourceFile::open(const std::filesystem::path& path) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link is refused as no regular file before
    // anything is opened.
    if (::lstat(path.c_str(), &status) != 0) {
        throw OpenError(Refusal::unreadable, systemError("The file could not be opened").what());
    }
    if (!S_ISREG(status.st_mode)) throw OpenError(Refusal::notRegularFile, unsupportedItemDescription);
    // Non-blocking, so that a pipe put in the file's place is refused instead of waiting for a writer.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) throw OpenError(Refusal::unreadable, systemError("The file could not be opened").what());
    // Asked again of the open descriptor, because the path may have come to name something else
    // since lstat; the size kept is that of the file actually held.
    if (::fstat(file.get(), &status) != 0) {
        throw OpenError(Refusal::unreadable, systemError("The file could not be examined").what());
    }
    if (!S_ISREG(status.st_mode)) throw OpenError(Refusal::notRegularFile, unsupportedItemDescription);
    return AttachmentSourceFile(std::move(file), static_cast<std::uint64_t>(status.st_size));
}

Bytes AttachmentSourceFile::readAll(std::uint64_t maximumBytes) const {
    // Precedes the allocation, which is as large as the noted size.
    if (size_ > maximumBytes) throw std::system_error(EFBIG, std::generic_category(), "The file is too large to read");
    Bytes bytes(static_cast<std::size_t>(size_));
    std::size_t got = readAt(file_.get(), 0, bytes.data(), bytes.size());
    // Drops the unfilled tail when the file has become shorter since it was opened.
    bytes.resize(got);
    // A file that grew since it was opened is read to its end, within the bound.
    std::uint8_t probe[65536];
    for (;;) {
        const std::size_t more = readAt(file_.get(), bytes.size(), probe, sizeof probe);
        if (more == 0) return bytes;
        // Tested before the bytes are added, so the result never exceeds the bound; exactly
        // `maximumBytes` passes.
        if (bytes.size() + more > maximumBytes) {
            throw std::system_error(EFBIG, std::generic_category(), "The file is too large to read");
        }
        bytes.insert(bytes.end(), probe, probe + more);
    }
}

AttachmentSourceFile::Digest AttachmentSourceFile::digest() const {
    SHA256 hash;
    const std::uint64_t count = forEachChunk(file_.get(), [&](const std::uint8_t* bytes, std::size_t length) {
        hash.update(std::span<const std::uint8_t>(bytes, length));
    });
    return {hash.finalizeHex(), count};
}

void AttachmentSourceFile::copyVerified(const std::filesystem::path& folder, const AttachmentFileName& name,
                                        const Digest& expected) const {
    // Creating, renaming and removing all go through this descriptor, so they stay in the same
    // folder even if its path changes meanwhile.
    const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) throw systemError("The managed attachment folder could not be opened");
    // The leading dot hides the file, and the random name with O_EXCL keeps it from colliding with
    // an existing one.
    const std::string temporary = ".import-" + UUID::random().uuidString() + ".tmp";
    FileDescriptor copy(::openat(directory.get(), temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode));
    if (copy.get() < 0) throw systemError("The managed copy could not be created");
    try {
        SHA256 hash;
        const std::uint64_t count = forEachChunk(file_.get(), [&](const std::uint8_t* bytes, std::size_t length) {
            hash.update(std::span<const std::uint8_t>(bytes, length));
            writeAll(copy.get(), bytes, length);
        });
        // Compared before the rename, so content that differs from what was examined never appears
        // under the final name.
        if (count != expected.byteCount || hash.finalizeHex() != expected.sha256) {
            throw std::runtime_error("The file changed while it was being imported. Attach it again.");
        }
        // Flushed before the rename; otherwise a power failure could leave the final name on a
        // file whose data never reached the disk.
        if (::fsync(copy.get()) != 0) throw systemError("The managed copy could not be flushed");
        copy.reset();
        // A rename within one folder is atomic and replaces an earlier file of that name.
        if (::renameat(directory.get(), temporary.c_str(), directory.get(), name.text().c_str()) != 0) {
            throw systemError("The managed copy could not be put in place");
        }
    } catch (...) {
        ::unlinkat(directory.get(), temporary.c_str(), 0);
        // The error already carries its own errno value, so the unlink before this cannot alter
        // what the caller sees.
        throw;
    }
    ::fsync(directory.get());
}

// `file_` keeps its descriptor; the extractors use the source within a single call, while this
// file is open.
platform::MediaSource AttachmentSourceFile::mediaSource(const std::string& name) const {
    return platform::MediaSource::descriptor(file_.get(), name);
}

}  // namespace ploven
