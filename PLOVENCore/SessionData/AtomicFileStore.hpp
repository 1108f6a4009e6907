#pragma once

#include "PLOVENCore/Foundation/ByteBuffer.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/SessionData/StoredFileRecord.hpp"

#include <array>
#include <filesystem>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// A refused path or a file that no longer matches its record. Carries no sentence of its own.
class AtomicFileStoreError : public std::runtime_error {
public:
    enum class Code { invalidRelativePath, integrityMismatch };

    explicit AtomicFileStoreError(Code code);
    Code code() const { return code_; }

    friend bool operator==(const AtomicFileStoreError& a, const AtomicFileStoreError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

template <>
struct EnumNames<AtomicFileStoreError::Code> {
    static constexpr std::array<std::string_view, 2> names{"invalidRelativePath", "integrityMismatch"};
};

// Whole-file writes under one root folder, each described by a `StoredFileRecord`, and reads that
// return the bytes only while they still match it. Paths are relative to the root; every folder
// below the root is opened beneath the root's descriptor without following symbolic links, so
// neither ".." nor a link inside the root leads out of it. Thread-safe: one call at a time.
class AtomicFileStore {
public:
    // The root is standardised lexically (no links followed) and need not exist yet.
    explicit AtomicFileStore(const std::filesystem::path& rootURL);

    // Throws AtomicFileStoreError or std::system_error; an existing target keeps its old bytes on failure.
    StoredFileRecord write(std::span<const std::uint8_t> data, const std::string& relativePath);
    // Throws std::system_error for a missing or unreadable file, AtomicFileStoreError on a mismatch.
    Bytes read(const StoredFileRecord& record);

private:
    // The components below the root that `relativePath` leads to (at least one).
    std::vector<std::string> resolve(const std::string& relativePath) const;

    std::filesystem::path rootURL_;
    std::mutex mutex_;
};

}  // namespace ploven
