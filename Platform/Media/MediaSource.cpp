/*
 * Serves positioned reads from a regular file or from memory behind one shared Storage. A factory
 * fills the Storage once, after which sources hold it as const; the last copy to go closes the
 * descriptor and frees owned bytes. A non-negative fd sends a read to the file, otherwise it
 * copies from the span. The size is recorded at creation and bounds later reads, even if the file
 * grows.
 */
#include "Platform/Media/MediaSource.hpp"

#include "Platform/Media/MediaError.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// `bytes` views `owned` or the caller's memory and stays empty for a file. A copy of this struct
// would close fd twice, so it is made in place and shared by pointer.
struct MediaSource::Storage {
    std::string name;
    int fd = -1;  // owned; -1 for a buffer
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> bytes;
    std::uint64_t size = 0;

    ~Storage() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

namespace {

MediaError unreadable(const std::string& name, const std::string& what) {
    return MediaError(MediaError::Kind::unreadable, "Cannot read media " + name + ": " + what + ".");
}

std::shared_ptr<MediaSource::Storage> descriptorStorage(int ownedFd, std::string name) {
    auto storage = std::make_shared<MediaSource::Storage>();
    storage->name = std::move(name);
    // Stored before the checks, so that when one of them throws, the destructor closes the
    // descriptor.
    storage->fd = ownedFd;
    struct stat status {};
    if (::fstat(ownedFd, &status) != 0) {
        throw unreadable(storage->name, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw unreadable(storage->name, "not a regular file");
    }
    storage->size = static_cast<std::uint64_t>(status.st_size);
    return storage;
}

}  // namespace

MediaSource MediaSource::file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw unreadable(path.string(), std::strerror(errno));
    }
    return MediaSource(descriptorStorage(fd, path.string()));
}

MediaSource MediaSource::descriptor(int fd, std::string name) {
    // The duplicate can be closed independently of the caller's. It shares the file offset, which
    // pread neither uses nor moves.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        throw unreadable(name, std::strerror(errno));
    }
    return MediaSource(descriptorStorage(copy, std::move(name)));
}

MediaSource MediaSource::bytes(std::vector<std::uint8_t> bytes, std::string name) {
    auto storage = std::make_shared<Storage>();
    storage->name = std::move(name);
    storage->owned = std::move(bytes);
    // Must follow the move above, so that the span views the vector that the Storage keeps.
    storage->bytes = storage->owned;
    storage->size = storage->owned.size();
    return MediaSource(std::move(storage));
}

MediaSource MediaSource::borrowedBytes(std::span<const std::uint8_t> bytes, std::string name) {
    auto storage = std::make_shared<Storage>();
    storage->name = std::move(name);
    storage->bytes = bytes;
    storage->size = bytes.size();
    return MediaSource(std::move(storage));
}

const std::string& MediaSource::name() const { return storage_->name; }

std::uint64_t MediaSource::size() const { return storage_->size; }

std::size_t MediaSource::read(std::uint64_t offset, void* destination, std::size_t count) const {
    // Returning here for an offset at or past the end keeps the subtraction below from wrapping.
    // With size 100, offset 90 and count 20, 10 bytes are wanted.
    if (offset >= storage_->size || count == 0) {
        return 0;
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, storage_->size - offset));
    if (storage_->fd < 0) {
        std::memcpy(destination, storage_->bytes.data() + offset, wanted);
        return wanted;
    }
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(destination);
    // One pread may deliver less than asked, so the rest is requested from where it stopped; a
    // call interrupted by a signal is repeated.
    while (done < wanted) {
        const ssize_t got = ::pread(storage_->fd, out + done, wanted - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw unreadable(storage_->name, std::strerror(errno));
        }
        if (got == 0) {
            break;  // the file shrank since it was opened
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::vector<std::uint8_t> MediaSource::readAll(std::uint64_t maximumBytes) const {
    if (storage_->size > maximumBytes) {
        throw MediaError(MediaError::Kind::tooLarge, "Media " + storage_->name + " has " +
                                                         std::to_string(storage_->size) + " bytes, more than " +
                                                         std::to_string(maximumBytes) + ".");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(storage_->size));
    const std::size_t got = read(0, bytes.data(), bytes.size());
    // A short read would leave zeros at the tail of the buffer, so it is an error here, although
    // read itself allows it.
    if (got != bytes.size()) {
        throw unreadable(storage_->name, "the file ended early");
    }
    return bytes;
}

}  // namespace platform
