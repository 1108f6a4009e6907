/*
 * Checks a media file against its recorded size and SHA-256, then hands on the open file or a
 * sealed memory copy. `verify` drives a hash session chunk by chunk and calls back between chunks,
 * so the caller can stop it by throwing.
 */
#include "PLOVENCore/RequestAssembly/PLOVENManagedMediaVerifier.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/SealedMemoryFile.hpp"

#include <limits>
#include <optional>
#include <system_error>
#include <thread>

namespace ploven::PLOVENManagedMediaVerifier {

namespace {

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
}

// Refuses an empty file and a count beyond the signed 64-bit range.
bool hasValidExpectations(const RuntimeMediaReference& reference) {
    return reference.byteCount >= 1 &&
           reference.byteCount <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           SHA256::isLowerHexDigest(reference.sha256);
}

}  // namespace

VerifiedFile verify(const std::filesystem::path& attachmentFolder, const RuntimeMediaReference& reference,
                    const BeforeAllocation& beforeAllocation, const CheckBetweenChunks& checkBetweenChunks,
                    HandedOn handedOn, std::stop_token stop) {
    if (!hasValidExpectations(reference)) {
        throw PLOVENManagedMediaVerificationError(PLOVENManagedMediaVerificationError::Code::invalidReference);
    }
    const auto checkpoint = [&](std::uint64_t bytesRead) {
        throwIfCancelled(stop);
        checkBetweenChunks(bytesRead);
    };

    checkpoint(0);
    // The copy is written as the file is read; the session holds the size to the expected count.
    const bool copying = handedOn == HandedOn::sealedCopy;
    // Without a copy only the read buffer counts. With one, a 10 MiB file of which 4 MiB are read
    // asks for the buffer plus 6 MiB.
    const auto allocationAhead = [&](std::uint64_t bytesRead) {
        return readBufferBytes + (copying ? reference.byteCount - bytesRead : 0);
    };
    beforeAllocation(allocationAhead(0));
    PLOVENBoundedFileHashSession session(attachmentFolder, reference.managedRelativePath, reference.byteCount);
    std::optional<SealedMemoryFile> copy;
    if (copying) copy.emplace("ploven-verified-media");
    checkpoint(session.bytesRead());

    for (;;) {
        // Zero is excluded because its remainder is also 0, and the start was already checked
        // above.
        if (session.bytesRead() > 0 && session.bytesRead() % yieldIntervalBytes == 0) {
            std::this_thread::yield();
            checkpoint(session.bytesRead());
            beforeAllocation(allocationAhead(session.bytesRead()));
        }
        // The last call returns false and leaves an empty chunk, so the append that follows adds
        // nothing.
        const bool more = session.readNextChunk();
        if (copy) copy->append(session.lastChunk());
        checkpoint(session.bytesRead());
        if (!more) break;
    }

    // Compared before anything is handed on; a mismatch throws, and the copy goes with the stack.
    if (session.finalize() != reference.sha256) {
        throw PLOVENManagedMediaVerificationError(PLOVENManagedMediaVerificationError::Code::digestMismatch);
    }
    if (!session.identityAfter()) throw PLOVENBoundedFileHashError(PLOVENBoundedFileHashError::Code::incompleteRead);
    // The copy holds the same chunks that were hashed, so later changes to the file do not reach
    // it.
    return {*session.identityAfter(), copy ? copy->seal() : session.takeVerifiedFile()};
}

}  // namespace ploven::PLOVENManagedMediaVerifier
