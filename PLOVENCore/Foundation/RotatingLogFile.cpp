/*
 * Appends formatted lines to one file and moves it aside before a write would take it past its
 * limit. The descriptor is the state: while it is negative, lines are dropped. spdlog's base class
 * calls sink_it_ with the mutex held, which covers rotation and reopening among threads, while a
 * file lock orders rotation among processes.
 */
#include "PLOVENCore/Foundation/RotatingLogFile.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <string>
#include <utility>

namespace ploven {

RotatingLogFile::RotatingLogFile(std::filesystem::path file, std::uint64_t maximumBytes, int keptFiles)
    : file_(std::move(file)), maximumBytes_(maximumBytes), keptFiles_(keptFiles) {
    // A folder that cannot be made fails the open, which isOpen tells.
    try {
        createDirectories(file_.parent_path());
    } catch (const std::exception&) {
        return;
    }
    open();
}

RotatingLogFile::~RotatingLogFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool RotatingLogFile::isOpen() {
    const std::lock_guard lock(mutex_);
    return descriptor_ >= 0;
}

void RotatingLogFile::open() {
    // O_APPEND puts each write at the current end of the file, so processes sharing it do not
    // overwrite each other's lines.
    descriptor_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::filesystem::path RotatingLogFile::kept(int index) const {
    return std::filesystem::path(file_.string() + "." + std::to_string(index));
}

void RotatingLogFile::rotateToMake(std::uint64_t room) {
    struct stat opened {};
    // A first check without the file lock. With a limit of 100 and 95 bytes present, 5 more still
    // fit and 6 go on to rotate.
    if (::fstat(descriptor_, &opened) != 0 || static_cast<std::uint64_t>(opened.st_size) + room <= maximumBytes_) return;
    ::flock(descriptor_, LOCK_EX);
    // Another process may have rotated the file meanwhile: the name then belongs to a newer file.
    struct stat named {};
    // The descriptor follows its file through a rename but the path does not, so device and inode
    // tell whether both still mean the same file.
    const bool stillNamed =
        ::stat(file_.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
    if (stillNamed && ::fstat(descriptor_, &opened) == 0 &&
        static_cast<std::uint64_t>(opened.st_size) + room > maximumBytes_) {
        // Highest number first, so no file is overwritten before it has moved: with three kept, .2
        // replaces .3, then .1 becomes .2.
        for (int index = keptFiles_ - 1; index >= 1; --index) ::rename(kept(index).c_str(), kept(index + 1).c_str());
        if (keptFiles_ >= 1) {
            ::rename(file_.c_str(), kept(1).c_str());
        } else {
            ::unlink(file_.c_str());
        }
    }
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    // Needed whether or not this process did the renaming: it creates the new file or joins the
    // one another process made.
    open();
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& message) {
    if (descriptor_ < 0) return;
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    // One line never takes more than a whole file.
    std::size_t size = std::min<std::size_t>(line.size(), maximumBytes_);
    rotateToMake(size);
    if (descriptor_ < 0) return;
    const char* data = line.data();
    // A short write goes on from where it stopped; any error but an interruption drops the rest of
    // the line.
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace ploven
