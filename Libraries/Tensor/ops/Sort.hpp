#pragma once

// Sorting along an axis. NaNs order after every number. Positions are uint32.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tensor {

Array sort(const Array& a, int axis = -1, StreamOrDevice stream = {});
// Stable: equal values keep their order.
Array argsort(const Array& a, int axis = -1, StreamOrDevice stream = {});
// Positions such that the kth is where a full sort puts it, smaller values before it and larger after.
Array argpartition(const Array& a, int kth, int axis = -1, StreamOrDevice stream = {});
Array partition(const Array& a, int kth, int axis = -1, StreamOrDevice stream = {});
// The k largest values along the axis, in no particular order.
Array topK(const Array& a, int k, int axis = -1, StreamOrDevice stream = {});
// The positions of the k largest entries of a row without NaNs, largest first, and among equal values the lower
// position first (or the later one with laterFirst); one pass that skips every entry below the k held.
std::vector<std::int64_t> largestPositions(std::span<const float> row, std::size_t k, bool laterFirst = false);

} // namespace tensor
