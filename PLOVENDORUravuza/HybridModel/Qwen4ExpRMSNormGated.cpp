/*
 * Multiplies an RMS-normalised input by an activated gate. The call normalises first, then either
 * goes through whole-array operations or, when both dtypes are step types and the shapes match,
 * through one parallel loop over the raw buffers. Both ways multiply in float32 and give x's
 * dtype.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRMSNormGated.hpp"

#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/Tensor/Tensor.hpp"

#include <algorithm>

namespace ploven {

using tensor::Array;
using tensor::Dtype;

// The weight starts as ones, so until it is replaced the norm is a plain RMS norm.
Qwen4ExpRMSNormGated::Qwen4ExpRMSNormGated(std::int64_t dimensions, float eps, std::string activation)
    : weight_(tensor::ones({dimensions})), eps_(eps), activation_(std::move(activation)) {
    registerParameter("weight", weight_);
}

tensor::kernels::simd::UnaryOp Qwen4ExpRMSNormGated::gateActivation() const {
    return activation_ == "sigmoid" ? tensor::kernels::simd::UnaryOp::sigmoid : tensor::kernels::simd::UnaryOp::silu;
}

Array Qwen4ExpRMSNormGated::operator()(const Array& x, const Array& gate) const {
    const Array normed = tensor::fast::rmsNorm(x, weight_, eps_);
    const Dtype type = x.dtype();
    const bool sigmoidGate = activation_ == "sigmoid";
    // The loop below pairs elements by flat position, so gates of another shape need the
    // broadcasting operations, as do dtypes outside the step types.
    if (!lm::isStepType(type) || !lm::isStepType(gate.dtype()) || gate.shape() != x.shape()) {
        const Array g = tensor::astype(gate, Dtype::float32);
        const Array activated = sigmoidGate ? tensor::sigmoid(g) : tensor::silu(g);
        return tensor::astype(tensor::multiply(tensor::astype(normed, Dtype::float32), activated), type);
    }
    // The gate's activation and the product in float32 and stored in x's type, as those operations store them,
    // in one pass instead of five arrays.
    const Array g = tensor::contiguous(gate);
    Array out = Array::empty(x.shape(), type);
    const auto* normedBytes = static_cast<const std::byte*>(normed.rawData());
    const auto* gateBytes = static_cast<const std::byte*>(g.rawData());
    auto* outBytes = static_cast<std::byte*>(out.mutableRawData());
    const auto size = static_cast<std::size_t>(x.size());
    const auto activation = gateActivation();
    // Threads get disjoint ranges of the output, so the writes need no lock. Within a range, short
    // runs pass through two stack buffers: a range of 600 elements is done as 256, 256 and 88.
    tensor::ThreadPool::shared().parallelFor(size, 1 << 14, [&](std::size_t begin, std::size_t end) {
        constexpr std::size_t run = 256;
        float values[run], activated[run];
        for (std::size_t at = begin; at < end; at += run) {
            const std::size_t n = std::min(run, end - at);
            lm::loadAs(gateBytes + at * g.itemsize(), n, g.dtype(), activated);
            tensor::kernels::simd::unary(activation, Dtype::float32, activated, activated, n);
            lm::loadAs(normedBytes + at * normed.itemsize(), n, type, values);
            for (std::size_t i = 0; i < n; ++i) {
                values[i] *= activated[i];
            }
            lm::storeAs(values, n, type, outBytes + at * out.itemsize());
        }
    });
    return out;
}

}  // namespace ploven
