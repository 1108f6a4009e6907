/*
 * Opens and reads files of one model folder by bare name. open() checks the name, obtains a
 * descriptor from the given opener or from the folder itself, and then checks the file type on
 * that descriptor; read() goes through open() and so keeps the same rules.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"

#include "PLOVENCore/Foundation/PLOVENBeneathDirectory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ploven {

namespace {

FileDescriptor openBeneathFolder(const std::filesystem::path& directory, std::string_view name) {
    // Only an anchor for the open below, so O_PATH is enough; it closes on return.
    const FileDescriptor folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return FileDescriptor();
    // Non-blocking, so that a FIFO put in a shard's place cannot hold the open.
    return FileDescriptor(PLOVENBeneathDirectory::openBeneath(folder.get(), name, O_RDONLY | O_NONBLOCK));
}

}  // namespace

Qwen4ExpModelFiles::Qwen4ExpModelFiles(std::filesystem::path directory) : Qwen4ExpModelFiles(std::move(directory), {}) {}

Qwen4ExpModelFiles::Qwen4ExpModelFiles(std::filesystem::path directory, Opener opener)
    : directory_(std::move(directory)), opener_(std::move(opener)) {}

bool Qwen4ExpModelFiles::isSingleComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

FileDescriptor Qwen4ExpModelFiles::open(std::string_view name) const {
    if (!isSingleComponent(name)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    FileDescriptor file = opener_ ? opener_(name) : openBeneathFolder(directory_, name);
    if (file.get() < 0) return file;
    // The type is taken from the open descriptor, not the path, so a later swap of the path cannot
    // affect it.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return FileDescriptor();
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    // O_NONBLOCK was needed only for opening; the other flags are kept.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return FileDescriptor();
    return file;
}

std::optional<std::string> Qwen4ExpModelFiles::read(std::string_view name) const {
    const FileDescriptor file = open(name);
    if (file.get() < 0) return std::nullopt;
    std::string contents;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is tried again. An empty
        // file yields an empty string, not nullopt.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return contents;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace ploven
