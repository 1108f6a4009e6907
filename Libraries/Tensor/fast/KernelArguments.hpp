#pragma once

// Argument checks and layout preparation shared by the fast operations' builders.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <string>

namespace tensor::fast {

// The kernels compute in float32 and store float32, float16 or bfloat16.
inline bool isKernelFloat(Dtype dtype) {
    return dtype == Dtype::float32 || dtype == Dtype::float16 || dtype == Dtype::bfloat16;
}

inline void requireKernelFloat(const Array& a, const char* operation, const char* name) {
    if (!isKernelFloat(a.dtype())) {
        throw InvalidArgument(std::string("[") + operation + "] " + name + " must be float32, float16 or bfloat16, not " +
                              std::string(dtypeName(a.dtype())) + ".");
    }
}

// The array itself when its last axis is dense, else a row-major copy: kernels read whole rows.
inline Array withDenseRows(const Array& a, const StreamOrDevice& stream) {
    return a.ndim() == 0 || a.dim(-1) <= 1 || a.strides().back() == 1 ? a : contiguous(a, stream);
}

} // namespace tensor::fast
