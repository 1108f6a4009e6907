#pragma once

// Helpers of the layer tests: plain-loop references over host values.

#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <optional>
#include <vector>

namespace nn::testsupport {

using tensor::kerneltest::expectClose;
using tensor::kerneltest::hostValues;
using tensor::kerneltest::randomArray;

// rows × n = x (rows × k) times wᵀ (w is n × k), plus bias.
inline std::vector<double> referenceLinear(const std::vector<double>& x, std::int64_t rows, std::int64_t k,
                                           const std::vector<double>& w, std::int64_t n,
                                           const std::optional<std::vector<double>>& bias = std::nullopt) {
    std::vector<double> out(static_cast<std::size_t>(rows * n));
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t o = 0; o < n; ++o) {
            double sum = bias ? (*bias)[o] : 0.0;
            for (std::int64_t i = 0; i < k; ++i) {
                sum += x[r * k + i] * w[o * k + i];
            }
            out[r * n + o] = sum;
        }
    }
    return out;
}

} // namespace nn::testsupport
