#pragma once

// The model's RMS normalisation with a zero-centred weight (the scale is 1 + weight), optionally per group of
// channels; statistics in float32, the result in the input's dtype.

#include "Libraries/NN/Module.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

namespace ploven {

class Qwen4ExpRMSNorm : public nn::Module {
public:
    // A group size must be non-zero and divide `dimensions` (precondition).
    Qwen4ExpRMSNorm(std::int64_t dimensions, std::optional<std::int64_t> groupSize, float eps);

    // Normalises along the last axis (each run of groupSize channels on its own when grouped).
    tensor::Array operator()(const tensor::Array& x) const;
    // Freezes 1 + weight once, in the weight's dtype; later calls and later weight updates change nothing.
    void precomputeEffectiveWeight();

    float eps() const { return eps_; }
    const std::optional<std::int64_t>& groupSize() const { return groupSize_; }
    const tensor::Array& weight() const { return weight_; }
    const std::optional<tensor::Array>& effectiveWeight() const { return effectiveWeight_; }
    // What operator() multiplies the normalised values by (1 + weight, or the frozen weight once precomputed),
    // and the array it is made from: the weight, or the frozen weight.
    tensor::Array scaleInUse() const { return effectiveWeight_ ? *effectiveWeight_ : scale(); }
    const tensor::Array& scaleSource() const { return effectiveWeight_ ? *effectiveWeight_ : weight_; }

private:
    // 1 + weight in float32, made anew when the weight is another array.
    tensor::Array scale() const;

    float eps_;
    std::optional<std::int64_t> groupSize_;
    tensor::Array weight_;
    std::optional<tensor::Array> effectiveWeight_;
    mutable std::mutex scaleMutex_;
    mutable std::optional<tensor::Array> scale_;
    mutable const void* scaleSource_ = nullptr;
};

}  // namespace ploven
