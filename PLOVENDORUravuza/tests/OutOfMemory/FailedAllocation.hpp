#pragma once

#include <cstddef>

namespace ploven::outOfMemoryTest {

// While it lives, the first allocation of this thread through `new` of at least `minimumBytes`
// throws `std::bad_alloc`, as it does when the process's memory runs out; the ones after it succeed,
// as they may once the failed one has not taken its memory.
class FailedAllocation {
public:
    explicit FailedAllocation(std::size_t minimumBytes = 0);
    ~FailedAllocation();
    FailedAllocation(const FailedAllocation&) = delete;
    FailedAllocation& operator=(const FailedAllocation&) = delete;

private:
    std::size_t previous_;
};

}  // namespace ploven::outOfMemoryTest
