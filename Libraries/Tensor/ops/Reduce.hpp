#pragma once

// Reductions over axes (negative axes count from the end; no axes means all of them), scans and the
// softmax family. Sums of Boolean arrays count in int32; integer sums wrap; float16 and bfloat16 accumulate
// in float32.

#include "Libraries/Tensor/Array.hpp"

#include <vector>

namespace tensor {

Array sum(const Array& a, const std::vector<int>& axes, bool keepDims = false);
Array sum(const Array& a, int axis, bool keepDims = false);
Array sum(const Array& a, bool keepDims = false);
Array prod(const Array& a, const std::vector<int>& axes, bool keepDims = false);
// Integer inputs give float32.
Array mean(const Array& a, const std::vector<int>& axes, bool keepDims = false);
Array mean(const Array& a, int axis, bool keepDims = false);
Array mean(const Array& a, bool keepDims = false);
// NaN propagates. Empty reductions are refused.
Array max(const Array& a, const std::vector<int>& axes, bool keepDims = false);
Array max(const Array& a, int axis, bool keepDims = false);
Array max(const Array& a, bool keepDims = false);
Array min(const Array& a, const std::vector<int>& axes, bool keepDims = false);
Array min(const Array& a, int axis, bool keepDims = false);
Array min(const Array& a, bool keepDims = false);
// uint32 positions along the axis; the first of equal values wins.
Array argmax(const Array& a, int axis, bool keepDims = false);
Array argmin(const Array& a, int axis, bool keepDims = false);
Array any(const Array& a, const std::vector<int>& axes, bool keepDims = false);
Array any(const Array& a, bool keepDims = false);
Array all(const Array& a, const std::vector<int>& axes, bool keepDims = false);
Array all(const Array& a, bool keepDims = false);
Array logSumExp(const Array& a, const std::vector<int>& axes, bool keepDims = false);
Array logSumExp(const Array& a, int axis, bool keepDims = false);

Array cumsum(const Array& a, int axis, bool reverse = false, bool inclusive = true);

// exp(x - max) / sum, along the axes. `precise` computes float16 and bfloat16 input in float32.
Array softmax(const Array& a, const std::vector<int>& axes, bool precise = false);
Array softmax(const Array& a, int axis = -1, bool precise = false);

} // namespace tensor
