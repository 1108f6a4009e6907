#pragma once

// Reductions over axes (negative axes count from the end; no axes means all of them), scans and the
// softmax family. Sums of Boolean arrays count in int32; integer sums wrap; float16 and bfloat16 accumulate
// in float32.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <vector>

namespace tensor {

Array sum(const Array& a, const std::vector<int>& axes, bool keepDims = false, StreamOrDevice stream = {});
Array sum(const Array& a, int axis, bool keepDims = false, StreamOrDevice stream = {});
Array sum(const Array& a, bool keepDims = false, StreamOrDevice stream = {});
Array prod(const Array& a, const std::vector<int>& axes, bool keepDims = false, StreamOrDevice stream = {});
// Integer inputs give float32.
Array mean(const Array& a, const std::vector<int>& axes, bool keepDims = false, StreamOrDevice stream = {});
Array mean(const Array& a, int axis, bool keepDims = false, StreamOrDevice stream = {});
Array mean(const Array& a, bool keepDims = false, StreamOrDevice stream = {});
// NaN propagates. Empty reductions are refused.
Array max(const Array& a, const std::vector<int>& axes, bool keepDims = false, StreamOrDevice stream = {});
Array max(const Array& a, int axis, bool keepDims = false, StreamOrDevice stream = {});
Array max(const Array& a, bool keepDims = false, StreamOrDevice stream = {});
Array min(const Array& a, const std::vector<int>& axes, bool keepDims = false, StreamOrDevice stream = {});
Array min(const Array& a, int axis, bool keepDims = false, StreamOrDevice stream = {});
Array min(const Array& a, bool keepDims = false, StreamOrDevice stream = {});
// uint32 positions along the axis; the first of equal values wins.
Array argmax(const Array& a, int axis, bool keepDims = false, StreamOrDevice stream = {});
Array argmin(const Array& a, int axis, bool keepDims = false, StreamOrDevice stream = {});
Array any(const Array& a, const std::vector<int>& axes, bool keepDims = false, StreamOrDevice stream = {});
Array any(const Array& a, bool keepDims = false, StreamOrDevice stream = {});
Array all(const Array& a, const std::vector<int>& axes, bool keepDims = false, StreamOrDevice stream = {});
Array all(const Array& a, bool keepDims = false, StreamOrDevice stream = {});
Array logSumExp(const Array& a, const std::vector<int>& axes, bool keepDims = false, StreamOrDevice stream = {});
Array logSumExp(const Array& a, int axis, bool keepDims = false, StreamOrDevice stream = {});

Array cumsum(const Array& a, int axis, bool reverse = false, bool inclusive = true, StreamOrDevice stream = {});

// exp(x - max) / sum, along the axes. `precise` computes float16 and bfloat16 input in float32.
Array softmax(const Array& a, const std::vector<int>& axes, bool precise = false, StreamOrDevice stream = {});
Array softmax(const Array& a, int axis = -1, bool precise = false, StreamOrDevice stream = {});

} // namespace tensor
