#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Random-access bytes of one media file: a path, an already-open descriptor or a byte buffer. Decoders
// read only through it, so the bytes a caller hashed are the bytes that get decoded, and no decoder opens
// a path or a URL of its own. Copies share the same underlying file or buffer; reads never move a
// descriptor's file offset. Reading is thread-safe.
class MediaSource {
public:
    // Opens the file for reading; it must be a regular file.
    static MediaSource file(const std::filesystem::path& path);
    // Duplicates the descriptor (the caller keeps and closes its own); it must be a regular file.
    static MediaSource descriptor(int fd, std::string name = "descriptor");
    // Takes the bytes over.
    static MediaSource bytes(std::vector<std::uint8_t> bytes, std::string name = "buffer");
    // Borrows the bytes: they must outlive every copy of the source (for a memory-mapped file).
    static MediaSource borrowedBytes(std::span<const std::uint8_t> bytes, std::string name = "buffer");

    // A name for error messages: the path, or the name given.
    const std::string& name() const;
    std::uint64_t size() const;
    // Reads up to `count` bytes at `offset`; fewer only at the end. Throws MediaError (unreadable).
    std::size_t read(std::uint64_t offset, void* destination, std::size_t count) const;
    // All bytes; a source larger than `maximumBytes` is refused (tooLarge) before anything is read.
    std::vector<std::uint8_t> readAll(std::uint64_t maximumBytes) const;

    struct Storage;

private:
    explicit MediaSource(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}
    std::shared_ptr<const Storage> storage_;
};

}  // namespace platform
