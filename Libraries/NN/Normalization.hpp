#pragma once

// Normalisation layers over the last axis, computed in float32 whatever the storage type.

#include "Libraries/NN/Module.hpp"

namespace nn {

// x · rsqrt(mean(x²) + eps) · weight; weight [dimensions], ones when built.
class RMSNorm : public Module {
public:
    explicit RMSNorm(std::int64_t dimensions, float eps = 1e-5f);
    Array operator()(const Array& x) const;

    const Array& weight() const { return weight_; }
    float eps() const { return eps_; }

private:
    Array weight_;
    float eps_;
};

// (x − mean) · rsqrt(variance + eps) · weight + bias; with `affine` off neither array exists, with `bias` off
// only the weight does.
class LayerNorm : public Module {
public:
    explicit LayerNorm(std::int64_t dimensions, float eps = 1e-5f, bool affine = true, bool bias = true);
    Array operator()(const Array& x) const;

    float eps() const { return eps_; }

private:
    std::optional<Array> weight_;
    std::optional<Array> bias_;
    float eps_;
};

} // namespace nn
