#pragma once

// Matrix products.

#include "Libraries/Tensor/Array.hpp"

namespace tensor {

// [..., M, K] x [..., K, N] -> [..., M, N] with batch axes broadcast; a 1-D operand is a row (left) or a
// column (right) vector whose axis is dropped from the result. Floating dtypes only: float32 and float64
// go to BLAS directly, float16 and bfloat16 are computed in float32 and converted back.
Array matmul(const Array& a, const Array& b);

} // namespace tensor
