#pragma once

// Machinery that token samplers share: keys that rank a row's entries by value with either order among equals, the
// row's largest entry and its k largest entries, the weights exp(x - top) in the vector unit, and a part of a row's
// summed weight that holds a few of its entries. Each sampler keeps its own order of operations and its own
// random source; these pieces give the same bits in each.

#include "Libraries/Tensor/kernels/Simd.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tensor::sampling {

// Which of two equal values ranks first.
enum class Ties { lowerIndexFirst, laterIndexFirst };

// A key whose descending order is that of the value, and among equal bits of it (negative zero ranks below positive
// zero) that of the index as ties asks: order-preserving bits of the value above the index or its complement, so
// that one integer ranks both.
constexpr std::uint64_t descendingKey(float value, std::uint32_t index, Ties ties) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t ordered = (bits & 0x80000000U) ? ~bits : bits | 0x80000000U;
    return (std::uint64_t(ordered) << 32) | (ties == Ties::lowerIndexFirst ? ~index : index);
}

constexpr std::uint32_t indexOf(std::uint64_t key, Ties ties) {
    const auto low = std::uint32_t(key);
    return ties == Ties::lowerIndexFirst ? ~low : low;
}

// The value a key was made from.
constexpr float valueOf(std::uint64_t key) {
    const auto ordered = std::uint32_t(key >> 32);
    return std::bit_cast<float>((ordered & 0x80000000U) ? ordered & 0x7FFFFFFFU : ~ordered);
}

// Whether two keys were made from the same bits of a value.
constexpr bool sameValue(std::uint64_t a, std::uint64_t b) { return a >> 32 == b >> 32; }

// The row's largest entry; NaN when one is NaN. Inline: the greedy pass asks it of each block of a row.
inline float largest(std::span<const float> row) {
    return kernels::simd::reduce(kernels::simd::ReduceOp::max, Dtype::float32, row.data(), row.size());
}

// The keys of the k largest entries of a row without NaNs, largest first (fewer when the row is shorter): one pass
// that skips every entry below the k held.
std::vector<std::uint64_t> largestKeys(std::span<const float> row, std::size_t k, Ties ties);

// exp(values[i] - top) into weights (which may be values), as the vector unit's subtraction and exp loop give it; 0
// for -infinity.
void expWeights(std::span<const float> values, float top, float* weights);

// The first stretch of a row of n entries whose summed weight, beside a few entries', shows their share of the whole:
// an eighth of the row, at least 4096 entries.
constexpr std::size_t leadingStretch(std::size_t n) { return std::min(n, std::max<std::size_t>(n / 8, 4096)); }

// The summed weight of some entries of a row, and the part of the row's total that holds them: theirs beside
// stretchSum, the summed weight of the row's first `stretch` entries, with the entries in that stretch counted once.
struct PartOfTotal {
    double weight = 0;
    double part = 0;
};

// Over count entries, the j-th of index index(j) and weight weight(j), summed in their order.
template <class Index, class Weight>
PartOfTotal partOfTotal(std::size_t count, std::size_t stretch, double stretchSum, const Index& index,
                        const Weight& weight) {
    double inStretch = 0;
    PartOfTotal total;
    for (std::size_t j = 0; j < count; ++j) {
        const double w = weight(j);
        total.weight += w;
        if (std::size_t(index(j)) < stretch) {
            inStretch += w;
        }
    }
    total.part = total.weight + stretchSum - inStretch;
    return total;
}

}  // namespace tensor::sampling
