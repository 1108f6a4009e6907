#pragma once

// A whole file mapped into memory under a read lease. A mapped page that the file no longer has (the file was cut
// short) ends the process with SIGBUS at the next read, so the mapping is only made where the kernel can be made to
// warn first: whoever opens the file for writing or truncates it, this process included, waits until the lease is
// let go, and before letting it go a watcher thread moves the mapped bytes into private memory at the same
// addresses. Readers never notice; they keep the bytes the file had when it was mapped.
//
// The mapping is ready as soon as its page tables are made, with no fresh memory to clear and no copy. Left so,
// it reads through small pages; so by default the watcher then moves it into private memory on huge pages in the
// background, piece by piece, each piece swapped in whole, and lets the lease go when done.
//
// Thread safety: map() and the destructor may run on any thread; the bytes may be read from any thread.

#include <cstdint>
#include <memory>

namespace tensor {

class MappedFile {
public:
    enum class Residence {
        movedToMemory,    // moved into private memory in the background
        mappedUntilChanged // moved only when the file is about to change
    };

    // Maps the file open at `fd` (read-only) and faults its pages in; the descriptor stays the caller's. Null when
    // the mapping cannot be made safe: the file system or the user cannot take a lease, the file is open for
    // writing somewhere, or it is too large to copy out before the kernel would break the lease by force; or
    // when the file is empty.
    static std::shared_ptr<MappedFile> map(int fd, Residence residence = Residence::movedToMemory);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Private and writable: a write changes this process's copy, never the file.
    std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    // True once every byte is in private memory and the file is free to change.
    bool isDetached() const;

private:
    friend class LeaseWatcher;
    MappedFile() = default;
    // Moves up to `bytes` more of the mapping into private memory, releasing the lease once all of it is;
    // false when memory for it cannot be had. Called by the watcher, under its lock.
    bool moveToMemory(std::uint64_t bytes);
    // All that is left, now, because the file is about to change.
    void detach();

    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t moved_ = 0; // the first bytes, in private memory already
    int fd_ = -1;             // holds the lease until detached
    bool detached_ = false;
    bool staysMapped_ = false; // no background move (asked so, or memory for it was refused)
};

// Blocks until no mapping of the process is still moving into memory: for measurements of the steady state.
void waitUntilMappedFilesMoved();

} // namespace tensor
