#pragma once

// Joining, splitting and repeating arrays. Results are fresh row-major arrays (split gives views).

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <vector>

namespace tensor {

// Inputs promote to one dtype and must match on every other axis.
Array concatenate(const std::vector<Array>& arrays, int axis = 0, StreamOrDevice stream = {});
// Inputs of one shape, joined along a new axis.
Array stack(const std::vector<Array>& arrays, int axis = 0, StreamOrDevice stream = {});
// Into `parts` equal views along the axis.
std::vector<Array> split(const Array& a, int parts, int axis = 0, StreamOrDevice stream = {});
// At the given indices along the axis (views).
std::vector<Array> split(const Array& a, const std::vector<std::int64_t>& indices, int axis = 0, StreamOrDevice stream = {});

enum class PadMode { constant, edge };
// (before, after) widths per axis, listed for every axis.
Array pad(const Array& a, const std::vector<std::pair<std::int64_t, std::int64_t>>& widths,
          const Array& value = Array(0), PadMode mode = PadMode::constant, StreamOrDevice stream = {});
// Each element `repeats` times along the axis.
Array repeat(const Array& a, std::int64_t repeats, int axis, StreamOrDevice stream = {});
// The whole array repeated `reps` times per axis (numpy's tile).
Array tile(const Array& a, const std::vector<std::int64_t>& reps, StreamOrDevice stream = {});

} // namespace tensor
