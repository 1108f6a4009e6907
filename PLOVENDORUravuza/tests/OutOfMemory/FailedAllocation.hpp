#pragma once

#include <cstddef>

namespace ploven::outOfMemoryTest {

// While it lives, the first allocation of this thread through `new` of at least `minimumBytes`
// throws `std::bad_alloc`, as it does when the process's memory runs out; the ones after it succeed,
// as they may once the failed one has not taken its memory. With `Failing::always`, every one of
// them fails, as when the memory left stays short of them.
class FailedAllocation {
public:
    enum class Failing { once, always };

    explicit FailedAllocation(std::size_t minimumBytes = 0, Failing failing = Failing::once);
    ~FailedAllocation();
    FailedAllocation(const FailedAllocation&) = delete;
    FailedAllocation& operator=(const FailedAllocation&) = delete;

private:
    std::size_t previous_;
    bool previousAlways_;
};

}  // namespace ploven::outOfMemoryTest
