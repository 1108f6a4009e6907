/*
 * Loops over pread, which takes its own offset and leaves the descriptor's file position alone.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPositionalRead.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ploven {

std::uint64_t qwen4ExpReadFully(int descriptor, void* buffer, std::uint64_t count, std::uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor, bytes + done, static_cast<std::size_t>(count - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the end of the file; only a negative result sets errno.
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    return done;
}

}  // namespace ploven
