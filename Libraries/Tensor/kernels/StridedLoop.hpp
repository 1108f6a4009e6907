/*
 * Merges the axes of a shape as far as all operands allow, then splits the row-major positions of
 * the merged shape into ranges for the pool. A task turns the first position of its range into an
 * index and advances from run to run by carrying, as an odometer does. Tasks share the merged loop
 * and `inner`, which may thus be called from several threads at once. Offsets and strides reach
 * `inner` in the units the caller gave them in.
 */
#pragma once

// Walks N operands of one shape with their own strides, in row-major order of the shape, handing runs of
// the innermost axis to `inner(offsets, count, innerStrides)`. Axes that are contiguous across every operand
// are merged first so that dense arrays become one long run. Runs are split over the pool.

#include "Libraries/Tensor/ThreadPool.hpp"

#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

namespace tensor::kernels {

template <std::size_t N>
struct CollapsedLoop {
    // Never empty after collapseLoop, and strides[k] has one entry for each axis here.
    std::vector<std::int64_t> shape;
    std::array<std::vector<std::int64_t>, N> strides;
};

// Shape {2, 3, 4} with strides {12, 4, 1} and {0, 4, 1} becomes {2, 12} with {12, 1} and {0, 1}:
// the second operand repeats along axis 0, which keeps that axis apart.
template <std::size_t N>
CollapsedLoop<N> collapseLoop(const std::vector<std::int64_t>& shape,
                              const std::array<const std::vector<std::int64_t>*, N>& strides) {
    CollapsedLoop<N> loop;
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        // The index on such an axis stays 0, so its stride has no effect and must not stand in the
        // way of a merge.
        if (shape[axis] == 1) {
            continue;
        }
        bool merge = !loop.shape.empty();
        for (std::size_t k = 0; k < N && merge; ++k) {
            // One step on the outer axis must equal a full pass over this one, for every operand.
            // Two broadcast axes also meet this, as 0 == 0 * extent.
            merge = loop.strides[k].back() == (*strides[k])[axis] * shape[axis];
        }
        if (merge) {
            loop.shape.back() *= shape[axis];
            for (std::size_t k = 0; k < N; ++k) {
                loop.strides[k].back() = (*strides[k])[axis];
            }
        } else {
            loop.shape.push_back(shape[axis]);
            for (std::size_t k = 0; k < N; ++k) {
                loop.strides[k].push_back((*strides[k])[axis]);
            }
        }
    }
    // A scalar or all-ones shape still has one element, and stridedLoop relies on back() being
    // there.
    if (loop.shape.empty()) {
        loop.shape.push_back(1);
        for (std::size_t k = 0; k < N; ++k) {
            loop.strides[k].push_back(0);
        }
    }
    return loop;
}

template <std::size_t N, class Inner>
void stridedLoop(ThreadPool& pool, const std::vector<std::int64_t>& shape,
                 const std::array<const std::vector<std::int64_t>*, N>& strides, Inner&& inner,
                 std::size_t grain = 1 << 15) {
    const CollapsedLoop<N> loop = collapseLoop<N>(shape, strides);
    std::int64_t total = 1;
    for (std::int64_t extent : loop.shape) {
        total *= extent;
    }
    if (total == 0) {
        return;
    }
    const int ndim = static_cast<int>(loop.shape.size());
    const std::int64_t rowLength = loop.shape.back();
    std::array<std::int64_t, N> innerStrides;
    for (std::size_t k = 0; k < N; ++k) {
        innerStrides[k] = loop.strides[k].back();
    }
    pool.parallelFor(static_cast<std::size_t>(total), grain, [&](std::size_t begin, std::size_t end) {
        std::vector<std::int64_t> index(ndim);
        std::int64_t rest = static_cast<std::int64_t>(begin);
        // For shape {2, 12}, position 17 gives 17 % 12 = 5 and 17 / 12 = 1, hence index {1, 5}.
        for (int axis = ndim - 1; axis >= 0; --axis) {
            index[axis] = rest % loop.shape[axis];
            rest /= loop.shape[axis];
        }
        std::int64_t position = static_cast<std::int64_t>(begin);
        while (position < static_cast<std::int64_t>(end)) {
            std::array<std::int64_t, N> offsets{};
            for (int axis = 0; axis < ndim; ++axis) {
                for (std::size_t k = 0; k < N; ++k) {
                    offsets[k] += index[axis] * loop.strides[k][axis];
                }
            }
            // A range may begin or end inside a row, so `inner` can get less than a full row at
            // either end.
            const std::int64_t count = std::min(rowLength - index.back(), static_cast<std::int64_t>(end) - position);
            inner(offsets, count, innerStrides);
            position += count;
            index.back() += count;
            // Axis 0 is never wrapped: it reaches its extent only when the last position is done,
            // and the while loop then ends.
            for (int axis = ndim - 1; axis > 0 && index[axis] == loop.shape[axis]; --axis) {
                index[axis] = 0;
                ++index[axis - 1];
            }
        }
    });
}

} // namespace tensor::kernels
