#include "Libraries/Tensor/ops/Sort.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <queue>
#include <cmath>
#include <limits>
#include <numeric>

namespace tensor {
namespace {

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
    if (order == Order::partition && (kth < -length || kth >= length)) {
        throw InvalidArgument(std::string("[") + operation + "] kth " + std::to_string(kth) +
                              " is out of range for an axis of extent " + std::to_string(length) + ".");
    }
    const std::int64_t nth = kth < 0 ? kth + length : kth;
    Array out = Array::empty(moved.shape(), Dtype::uint32);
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
    const Array order = argpartition(a, static_cast<int>(length - k), resolved, stream);
    return takeAlongAxis(a, sliceAxis(order, resolved, length - k, length), resolved, stream);
}

std::vector<std::int64_t> largestPositions(std::span<const float> row, std::size_t k, bool laterFirst) {
    // Order-preserving bits of the value above the position (or its complement), so that one integer ranks both.
    const auto keyOf = [&](std::size_t i) {
        const auto bits = std::bit_cast<std::uint32_t>(row[i]);
        const std::uint32_t ordered = (bits & 0x80000000U) ? ~bits : bits | 0x80000000U;
        return (std::uint64_t(ordered) << 32) | (laterFirst ? std::uint32_t(i) : 0xFFFFFFFFU - std::uint32_t(i));
    };
    const auto positionOf = [&](std::uint64_t key) {
        const auto low = std::uint32_t(key);
        return std::int64_t(laterFirst ? low : 0xFFFFFFFFU - low);
    };
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> smallestFirst;
    float floor = -std::numeric_limits<float>::infinity();
    // Once k are held, a block whose largest entry is below them is passed over in the vector unit.
    constexpr std::size_t block = 256;
    for (std::size_t i = 0; i < row.size() && k > 0; ++i) {
        if (i % block == 0 && smallestFirst.size() == k) {
            const std::size_t length = std::min(block, row.size() - i);
            if (!(kernels::simd::reduce(kernels::simd::ReduceOp::max, Dtype::float32, row.data() + i, length) >= floor)) {
                i += length - 1;
                continue;
            }
        }
        if (smallestFirst.size() == k && !(row[i] >= floor)) {
            continue;
        }
        const std::uint64_t key = keyOf(i);
        if (smallestFirst.size() < k) {
            smallestFirst.push(key);
        } else if (key > smallestFirst.top()) {
            smallestFirst.pop();
            smallestFirst.push(key);
        } else {
            continue;
        }
        if (smallestFirst.size() == k) {
            floor = row[std::size_t(positionOf(smallestFirst.top()))];
        }
    }
    std::vector<std::int64_t> positions;
    for (; !smallestFirst.empty(); smallestFirst.pop()) {
        positions.push_back(positionOf(smallestFirst.top()));
    }
    std::reverse(positions.begin(), positions.end());
    return positions;
}

} // namespace tensor
