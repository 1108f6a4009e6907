#include "Libraries/Tensor/Allocator.hpp"

#include "Libraries/Tensor/Device.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <algorithm>

#include <sys/mman.h>

namespace tensor {
namespace {

constexpr std::size_t alignment = 64;

std::size_t roundedSize(std::size_t bytes) {
    if (bytes > SIZE_MAX - alignment) {
        throw std::bad_alloc();
    }
    return (bytes + alignment - 1) / alignment * alignment;
}

// Large arrays (weights, caches) are read in long streams: on 4 KiB pages a stream from main memory misses the
// TLB every 4 KiB, which the prefetchers do not hide (a 4-bit matrix-vector product read 0.5 instead of 0.7-0.8
// of the bandwidth), and a fresh buffer faults and clears every page. So a block of a huge page or more starts
// and ends on huge-page boundaries, and is advised onto huge pages before anything touches it: otherwise its
// partial first and last huge pages stay on small pages and fault one by one.
constexpr std::size_t hugePage = std::size_t{2} << 20;

// A fresh block for `size` accounted bytes, freed with std::free; null when the system refuses. The rounding up
// to whole huge pages is not accounted: the accounting stays with the requested sizes.
void* systemAllocate(std::size_t size) {
    if (size < hugePage) {
        return std::aligned_alloc(alignment, size);
    }
    if (size > SIZE_MAX - (hugePage - 1)) {
        return nullptr;
    }
    const std::size_t capacity = (size + hugePage - 1) / hugePage * hugePage;
    void* data = std::aligned_alloc(hugePage, capacity);
    if (data != nullptr) {
        ::madvise(data, capacity, MADV_HUGEPAGE);
    }
    return data;
}

} // namespace

Allocator::Allocator(std::size_t memoryLimit, std::size_t cacheLimit, std::size_t maxWiredLimit)
    : memoryLimit_(memoryLimit), cacheLimit_(cacheLimit), maxWiredLimit_(maxWiredLimit) {}

Allocator::~Allocator() { clearCache(); }

Allocator& Allocator::shared() {
    static Allocator* allocator = [] {
        const std::size_t workingSet = deviceInfo().maxRecommendedWorkingSetSize;
        const std::size_t limit = workingSet / 2 * 3;
        return new Allocator(limit, limit, workingSet);
    }();
    // Never destroyed: arrays in static storage may release buffers during exit.
    return *allocator;
}

Buffer Allocator::allocate(std::size_t bytes) {
    if (bytes == 0) {
        return {};
    }
    const std::size_t size = roundedSize(bytes);
    std::lock_guard lock(mutex_);
    // A cached block up to twice the request is reused rather than wasting a larger one.
    auto it = cache_.lower_bound(size);
    if (it != cache_.end() && it->first / 2 <= size) {
        Buffer buffer{it->second.data, it->first};
        takeBlockLocked(it);
        active_ += buffer.size;
        peak_ = std::max(peak_, active_);
        return buffer;
    }
    if (size > memoryLimit_ || active_ > memoryLimit_ - size) {
        throw MemoryLimitError("[tensor] Allocating " + std::to_string(bytes) + " bytes would exceed the memory limit of " +
                               std::to_string(memoryLimit_) + " bytes (" + std::to_string(active_) +
                               " bytes in use).");
    }
    if (cached_ > memoryLimit_ - size - active_) {
        trimCacheLocked(memoryLimit_ - size - active_);
    }
    void* data = systemAllocate(size);
    if (data == nullptr) {
        trimCacheLocked(0);
        data = systemAllocate(size);
        if (data == nullptr) {
            throw std::bad_alloc();
        }
    }
    active_ += size;
    peak_ = std::max(peak_, active_);
    return {data, size};
}

void Allocator::release(Buffer buffer) {
    if (buffer.data == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    active_ -= buffer.size;
    if (buffer.size > cacheLimit_) {
        std::free(buffer.data);
        return;
    }
    if (cached_ + buffer.size > cacheLimit_) {
        trimCacheLocked(cacheLimit_ - buffer.size);
    }
    ++sequence_;
    age_.emplace_hint(age_.end(), sequence_, cache_.emplace(buffer.size, CachedBlock{buffer.data, sequence_}));
    cached_ += buffer.size;
}

// Removes a block from the cache without freeing it.
void Allocator::takeBlockLocked(Cache::iterator it) {
    age_.erase(it->second.sequence);
    cached_ -= it->first;
    cache_.erase(it);
}

void Allocator::trimCacheLocked(std::size_t target) {
    // Oldest first: recently freed sizes are the likeliest to be asked for again.
    while (cached_ > target) {
        const Cache::iterator oldest = age_.begin()->second;
        void* data = oldest->second.data;
        takeBlockLocked(oldest);
        std::free(data);
    }
}

std::size_t Allocator::activeMemory() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::size_t Allocator::cacheMemory() const {
    std::lock_guard lock(mutex_);
    return cached_;
}

std::size_t Allocator::peakMemory() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

void Allocator::resetPeakMemory() {
    std::lock_guard lock(mutex_);
    peak_ = active_;
}

std::size_t Allocator::memoryLimit() const {
    std::lock_guard lock(mutex_);
    return memoryLimit_;
}

std::size_t Allocator::setMemoryLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    return std::exchange(memoryLimit_, limit);
}

std::size_t Allocator::cacheLimit() const {
    std::lock_guard lock(mutex_);
    return cacheLimit_;
}

std::size_t Allocator::setCacheLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    const std::size_t previous = std::exchange(cacheLimit_, limit);
    trimCacheLocked(limit);
    return previous;
}

std::size_t Allocator::wiredLimit() const {
    std::lock_guard lock(mutex_);
    return wiredLimit_;
}

std::size_t Allocator::setWiredLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (limit > maxWiredLimit_) {
        throw std::invalid_argument("[tensor] A wired limit of " + std::to_string(limit) +
                                    " bytes is larger than the recommended working set of " +
                                    std::to_string(maxWiredLimit_) + " bytes.");
    }
    return std::exchange(wiredLimit_, limit);
}

void Allocator::clearCache() {
    std::lock_guard lock(mutex_);
    trimCacheLocked(0);
}

std::size_t getActiveMemory() { return Allocator::shared().activeMemory(); }
std::size_t getCacheMemory() { return Allocator::shared().cacheMemory(); }
std::size_t getPeakMemory() { return Allocator::shared().peakMemory(); }
void resetPeakMemory() { Allocator::shared().resetPeakMemory(); }
std::size_t getMemoryLimit() { return Allocator::shared().memoryLimit(); }
std::size_t setMemoryLimit(std::size_t limit) { return Allocator::shared().setMemoryLimit(limit); }
std::size_t getCacheLimit() { return Allocator::shared().cacheLimit(); }
std::size_t setCacheLimit(std::size_t limit) { return Allocator::shared().setCacheLimit(limit); }
std::size_t getWiredLimit() { return Allocator::shared().wiredLimit(); }
std::size_t setWiredLimit(std::size_t limit) { return Allocator::shared().setWiredLimit(limit); }
void clearCache() { Allocator::shared().clearCache(); }

} // namespace tensor
