/*
 * Hashes one file through a single open descriptor and accepts the digest only if the file stayed
 * the same throughout. Both constructors open the file and end in `adoptOpenedFile`, which records
 * the identity that later checks compare against. `readNextChunk` feeds `hash_` and advances
 * `bytesRead_` until it sets `eof_`, which `finalize` requires. `finalize` then compares
 * descriptor and path with the recorded identity and moves the descriptor to `verifiedFile_`, from
 * where `takeVerifiedFile` hands it on.
 */
#include "PLOVENCore/RequestAssembly/PLOVENBoundedFileHashSession.hpp"

#include "PLOVENCore/Foundation/PLOVENBeneathDirectory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ploven {

namespace {

using HashCode = PLOVENBoundedFileHashError::Code;

[[noreturn]] void fail(HashCode code, int errorNumber = 0) { throw PLOVENBoundedFileHashError(code, errorNumber); }

// `O_NONBLOCK` keeps the open from waiting on a FIFO that has no writer; the regular-file check
// then refuses it. `O_CLOEXEC` keeps the descriptor out of programs started by this process.
constexpr int fileOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

}  // namespace

PLOVENBoundedFileHashSession::Identity PLOVENBoundedFileHashSession::Identity::of(const struct stat& status) {
    // Tested before the cast to unsigned, which would turn -1 into an enormous size.
    if (status.st_size < 0) fail(HashCode::fileChanged);
    return {
        .device = static_cast<std::uint64_t>(status.st_dev),
        .inode = static_cast<std::uint64_t>(status.st_ino),
        .mode = static_cast<std::uint16_t>(status.st_mode),
        .sizeBytes = static_cast<std::uint64_t>(status.st_size),
        .modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec),
        .modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec),
        .changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec),
        .changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec),
    };
}

namespace {

// The file mode: written as a plain integer, read as one that fits 16 unsigned bits.
struct FileModeCoder {
    static Json encode(std::uint16_t mode, JSONForm form) { return JSONCoder<std::int64_t>::encode(mode, form); }
    static std::uint16_t decode(const Json& value, const JSONDecodingContext& context) {
        const std::int64_t mode = JSONCoder<std::int64_t>::decode(value, context);
        // Tested before narrowing, where 65536 would become 0 and pass for a different mode.
        if (mode < 0 || mode > 0xFFFF) context.fail("expected an unsigned 16-bit integer");
        return static_cast<std::uint16_t>(mode);
    }
};

using Identity = PLOVENBoundedFileHashSession::Identity;

constexpr auto identityFields =
    jsonFields(jsonField("device", &Identity::device), jsonField("inode", &Identity::inode),
               jsonCodedField<FileModeCoder>("mode", &Identity::mode), jsonField("sizeBytes", &Identity::sizeBytes),
               jsonField("modifiedSeconds", &Identity::modifiedSeconds),
               jsonField("modifiedNanoseconds", &Identity::modifiedNanoseconds),
               jsonField("changedSeconds", &Identity::changedSeconds),
               jsonField("changedNanoseconds", &Identity::changedNanoseconds));

}  // namespace

Json PLOVENBoundedFileHashSession::Identity::toJSON(JSONForm form) const { return identityFields.encode(*this, form); }

PLOVENBoundedFileHashSession::Identity PLOVENBoundedFileHashSession::Identity::fromJSON(
    const Json& json, const JSONDecodingContext& context) {
    return identityFields.decode(json, context);
}

void PLOVENBoundedFileHashSession::Identity::hash(Hasher& hasher) const { identityFields.hash(*this, hasher); }

PLOVENBoundedFileHashSession::PLOVENBoundedFileHashSession(const std::filesystem::path& url,
                                                           std::optional<std::uint64_t> expectedByteCount)
    : url_(url) {
    // The system call would take the path only up to a NUL: another file.
    if (url.native().find('\0') != std::string::npos) fail(HashCode::openFailed, EINVAL);
    // `O_NOFOLLOW` covers only the last component; links in earlier directories are still followed
    // by this constructor.
    descriptor_.reset(::open(url.c_str(), fileOpenFlags | O_NOFOLLOW));
    if (descriptor_.get() < 0) fail(HashCode::openFailed, errno);
    adoptOpenedFile(expectedByteCount);
}

PLOVENBoundedFileHashSession::PLOVENBoundedFileHashSession(const std::filesystem::path& directory,
                                                           const std::filesystem::path& relativePath,
                                                           std::optional<std::uint64_t> expectedByteCount)
    : url_(relativePath), directory_(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    // The directory descriptor stays open until `finalize()` succeeds, so the second lookup starts
    // from the same directory even if that has been renamed meanwhile.
    if (directory_.get() < 0) fail(HashCode::openFailed, errno);
    descriptor_.reset(PLOVENBeneathDirectory::openBeneath(directory_.get(), relativePath.native(), fileOpenFlags));
    if (descriptor_.get() < 0) fail(HashCode::openFailed, errno);
    adoptOpenedFile(expectedByteCount);
}

PLOVENBoundedFileHashSession::~PLOVENBoundedFileHashSession() = default;

void PLOVENBoundedFileHashSession::adoptOpenedFile(std::optional<std::uint64_t> expectedByteCount) {
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0) fail(HashCode::metadataUnavailable, errno);
    if (!S_ISREG(status.st_mode)) fail(HashCode::notRegularFile);
    // Taken from the descriptor, not the path, and before the first byte is read, so it describes
    // the very file whose bytes get hashed.
    identityBefore_ = Identity::of(status);
    if (expectedByteCount && *expectedByteCount != identityBefore_.sizeBytes) fail(HashCode::fileChanged);
    // Sequential advice is the check that the descriptor takes caching advice at all; each chunk
    // is then dropped from the page cache once hashed.
    if (const int error = ::posix_fadvise(descriptor_.get(), 0, 0, POSIX_FADV_SEQUENTIAL); error != 0) {
        // `posix_fadvise` returns its error number and does not set `errno`, hence the returned
        // value is passed on.
        fail(HashCode::uncachedIOUnavailable, error);
    }
    // The buffer is left uninitialised; `lastChunk()` exposes only the part that a read has
    // filled.
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(bufferByteCount);
}

bool PLOVENBoundedFileHashSession::readNextChunk() {
    if (descriptor_.get() < 0) fail(HashCode::sessionClosed);
    if (eof_) return false;
    ssize_t count;
    // A signal may interrupt the read before any byte arrives; that is no failure, so the read is
    // repeated.
    do {
        count = ::read(descriptor_.get(), buffer_.get(), bufferByteCount);
    } while (count < 0 && errno == EINTR);
    // Cleared before the failure and end-of-file exits, so that `lastChunk()` does not present the
    // previous chunk again.
    lastChunkSize_ = 0;
    if (count < 0) fail(HashCode::readFailed, errno);
    if (count == 0) {
        eof_ = true;
        return false;
    }
    const auto chunk = static_cast<std::uint64_t>(count);
    // `bytesRead_` never exceeds the recorded size, so the subtraction cannot wrap. With size 10
    // and 8 bytes read, a chunk of 2 passes and a chunk of 3 fails.
    if (chunk > identityBefore_.sizeBytes - bytesRead_) fail(HashCode::fileChanged);  // the file grew
    if (const int error = ::posix_fadvise(descriptor_.get(), static_cast<off_t>(bytesRead_), static_cast<off_t>(chunk),
                                          POSIX_FADV_DONTNEED);
        error != 0) {
        fail(HashCode::uncachedIOUnavailable, error);
    }
    hash_.update(std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(chunk)));
    bytesRead_ += chunk;
    lastChunkSize_ = static_cast<std::size_t>(chunk);
    return true;
}

// Looks the path up in the way the constructor opened it: beneath the directory if one was given,
// otherwise directly.
int PLOVENBoundedFileHashSession::statusAtPath(struct stat& status) const {
    if (directory_.get() >= 0) return PLOVENBeneathDirectory::lstatBeneath(directory_.get(), url_.native(), status);
    return ::lstat(url_.c_str(), &status);
}

std::string PLOVENBoundedFileHashSession::finalize() {
    // Must come before the descriptor test, because success moves the descriptor away and a second
    // call would otherwise fail as closed.
    if (finalDigest_) return *finalDigest_;
    if (descriptor_.get() < 0) fail(HashCode::sessionClosed);
    // Having read every byte is not enough: a 10-byte file read in one chunk needs a second
    // `readNextChunk()` that returns false.
    if (!eof_) fail(HashCode::incompleteRead);

    struct stat openStatus {};
    struct stat pathStatus {};
    // Both are queried after the last read, so a change made during reading can show up in either
    // one.
    if (::fstat(descriptor_.get(), &openStatus) != 0 || statusAtPath(pathStatus) != 0) {
        fail(HashCode::metadataUnavailable, errno);
    }
    const Identity open = Identity::of(openStatus);
    const Identity atPath = Identity::of(pathStatus);
    // A path that now names a link, another file or a touched file differs in some field.
    if (bytesRead_ != identityBefore_.sizeBytes || open != identityBefore_ || atPath != identityBefore_) {
        fail(HashCode::fileChanged);
    }

    // Results are set only after all checks have passed; a failed call leaves no digest, no second
    // identity and no verified file.
    finalDigest_ = hash_.finalizeHex();
    identityAfter_ = open;
    verifiedFile_ = std::move(descriptor_);
    directory_.reset();
    return *finalDigest_;
}

// Reading left the offset at the end of the file. A failed rewind throws before the move, so the
// session still owns the descriptor.
FileDescriptor PLOVENBoundedFileHashSession::takeVerifiedFile() {
    // Whoever reads it next starts at the first byte.
    if (verifiedFile_.get() >= 0 && ::lseek(verifiedFile_.get(), 0, SEEK_SET) != 0) fail(HashCode::readFailed, errno);
    return std::move(verifiedFile_);
}

}  // namespace ploven
