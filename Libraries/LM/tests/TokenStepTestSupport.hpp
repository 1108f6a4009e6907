#pragma once

// What the tests of the fused single-token steps share: whether this build has the int8 form the steps are made
// of, and how far a step's logits are from the layer-by-layer path's.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <numeric>
#include <vector>

namespace lm::testing {

// The portable kernels of the sanitizer build may not have the int8 decode form.
inline bool fusedFormAvailable() {
    return tensor::quantized::dotsInt8({4, tensor::quantized::ValueCodec::integer, 6}) &&
           tensor::quantized::dotsInt8({8, tensor::quantized::ValueCodec::integer, 6});
}

#define SKIP_WITHOUT_FUSED_FORM()                                                                                      \
    if (!::lm::testing::fusedFormAvailable()) GTEST_SKIP() << "this build's kernels have no int8 decode form"

// Every float32 tensor of a safetensors file stored again as `type` (and so a model's tables and activations).
inline void storeFloatTensorsAs(const std::filesystem::path& file, tensor::Dtype type) {
    std::map<std::string, tensor::Array> arrays;
    for (auto& [name, array] : tensor::loadSafetensors(file).arrays) {
        arrays.emplace(name, array.dtype() == tensor::Dtype::float32 ? tensor::astype(array, type) : array);
    }
    tensor::saveSafetensors(file, arrays);
}

inline tensor::Array tokenArray(const std::vector<int>& tokens) {
    return tensor::Array(std::vector<std::int32_t>(tokens.begin(), tokens.end()),
                         {1, static_cast<std::int64_t>(tokens.size())});
}

// The largest difference between the two, as a share of the spread of `reference`.
inline double relativeDifference(const std::vector<float>& values, const std::vector<float>& reference) {
    const double mean = std::accumulate(reference.begin(), reference.end(), 0.0) / double(reference.size());
    double variance = 0, largest = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        variance += (reference[i] - mean) * (reference[i] - mean);
        largest = std::max(largest, std::abs(double(values[i]) - double(reference[i])));
    }
    return largest / std::sqrt(variance / double(reference.size()));
}

} // namespace lm::testing
