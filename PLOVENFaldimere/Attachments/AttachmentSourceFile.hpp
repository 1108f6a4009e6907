#pragma once

// One file the user picked, opened exactly once: every later step (type checks, extraction, media
// probing, hashing and the managed copy) reads the same open file, never the path again, so a link
// or a file put in its place after the check cannot be imported instead. Reads are positioned
// (pread), bounded and streamed in pieces.

#include "PLOVENCore/Foundation/ByteBuffer.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentFileName.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {
class MediaSource;
}

namespace ploven {

class AttachmentSourceFile {
public:
    static constexpr std::size_t chunkByteCount = 1048576;

    // Why a file cannot be imported at all.
    enum class Refusal { notRegularFile, unreadable };
    class OpenError : public std::runtime_error {
    public:
        OpenError(Refusal refusal, const std::string& description) : std::runtime_error(description), refusal_(refusal) {}
        Refusal refusal() const { return refusal_; }

    private:
        Refusal refusal_;
    };

    // Opens the file without following a final symbolic link; it must be a regular file, checked on
    // the path before opening (so no device or pipe is ever opened) and again on the open file.
    // Throws OpenError.
    static AttachmentSourceFile open(const std::filesystem::path& path);

    // The size when the file was opened.
    std::uint64_t size() const { return size_; }
    int descriptor() const { return file_.get(); }

    // Every byte, for formats whose parsers need the whole file; a file that is, or has grown, past
    // `maximumBytes` throws std::system_error (EFBIG) without reading past the bound.
    Bytes readAll(std::uint64_t maximumBytes) const;

    struct Digest {
        std::string sha256;  // 64 lower-case hexadecimal digits
        std::uint64_t byteCount = 0;
    };
    // Streams the file in `chunkByteCount` pieces. Throws std::system_error.
    Digest digest() const;

    // Copies the file into `folder` under `name`, atomically (a hidden temporary file renamed over
    // the name), digesting the bytes as they are written: when they are not the bytes `expected`
    // describes, because the file changed since it was examined, nothing is left under the name and
    // std::runtime_error is thrown. The folder must exist; the name cannot leave it. Throws
    // std::system_error for a failed write.
    void copyVerified(const std::filesystem::path& folder, const AttachmentFileName& name, const Digest& expected) const;

    // The open file for the media decoders, read through its own duplicate descriptor.
    platform::MediaSource mediaSource(const std::string& name) const;

private:
    AttachmentSourceFile(FileDescriptor file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

    FileDescriptor file_;
    std::uint64_t size_ = 0;
};

}  // namespace ploven
