#pragma once

#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENBoundedFileHashError.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ploven {

// SHA-256 of one file, read in 1 MiB chunks that are dropped from the page cache as soon as they
// are hashed, and proof that the file hashed is the file opened: its identity from the open
// descriptor and from the path must be unchanged at the end. The caller drives the reading one
// chunk at a time, so it can cancel or check memory between chunks.
//
// Order of calls: construct, `readNextChunk()` until it returns false, `finalize()` once. Every
// failure throws `PLOVENBoundedFileHashError`; no partial digest is ever returned. One caller at a
// time; sessions share nothing.
class PLOVENBoundedFileHashSession {
public:
    static constexpr std::size_t bufferByteCount = 1048576;

    // What makes a file the same file: device, inode, type and permissions, size and times.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint16_t mode = 0;
        std::uint64_t sizeBytes = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;

        // A negative size throws `fileChanged`.
        static Identity of(const struct stat& status);

        Json toJSON(JSONForm form = JSONForm::plain) const;
        static Identity fromJSON(const Json& json, const JSONDecodingContext& context = {});

        void hash(Hasher& hasher) const;
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    // Opens the file at `url`; a symbolic link as its last component fails with `openFailed`.
    explicit PLOVENBoundedFileHashSession(const std::filesystem::path& url,
                                          std::optional<std::uint64_t> expectedByteCount = std::nullopt);
    // Opens `relativePath` beneath `directory`: no symbolic link is followed at any component and
    // the path cannot leave the directory, at open and at the identity check of `finalize()`.
    PLOVENBoundedFileHashSession(const std::filesystem::path& directory, const std::filesystem::path& relativePath,
                                 std::optional<std::uint64_t> expectedByteCount = std::nullopt);
    ~PLOVENBoundedFileHashSession();

    PLOVENBoundedFileHashSession(const PLOVENBoundedFileHashSession&) = delete;
    PLOVENBoundedFileHashSession& operator=(const PLOVENBoundedFileHashSession&) = delete;

    // Hashes the next chunk of 1 to `bufferByteCount` bytes; false at end of file.
    bool readNextChunk();
    // The bytes the last `readNextChunk()` hashed (none once it found the end); valid until the next call.
    std::span<const std::uint8_t> lastChunk() const { return {buffer_.get(), lastChunkSize_}; }
    // 64 lower-case hexadecimal digits; a second call returns the same digest.
    std::string finalize();

    // The open file that was hashed, after `finalize()` succeeded: handed on so that its reader gets
    // the bytes that were proved, not whatever the path names later. Empty before, or once taken.
    FileDescriptor takeVerifiedFile();

    const Identity& identityBefore() const { return identityBefore_; }
    const std::optional<Identity>& identityAfter() const { return identityAfter_; }
    std::uint64_t bytesRead() const { return bytesRead_; }

private:
    // Checks the opened file and turns caching off; on failure the descriptors close with the
    // members and the constructor throws.
    void adoptOpenedFile(std::optional<std::uint64_t> expectedByteCount);
    // The status of the path as it now stands, without following a final symbolic link.
    int statusAtPath(struct stat& status) const;

    Identity identityBefore_;
    std::optional<Identity> identityAfter_;
    std::uint64_t bytesRead_ = 0;
    std::size_t lastChunkSize_ = 0;
    // The file's path, or its path relative to `directory_` when that is open.
    std::filesystem::path url_;
    FileDescriptor directory_;
    FileDescriptor descriptor_;
    FileDescriptor verifiedFile_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    SHA256 hash_;
    bool eof_ = false;
    std::optional<std::string> finalDigest_;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENBoundedFileHashSession::Identity>
    : ploven::RecordHash<ploven::PLOVENBoundedFileHashSession::Identity> {};
