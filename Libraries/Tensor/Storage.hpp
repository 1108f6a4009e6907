#pragma once

// The bytes behind one or more arrays. Storage owns an allocator buffer, or borrows memory kept alive by an
// owner (a file mapping), and may be lazy: its bytes are produced by a fill function on first access.

#include "Libraries/Tensor/Allocator.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace tensor {

class Storage {
public:
    using Fill = std::function<void(void* destination)>;

    static std::shared_ptr<Storage> allocate(std::size_t bytes, Allocator& allocator = Allocator::shared());
    // The buffer is allocated and filled the first time data() is asked for.
    static std::shared_ptr<Storage> lazy(std::size_t bytes, Fill fill, Allocator& allocator = Allocator::shared());
    // Memory the storage does not own, kept alive by `owner` as long as the storage lives; never accounted. Like
    // a lazy storage it counts as materialised from the first data() on.
    static std::shared_ptr<Storage> borrowed(void* data, std::size_t bytes, std::shared_ptr<const void> owner);

    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    std::size_t bytes() const { return bytes_; }
    bool isMaterialized() const;
    // Materialises a lazy storage; a fill that throws leaves it lazy and the error reaches the caller.
    void* data();

private:
    Storage(std::size_t bytes, Fill fill, Allocator& allocator);

    Allocator& allocator_;
    std::size_t bytes_;
    Buffer buffer_;
    mutable std::mutex mutex_;
    Fill fill_;
    std::shared_ptr<const void> owner_; // set for borrowed memory
    void* borrowed_ = nullptr;
    // Set once, after buffer_ is filled; kernels read data() from many threads, so the filled case takes no lock.
    std::atomic<bool> materialized_ = false;
};

} // namespace tensor
