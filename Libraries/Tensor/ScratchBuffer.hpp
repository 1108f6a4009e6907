#pragma once

// Working memory of kernels, taken from the framework's buffer cache. Large temporaries from the system heap
// are fresh pages on every call, and touching fresh pages for the first time can cost more than the kernel
// that fills them; cached buffers are warm. Counted as active memory while held. Not initialised.

#include "Libraries/Tensor/Allocator.hpp"

#include <cstddef>
#include <type_traits>

namespace tensor {

template <class T>
class ScratchBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit ScratchBuffer(std::size_t count, Allocator& allocator = Allocator::shared())
        : allocator_(&allocator), buffer_(allocator.allocate(count * sizeof(T))), count_(count) {}
    ~ScratchBuffer() { allocator_->release(buffer_); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    T* data() { return static_cast<T*>(buffer_.data); }
    const T* data() const { return static_cast<const T*>(buffer_.data); }
    T& operator[](std::size_t index) { return data()[index]; }
    std::size_t size() const { return count_; }

private:
    Allocator* allocator_;
    Buffer buffer_;
    std::size_t count_;
};

} // namespace tensor
