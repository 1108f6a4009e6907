#include "PLOVENCore/Foundation/KernelTextFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ploven {

namespace {

int openForReading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

KernelTextFile::Reading readFromStart(int descriptor) {
    KernelTextFile::Reading reading;
    reading.text.resize(8192);
    std::size_t length = 0;
    while (length < KernelTextFile::maximumBytes) {
        if (length == reading.text.size()) reading.text.resize(std::min(2 * length, KernelTextFile::maximumBytes));
        const ssize_t count =
            ::pread(descriptor, reading.text.data() + length, reading.text.size() - length, static_cast<off_t>(length));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            reading.errorNumber = errno;
            break;
        }
        const auto requested = reading.text.size() - length;
        length += static_cast<std::size_t>(count);
        // The kernel writes as much of the text as the buffer holds in one read, so a short read is its
        // end; asking again would only cost another call.
        if (static_cast<std::size_t>(count) < requested) break;
    }
    reading.text.resize(length);
    return reading;
}

}  // namespace

KernelTextFile::KernelTextFile(std::filesystem::path path)
    : path_(std::move(path)), descriptor_(openForReading(path_)) {}

KernelTextFile::Reading KernelTextFile::read() const {
    if (descriptor_.get() >= 0) return readFromStart(descriptor_.get());
    const FileDescriptor descriptor(openForReading(path_));
    if (descriptor.get() < 0) return {{}, errno};
    return readFromStart(descriptor.get());
}

}  // namespace ploven
