#include "Libraries/Tensor/Sampling.hpp"

#include "Libraries/Tensor/kernels/Simd.hpp"

#include <functional>
#include <limits>
#include <queue>

namespace tensor::sampling {

std::vector<std::uint64_t> largestKeys(std::span<const float> row, std::size_t k, Ties ties) {
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> smallestFirst;
    float floor = -std::numeric_limits<float>::infinity();
    // Once k are held, a block whose largest entry is below them is passed over in the vector unit.
    constexpr std::size_t block = 256;
    for (std::size_t i = 0; i < row.size() && k > 0; ++i) {
        if (i % block == 0 && smallestFirst.size() == k) {
            const std::size_t length = std::min(block, row.size() - i);
            if (!(largest(row.subspan(i, length)) >= floor)) {
                i += length - 1;
                continue;
            }
        }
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

}  // namespace tensor::sampling
