/*
 * Ties a POSIX descriptor to one owner at a time, which can be moved but not copied.
 */
#pragma once

// An owned file descriptor, closed on destruction; -1 when there is none.

#include <unistd.h>

#include <utility>

namespace ploven {

class FileDescriptor {
public:
    explicit FileDescriptor(int value = -1) : value_(value) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // The source is left at -1, so its destructor closes nothing.
    FileDescriptor(FileDescriptor&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // The descriptor held before passes to `other`, which closes it when destroyed or reset.
        std::swap(value_, other.value_);
        return *this;
    }

    int get() const { return value_; }
    void reset(int value = -1) {
        if (value_ >= 0) ::close(value_);
        value_ = value;
    }

private:
    int value_;
};

}  // namespace ploven
