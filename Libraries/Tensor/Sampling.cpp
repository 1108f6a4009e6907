/*
 * Scans a row of floats for token samplers: it ranks the top entries, turns values into
 * exponential weights and sums them. The two searches use a vector maximum to pass over whole
 * blocks that cannot matter. collectAtLeast splits a stretch in one pass into listed high entries
 * and a summed rest, adding to the caller's running totals. The functions keep no state between
 * calls.
 */
#include "Libraries/Tensor/Sampling.hpp"

#include "Libraries/Tensor/kernels/Simd.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

namespace tensor::sampling {

std::size_t firstLargest(std::span<const float> row, float top) {
    constexpr std::size_t block = 1024;
    std::size_t begin = 0;
    // Strictly below, so the first block holding top ends the skipping and its earliest position
    // is found. The last 1024 entries or fewer go straight to the search.
    while (row.size() - begin > block && largest(row.subspan(begin, block)) < top) {
        begin += block;
    }
    return std::size_t(std::find(row.begin() + std::ptrdiff_t(begin), row.end(), top) - row.begin());
}

// Holds at most k keys in a heap with the weakest on top, so a newcomer has to beat only that one.
std::vector<std::uint64_t> largestKeys(std::span<const float> row, std::size_t k, Ties ties) {
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> smallestFirst;
    float floor = -std::numeric_limits<float>::infinity();
    // Once k are held, a block whose largest entry is below them is passed over in the vector unit.
    constexpr std::size_t block = 256;
    for (std::size_t i = 0; i < row.size() && k > 0; ++i) {
        if (i % block == 0 && smallestFirst.size() == k) {
            const std::size_t length = std::min(block, row.size() - i);
            if (!(largest(row.subspan(i, length)) >= floor)) {
                // The loop's own increment adds the last step: from 512 a full block gives 767,
                // then 768.
                i += length - 1;
                continue;
            }
        }
        // An entry equal to floor goes on to the key comparison, since under laterIndexFirst it
        // outranks the held one.
        if (smallestFirst.size() == k && !(row[i] >= floor)) {
            continue;
        }
        const std::uint64_t key = descendingKey(row[i], std::uint32_t(i), ties);
        if (smallestFirst.size() < k) {
            smallestFirst.push(key);
        } else if (key > smallestFirst.top()) {
            smallestFirst.pop();
            smallestFirst.push(key);
        } else {
            continue;
        }
        if (smallestFirst.size() == k) {
            floor = valueOf(smallestFirst.top());
        }
    }
    std::vector<std::uint64_t> keys(smallestFirst.size());
    // The heap yields its weakest key first, so filling from the back leaves the keys descending.
    for (auto key = keys.rbegin(); !smallestFirst.empty(); smallestFirst.pop()) {
        *key++ = smallestFirst.top();
    }
    return keys;
}

void expWeights(std::span<const float> values, float top, float* weights) {
    namespace simd = kernels::simd;
    simd::binary(simd::BinaryOp::subtract, Dtype::float32, values.data(), false, &top, true, weights, values.size());
    simd::unary(simd::UnaryOp::exp, Dtype::float32, weights, weights, values.size());
}

double sumOf(std::span<const float> weights) {
    double sums[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= weights.size(); i += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            sums[lane] += weights[i + lane];
        }
    }
    // With six weights, the fifth and sixth both land in lane 0.
    for (; i < weights.size(); ++i) {
        sums[0] += weights[i];
    }
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

void collectAtLeast(std::span<const float> stretch, std::size_t offset, float top, double scale, float floor,
                    std::uint32_t* indices, float* values, Collected& collected) {
    constexpr std::size_t piece = 8192;
    for (std::size_t begin = 0; begin < stretch.size(); begin += piece) {
        const std::size_t length = std::min(piece, stretch.size() - begin);
        std::size_t kept = 0;
        std::uint32_t* const out = indices + collected.count;
        const kernels::simd::TailSum tail =
            kernels::simd::expSumBelow(stretch.data() + begin, length, top, scale, floor, out, &kept);
        // The value is read while out[k] still counts from the piece's start. With offset 100 and
        // begin 8192, a local 5 reads stretch[8197] and becomes row index 8297.
        for (std::size_t k = 0; k < kept; ++k) {
            values[collected.count + k] = stretch[begin + out[k]];
            out[k] += std::uint32_t(offset + begin);
        }
        collected.count += kept;
        collected.below += tail.sum;
        collected.error += tail.error;
    }
}

}  // namespace tensor::sampling
