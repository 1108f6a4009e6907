/*
 * Orders entries by ranking uint32 positions instead of moving values; sort, partition and topK
 * then gather the values from the input with takeAlongAxis. The shared helper brings the chosen
 * axis last, orders one row of positions per row of data on the stream's thread pool, and moves
 * the axis back so that the positions line up with the input again. topK builds on argpartition,
 * while largestPositions handles a single float row through the sampling keys.
 */
#include "Libraries/Tensor/ops/Sort.hpp"

#include "Libraries/Tensor/Sampling.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tensor {
namespace {

// A strict weak ordering even with NaNs, which the standard algorithms require: a plain < would
// make NaN equivalent to every number. Two NaNs compare false both ways, so a stable sort keeps
// their order.
template <class C>
bool orderedBefore(C x, C y) {
    if constexpr (std::is_floating_point_v<C>) {
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
    }
    return x < y;
}

enum class Order { sort, partition };

// Positions along the last axis, per row, of a moved copy of a.
Array positions(const Array& a, int axis, Order order, int kth, const char* operation, const StreamOrDevice& stream) {
    const int resolved = normalizeAxis(axis, a.ndim(), operation);
    const Array moved = contiguous(moveAxis(a, resolved, -1), stream);
    const std::int64_t length = moved.shape().empty() ? 1 : moved.shape().back();
    if (length > static_cast<std::int64_t>(UINT32_MAX)) {
        throw InvalidArgument(std::string("[") + operation + "] The axis is too long for uint32 positions.");
    }
    // An empty axis has no valid kth, so partitioning one throws here, while sorting one goes on
    // and returns an empty result.
    if (order == Order::partition && (kth < -length || kth >= length)) {
        throw InvalidArgument(std::string("[") + operation + "] kth " + std::to_string(kth) +
                              " is out of range for an axis of extent " + std::to_string(length) + ".");
    }
    // Negative kth counts from the end: -1 on an extent of 5 gives 4.
    const std::int64_t nth = kth < 0 ? kth + length : kth;
    Array out = Array::empty(moved.shape(), Dtype::uint32);
    // The zero case avoids dividing by an empty axis.
    const std::int64_t rows = length == 0 ? 0 : moved.size() / length;
    dispatchDtype(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        using C = ComputeType<T>;
        const T* in = moved.data<T>();
        std::uint32_t* o = out.mutableData<std::uint32_t>();
        resolveStream(stream).threadPool().parallelFor(static_cast<std::size_t>(rows), 16, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                const T* row = in + static_cast<std::int64_t>(r) * length;
                std::uint32_t* idx = o + static_cast<std::int64_t>(r) * length;
                // Each row starts as 0, 1, 2, ... and only these positions are permuted; the
                // comparator looks the values up in the unchanged row. Rows do not overlap, so the
                // threads need no locking.
                std::iota(idx, idx + length, 0u);
                auto before = [&](std::uint32_t i, std::uint32_t j) {
                    return orderedBefore(static_cast<C>(row[i]), static_cast<C>(row[j]));
                };
                if (order == Order::sort) {
                    std::stable_sort(idx, idx + length, before);
                } else {
                    std::nth_element(idx, idx + nth, idx + length, before);
                }
            }
        });
    });
    return moveAxis(out, -1, resolved);
}

} // namespace

Array argsort(const Array& a, int axis, StreamOrDevice stream) { return positions(a, axis, Order::sort, 0, "argsort", stream); }

Array sort(const Array& a, int axis, StreamOrDevice stream) {
    return takeAlongAxis(a, positions(a, axis, Order::sort, 0, "sort", stream), axis, stream);
}

Array argpartition(const Array& a, int kth, int axis, StreamOrDevice stream) {
    return positions(a, axis, Order::partition, kth, "argpartition", stream);
}

Array partition(const Array& a, int kth, int axis, StreamOrDevice stream) {
    return takeAlongAxis(a, positions(a, axis, Order::partition, kth, "partition", stream), axis, stream);
}

Array topK(const Array& a, int k, int axis, StreamOrDevice stream) {
    const int resolved = normalizeAxis(axis, a.ndim(), "topk");
    const std::int64_t length = a.shape()[resolved];
    if (k <= 0 || k > length) {
        throw InvalidArgument("[topk] k " + std::to_string(k) + " must lie in 1..." + std::to_string(length) + ".");
    }
    // With extent 10 and k 3, kth is 7: slots 7 to 9 then hold the positions of the three largest.
    // NaNs order last, so they count among the largest.
    const Array order = argpartition(a, static_cast<int>(length - k), resolved, stream);
    return takeAlongAxis(a, sliceAxis(order, resolved, length - k, length), resolved, stream);
}

std::vector<std::int64_t> largestPositions(std::span<const float> row, std::size_t k, bool laterFirst) {
    const auto ties = laterFirst ? sampling::Ties::laterIndexFirst : sampling::Ties::lowerIndexFirst;
    std::vector<std::int64_t> positions;
    // The keys are decoded with the same tie rule that built them.
    for (const std::uint64_t key : sampling::largestKeys(row, k, ties)) {
        positions.push_back(sampling::indexOf(key, ties));
    }
    return positions;
}

} // namespace tensor
