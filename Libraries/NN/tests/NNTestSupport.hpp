#pragma once

// Helpers of the layer tests: plain-loop references over host values.

#include "Libraries/NN/Module.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <optional>
#include <vector>

namespace nn::testsupport {

using tensor::kerneltest::expectClose;
using tensor::kerneltest::hostValues;
using tensor::kerneltest::randomArray;
// Quantised products compared with dequantised weights run in their float32 form, which is exact to rounding.
using tensor::kerneltest::ScopedDecodeActivations;

// Replaces every parameter of the model by normal values of its shape (standard deviation 0.5), as a checkpoint
// would; layers are built holding placeholders.
inline void randomizeParameters(nn::Module& model, std::uint64_t seed) {
    std::vector<std::pair<std::string, tensor::Array>> weights;
    for (const auto& [key, value] : model.parameters().flattened()) {
        weights.emplace_back(key, randomArray(value.shape(), tensor::Dtype::float32, seed++, 0.5));
    }
    model.update(nn::ModuleParameters::unflattened(weights), nn::VerifyUpdate::all);
}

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
