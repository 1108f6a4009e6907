#include "Libraries/Tensor/MappedFile.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tensor {
namespace {

// Mappings start on huge-page boundaries, so that the private copy a detach makes can lie on huge pages (a stream
// over small pages misses the TLB every 4 KiB) and so can the file's own large page-cache folios.
constexpr std::size_t hugePage = std::size_t{2} << 20;
// What the watcher moves into memory at a time in the background, between looks at the leases.
constexpr std::uint64_t backgroundPieceBytes = std::uint64_t{64} << 20;

std::atomic<int> wakeDescriptor{-1};
struct sigaction previousAction {};

// Lease breaks arrive as SIGIO, meant for the watcher thread. The handler only wakes it; a SIGIO of someone else's
// goes on to the handler that was there before.
void onLeaseBreak(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const int wake = wakeDescriptor.load(std::memory_order_relaxed);
    if (wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake, &one, sizeof one);
    }
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
    } else if ((previousAction.sa_flags & SA_SIGINFO) == 0 && previousAction.sa_handler != SIG_DFL &&
               previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
    }
    errno = savedErrno;
}

// Address space of `bytes` starting on a huge-page boundary, inaccessible until mapped over; null on failure.
std::uint8_t* reserveAligned(std::size_t bytes) {
    const std::size_t padded = bytes + hugePage;
    void* raw = ::mmap(nullptr, padded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (aligned > start) {
        ::munmap(raw, aligned - start);
    }
    const std::uintptr_t end = aligned + (bytes + 4095) / 4096 * 4096;
    if (start + padded > end) {
        ::munmap(reinterpret_cast<void*>(end), start + padded - end);
    }
    return reinterpret_cast<std::uint8_t*>(aligned);
}

// The most a mapping may hold: what the watcher surely copies within the time the kernel gives a lease holder
// before it breaks the lease by force (/proc/sys/fs/lease-break-time, 45 s unless set otherwise), at a rate well
// under what one thread copies into fresh memory. A larger file is read instead.
std::uint64_t largestMappedFile() {
    static const std::uint64_t bytes = [] {
        std::uint64_t seconds = 45;
        if (FILE* setting = std::fopen("/proc/sys/fs/lease-break-time", "r")) {
            unsigned long long value = 0;
            if (std::fscanf(setting, "%llu", &value) == 1) {
                seconds = value;
            }
            std::fclose(setting);
        }
        constexpr std::uint64_t bytesPerSecond = std::uint64_t{256} << 20;
        return seconds * bytesPerSecond;
    }();
    return bytes;
}

// Lets the lease go before closing: a child forked meanwhile shares the descriptor, and with it the lease.
void release(int fd) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
}

} // namespace

// The one thread that answers lease breaks, for every mapping of the process. It lives as long as the process.
class LeaseWatcher {
public:
    static LeaseWatcher* shared() {
        static LeaseWatcher* watcher = [] {
            auto* made = new LeaseWatcher();
            return made->thread_ ? made : nullptr;
        }();
        return watcher;
    }

    std::mutex mutex;

    // Takes the lease for `file` and keeps watching it. Under `mutex`, so that a break arriving at once is not
    // missed: the watcher looks at every file only once it holds the lock.
    bool lease(MappedFile& file) {
        if (::fcntl(file.fd_, F_SETSIG, SIGIO) != 0 || ::fcntl(file.fd_, F_SETLEASE, F_RDLCK) != 0) {
            return false;
        }
        // Only the watcher is interrupted by the signal; a break before this goes to any thread, which is harmless.
        const f_owner_ex owner{F_OWNER_TID, threadId_.load()};
        ::fcntl(file.fd_, F_SETOWN_EX, &owner);
        files_.push_back(&file);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_, &one, sizeof one); // to start moving it
        return true;
    }
    void forget(MappedFile& file) {
        std::erase(files_, &file);
        settled_.notify_all();
    }

    void waitUntilMoved() {
        std::unique_lock lock(mutex);
        settled_.wait(lock, [&] { return std::none_of(files_.begin(), files_.end(), isMoving); });
    }

private:
    LeaseWatcher() {
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) {
            return;
        }
        wakeDescriptor.store(wake_);
        struct sigaction action {};
        action.sa_sigaction = onLeaseBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGIO, &action, &previousAction);
        thread_ = std::make_unique<std::thread>([this] { run(); });
        // Never joined: a mapping may go as late as static destruction, and until then its lease must be answered.
        // The thread touches only this never-destroyed watcher and the mappings it holds under its lock.
        thread_->detach();
        while (threadId_.load() == 0) {
            std::this_thread::yield();
        }
    }

    void run() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGIO);
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        const auto id = static_cast<pid_t>(::syscall(SYS_gettid));
        // The background moves yield to the threads that compute.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), 10);
        threadId_.store(id);
        bool moving = false;
        for (;;) {
            // The periodic look is a safety net for a wake lost to a full counter or a blocked signal.
            pollfd wake{wake_, POLLIN, 0};
            if (::poll(&wake, 1, moving ? 0 : 1000) > 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t ignored = ::read(wake_, &count, sizeof count);
            }
            std::lock_guard lock(mutex);
            for (MappedFile* file : files_) {
                // A break in progress shows as the lease it is being lowered to.
                if (::fcntl(file->fd_, F_GETLEASE) == F_UNLCK) {
                    file->detach();
                }
            }
            const auto waiting = std::find_if(files_.begin(), files_.end(), isMoving);
            moving = waiting != files_.end();
            if (moving && !(*waiting)->moveToMemory(backgroundPieceBytes)) {
                (*waiting)->staysMapped_ = true;
            }
            std::erase_if(files_, [](const MappedFile* file) { return file->detached_; });
            if (!moving || std::none_of(files_.begin(), files_.end(), isMoving)) {
                settled_.notify_all();
            }
        }
    }

    static bool isMoving(const MappedFile* file) { return !file->detached_ && !file->staysMapped_; }

    int wake_ = -1;
    std::condition_variable settled_;
    std::unique_ptr<std::thread> thread_;
    std::atomic<pid_t> threadId_{0};
    std::vector<MappedFile*> files_;
};

std::shared_ptr<MappedFile> MappedFile::map(int fd, Residence residence) {
    LeaseWatcher* watcher = LeaseWatcher::shared();
    if (watcher == nullptr) {
        return nullptr;
    }
    std::shared_ptr<MappedFile> file(new MappedFile());
    file->staysMapped_ = residence == Residence::mappedUntilChanged;
    file->fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file->fd_ < 0) {
        return nullptr;
    }
    {
        std::lock_guard lock(watcher->mutex);
        if (!watcher->lease(*file)) {
            return nullptr;
        }
        // Under the lease the file can no longer shrink unseen: its size now is the size the mapping may use.
        struct stat status {};
        if (::fstat(file->fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
            static_cast<std::uint64_t>(status.st_size) > largestMappedFile()) {
            watcher->forget(*file);
            return nullptr;
        }
        file->size_ = static_cast<std::uint64_t>(status.st_size);
        std::uint8_t* at = reserveAligned(file->size_);
        if (at == nullptr || ::mmap(at, file->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, file->fd_, 0) ==
                                 MAP_FAILED) {
            if (at != nullptr) {
                ::munmap(at, file->size_);
            }
            watcher->forget(*file);
            return nullptr;
        }
        file->data_ = at;
    }
    // Page tables now, over the page cache, rather than a fault on every first read; a kernel without the advice
    // faults them on use.
    ::madvise(file->data_, file->size_, MADV_HUGEPAGE);
    if (::madvise(file->data_, file->size_, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
        return nullptr;
    }
    return file;
}

MappedFile::~MappedFile() {
    if (LeaseWatcher* watcher = LeaseWatcher::shared()) {
        std::lock_guard lock(watcher->mutex);
        watcher->forget(*this);
    }
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
    if (fd_ >= 0) {
        release(fd_);
    }
}

bool MappedFile::isDetached() const {
    LeaseWatcher* watcher = LeaseWatcher::shared();
    std::lock_guard lock(watcher->mutex);
    return detached_;
}

bool MappedFile::moveToMemory(std::uint64_t bytes) {
    const std::size_t length = static_cast<std::size_t>(std::min(bytes, size_ - moved_));
    std::uint8_t* at = data_ + moved_;
    std::uint8_t* copy = reserveAligned(length);
    if (copy == nullptr) {
        return false;
    }
    if (::mmap(copy, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        ::munmap(copy, length);
        return false;
    }
    ::madvise(copy, length, MADV_HUGEPAGE);
    std::memcpy(copy, at, length);
    // Swaps the copy's pages in over the mapping in one step: a reader sees the file's page or its copy.
    if (::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED) {
        ::munmap(copy, length);
        return false;
    }
    moved_ += length;
    if (moved_ == size_) {
        release(fd_);
        fd_ = -1;
        detached_ = true;
    }
    return true;
}

void MappedFile::detach() {
    if (!moveToMemory(size_)) {
        // No memory for a copy: zeros at least read as zeros, where the file's missing pages would end the process.
        ::mmap(data_ + moved_, size_ - moved_, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        release(fd_);
        fd_ = -1;
        detached_ = true;
    }
}

void waitUntilMappedFilesMoved() {
    if (LeaseWatcher* watcher = LeaseWatcher::shared()) {
        watcher->waitUntilMoved();
    }
}

} // namespace tensor
