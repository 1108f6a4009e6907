#include "PLOVENDORUravuza/tests/OutOfMemory/FailedAllocation.hpp"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Constant-initialised, so that reading it in an allocation never allocates.
thread_local std::size_t failingFrom = std::numeric_limits<std::size_t>::max();
thread_local bool failingAlways = false;

// Whether an allocation of `bytes` fails, which ends a failing-once spell.
bool fails(std::size_t bytes) {
    if (bytes < failingFrom) return false;
    if (!failingAlways) failingFrom = std::numeric_limits<std::size_t>::max();
    return true;
}

void* allocate(std::size_t bytes) {
    if (fails(bytes)) throw std::bad_alloc();
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t bytes) noexcept {
    if (fails(bytes)) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace

namespace ploven::outOfMemoryTest {

FailedAllocation::FailedAllocation(std::size_t minimumBytes, Failing failing)
    : previous_(failingFrom), previousAlways_(failingAlways) {
    failingFrom = minimumBytes;
    failingAlways = failing == Failing::always;
}

FailedAllocation::~FailedAllocation() {
    failingFrom = previous_;
    failingAlways = previousAlways_;
}

}  // namespace ploven::outOfMemoryTest

// Every form that takes memory from `malloc` is replaced together with every form that gives it back,
// so that no block is returned to an allocator other than its own (the aligned forms stay the library's).
void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
