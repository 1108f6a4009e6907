/*
 * Holds a block of bytes that is allocated at once, filled on first use, or borrowed from an owner
 * kept alive alongside it. The last two stay unmaterialized until data() is first called, which
 * settles the pointer once for all threads.
 */
#include "Libraries/Tensor/Storage.hpp"

namespace tensor {

Storage::Storage(std::size_t bytes, Fill fill, Allocator& allocator)
    : allocator_(allocator), bytes_(bytes), fill_(std::move(fill)) {}

std::shared_ptr<Storage> Storage::allocate(std::size_t bytes, Allocator& allocator) {
    std::shared_ptr<Storage> storage(new Storage(bytes, nullptr, allocator));
    storage->buffer_ = allocator.allocate(bytes);
    storage->materialized_ = true;
    return storage;
}

std::shared_ptr<Storage> Storage::lazy(std::size_t bytes, Fill fill, Allocator& allocator) {
    return std::shared_ptr<Storage>(new Storage(bytes, std::move(fill), allocator));
}

// The owner must not be null: it is what marks the storage as borrowed in data() and the
// destructor.
std::shared_ptr<Storage> Storage::borrowed(void* data, std::size_t bytes, std::shared_ptr<const void> owner) {
    std::shared_ptr<Storage> storage(new Storage(bytes, nullptr, Allocator::shared()));
    storage->borrowed_ = data;
    storage->owner_ = std::move(owner);
    return storage;
}

Storage::~Storage() {
    if (!owner_) {
        allocator_.release(buffer_);
    }
}

bool Storage::isMaterialized() const { return materialized_.load(std::memory_order_acquire); }

void* Storage::data() {
    if (materialized_.load(std::memory_order_acquire)) return buffer_.data;
    std::lock_guard lock(mutex_);
    // Checked again under the lock, as another thread may have finished the fill while this one
    // waited.
    if (!materialized_.load(std::memory_order_relaxed)) {
        if (owner_) {
            buffer_ = {borrowed_, 0};
        } else {
            Buffer buffer = allocator_.allocate(bytes_);
            try {
                fill_(buffer.data);
            } catch (...) {
                // The flag stays unset and fill_ is kept, so a later call tries again.
                allocator_.release(buffer);
                throw;
            }
            buffer_ = buffer;
            fill_ = nullptr;
        }
        // Stored last, so a thread that sees the flag without locking also sees buffer_.
        materialized_.store(true, std::memory_order_release);
    }
    return buffer_.data;
}

} // namespace tensor
