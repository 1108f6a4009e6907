/*
 * Fills an anonymous file in memory, then fixes its content and hands the descriptor to the
 * caller. Appending has to come before sealing, and failures are thrown as std::system_error.
 */
#include "PLOVENCore/Foundation/SealedMemoryFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <system_error>

namespace ploven {

namespace {

// Reads errno, so it must directly follow the failed call; checks without one set errno
// themselves.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

SealedMemoryFile::SealedMemoryFile(const char* name) : file_(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING)) {
    if (file_.get() < 0) fail("memfd_create");
}

void SealedMemoryFile::append(std::span<const std::uint8_t> bytes) {
    if (file_.get() < 0) {
        errno = EBADF;
        fail("append to sealed memory file");
    }
    while (!bytes.empty()) {
        const ssize_t count = ::write(file_.get(), bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            fail("write memory file");
        }
        // A write may take only part of the bytes; the loop goes on with the remainder.
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
}

FileDescriptor SealedMemoryFile::seal() {
    if (file_.get() < 0) {
        errno = EBADF;
        fail("seal memory file");
    }
    // The first three seals fix size and content, and the last forbids changing the seals.
    if (::fcntl(file_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        fail("seal memory file");
    }
    // Appending left the offset at the end, where a reader would get nothing.
    if (::lseek(file_.get(), 0, SEEK_SET) != 0) fail("rewind memory file");
    return std::move(file_);
}

}  // namespace ploven
