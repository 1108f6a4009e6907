#pragma once

// Array memory: a buffer cache with active, cache and peak accounting and the process-wide limits.
// An allocation that would take active memory past the memory limit fails with MemoryLimitError instead of
// growing without bound; freed buffers are kept for reuse up to the cache limit.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tensor {

class MemoryLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Buffer {
    void* data = nullptr;
    std::size_t size = 0; // bytes accounted for this buffer (the request rounded up)
};

class Allocator {
public:
    Allocator(std::size_t memoryLimit, std::size_t cacheLimit, std::size_t maxWiredLimit);
    ~Allocator();
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    // Throws MemoryLimitError when active memory would pass the memory limit, std::bad_alloc when the system
    // refuses. Zero bytes give an empty buffer that costs nothing. A buffer of 2 MiB or more starts on a 2 MiB
    // boundary (its memory runs to the next one, unaccounted), so that it can lie on huge pages throughout.
    Buffer allocate(std::size_t bytes);
    void release(Buffer buffer);

    std::size_t activeMemory() const;
    std::size_t cacheMemory() const;
    std::size_t peakMemory() const;
    void resetPeakMemory();

    // The setters return the previous value. Lowering the cache limit trims the cache at once.
    std::size_t memoryLimit() const;
    std::size_t setMemoryLimit(std::size_t limit);
    std::size_t cacheLimit() const;
    std::size_t setCacheLimit(std::size_t limit);
    // Kept for the callers that budget wired memory; the CPU has nothing to wire. A limit beyond the
    // recommended working set is refused with std::invalid_argument.
    std::size_t wiredLimit() const;
    std::size_t setWiredLimit(std::size_t limit);
    void clearCache();

    // The process's allocator: memory limit 1.5 times the recommended working set, cache limit equal to it.
    static Allocator& shared();

private:
    struct CachedBlock {
        void* data;
        std::uint64_t sequence;
    };
    using Cache = std::multimap<std::size_t, CachedBlock>;
    void trimCacheLocked(std::size_t target);
    void takeBlockLocked(Cache::iterator it);

    mutable std::mutex mutex_;
    Cache cache_; // by size, for reuse
    std::map<std::uint64_t, Cache::iterator> age_; // the same blocks by release order, for trimming
    std::uint64_t sequence_ = 0;
    std::size_t active_ = 0;
    std::size_t cached_ = 0;
    std::size_t peak_ = 0;
    std::size_t memoryLimit_;
    std::size_t cacheLimit_;
    std::size_t wiredLimit_ = 0;
    std::size_t maxWiredLimit_;
};

// The shared allocator's figures and settings, by the names model code uses.
std::size_t getActiveMemory();
std::size_t getCacheMemory();
std::size_t getPeakMemory();
void resetPeakMemory();
std::size_t getMemoryLimit();
std::size_t setMemoryLimit(std::size_t limit);
std::size_t getCacheLimit();
std::size_t setCacheLimit(std::size_t limit);
std::size_t getWiredLimit();
std::size_t setWiredLimit(std::size_t limit);
void clearCache();

} // namespace tensor
