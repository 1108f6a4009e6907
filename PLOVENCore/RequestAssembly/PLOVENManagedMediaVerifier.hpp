#pragma once

#include "PLOVENCore/RequestAssembly/PLOVENBoundedFileHashSession.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENManagedMediaVerificationError.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace ploven::PLOVENManagedMediaVerifier {

// The read buffer announced to `beforeAllocation`: the hash session's chunk.
constexpr std::uint64_t readBufferBytes = PLOVENBoundedFileHashSession::bufferByteCount;
// The thread is yielded, and both callbacks consulted again, every time this much more was read.
constexpr std::uint64_t yieldIntervalBytes = 16777216;

// Called with the read buffer's size before it is allocated and at every yield; throwing ends the
// verification with that error (the service accounts the buffer within its memory limits). With
// `HandedOn::sealedCopy` each figure adds the part of the copy still to be written.
using BeforeAllocation = std::function<void(std::uint64_t bytes)>;
// Called with the bytes hashed so far before the first read, after every read and at every yield;
// throwing ends the verification with that error.
using CheckBetweenChunks = std::function<void(std::uint64_t bytesRead)>;

// What the caller reads afterwards. The open file can still be rewritten in place through its path; a
// reader that must get the proved bytes takes the copy, which costs memory of the file's size.
enum class HandedOn {
    openFile,
    // An anonymous sealed in-memory file holding exactly the bytes that were hashed.
    sealedCopy,
};

// The proved file: its identity as it stood after the last byte was read, and the open file itself or its
// sealed copy, positioned at its start.
struct VerifiedFile {
    PLOVENBoundedFileHashSession::Identity identity;
    FileDescriptor file;
};

// Proves that the managed copy named by `reference` is the file the application recorded: the
// same size and SHA-256, streamed in bounded chunks. The file is opened beneath
// `attachmentFolder` without following any symbolic link, so the reference's path can never lead
// outside the folder.
//
// Throws `PLOVENManagedMediaVerificationError` (`invalidReference` before any file access,
// `digestMismatch`), the hash session's `PLOVENBoundedFileHashError` unchanged, whatever the
// callbacks throw, and `std::system_error` with `std::errc::operation_canceled` when `stop` is
// requested (checked before the file is opened and after every read), or with the system's error when
// the copy cannot be made. Keeps no shared state.
VerifiedFile verify(const std::filesystem::path& attachmentFolder, const RuntimeMediaReference& reference,
                    const BeforeAllocation& beforeAllocation, const CheckBetweenChunks& checkBetweenChunks,
                    HandedOn handedOn = HandedOn::openFile, std::stop_token stop = {});

}  // namespace ploven::PLOVENManagedMediaVerifier
