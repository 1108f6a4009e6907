#pragma once

// Element copy with type conversion from any view into any writable view of the same shape.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"

namespace tensor::kernels {

// destination must have source's shape and own fresh storage no other array reads yet.
void copyInto(ThreadPool& pool, const Array& source, Array& destination);

} // namespace tensor::kernels
