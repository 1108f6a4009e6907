#pragma once

// Matrix products.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <cstdint>

namespace tensor {

// [..., M, K] x [..., K, N] -> [..., M, N] with batch axes broadcast; a 1-D operand is a row (left) or a
// column (right) vector whose axis is dropped from the result. Floating dtypes only: float32 and float64
// go to BLAS directly; float16 and bfloat16 are multiplied in float32 tiles of bounded size and rounded back.
Array matmul(const Array& a, const Array& b, StreamOrDevice stream = {});

// The outer product of the flattened operands: [a.size, b.size] with element (i, j) = a[i] · b[j].
Array outer(const Array& a, const Array& b, StreamOrDevice stream = {});
// The last two axes with the elements above diagonal k (tril) or below it (triu) set to zero; k > 0 counts
// diagonals above the main one, k < 0 below.
Array tril(const Array& a, int k = 0, StreamOrDevice stream = {});
Array triu(const Array& a, int k = 0, StreamOrDevice stream = {});

// The dot product of two float32 vectors of k values, summed in the order matmul sums a product of a few rows:
// a caller that computes the same values elementwise gets them bit for bit.
float denseDot(const float* a, const float* b, std::int64_t k);

} // namespace tensor
