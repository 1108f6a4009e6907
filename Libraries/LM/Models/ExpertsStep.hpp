#pragma once

// One token's chosen experts in one parallel region on the int8 decode form: each row's input quantised once
// per weight format, every chosen expert's gate and up products with the activation between them, the hidden
// rows quantised, and the down products with the weighted sum (the rows routed to one expert multiplied with
// each part of its weights in one call, so that it is read and decoded once for all of them, with the bits each
// row's own product has), each output row computed by one thread alone
// (so the result does not depend on how many threads share the work) and rounded where the gathered path rounds.

#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/SwitchLayers.hpp"
#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedRowProduct.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lm {

// Expert `expert`'s matrix of a packed expert layer without a bias, as a row product.
std::optional<tensor::QuantizedRowProduct> expertRowProduct(const nn::SwitchLinear& module, std::int64_t expert);
// A packed linear layer without a bias as a row product.
std::optional<tensor::QuantizedRowProduct> linearRowProduct(const nn::Linear& module);

// One expert's products: without a gate, the hidden value is of the up product's output alone.
struct ExpertProducts {
    std::optional<tensor::QuantizedRowProduct> gate;
    tensor::QuantizedRowProduct up;
    tensor::QuantizedRowProduct down;
};

// Every expert's products of a packed expert layer, made once: slicing them out of the layer's arrays anew for
// each token cost a decode step as much as a small product.
class ExpertRowProducts {
public:
    // Nothing when a matrix is not packed in the int8 decode form or the shapes do not chain (gate may be null).
    static std::optional<ExpertRowProducts> of(const nn::SwitchLinear* gate, const nn::SwitchLinear& up,
                                               const nn::SwitchLinear& down);
    // Whether these are the layers, holding the arrays, the products were made from.
    bool current(const nn::SwitchLinear* gate, const nn::SwitchLinear& up, const nn::SwitchLinear& down) const;

    std::size_t size() const { return products_.size(); }
    const ExpertProducts& operator[](std::int64_t expert) const { return products_[static_cast<std::size_t>(expert)]; }
    // The hidden width, and the type of every table.
    std::int64_t width() const { return products_.front().up.outputs(); }
    tensor::Dtype tableType() const { return tableType_; }

private:
    static std::vector<const void*> arraysOf(const nn::SwitchLinear* gate, const nn::SwitchLinear& up,
                                             const nn::SwitchLinear& down);

    std::vector<const void*> arrays_;
    std::vector<ExpertProducts> products_;
    tensor::Dtype tableType_ = tensor::Dtype::float32;
};

// up[i], for i < count, becomes the hidden value stored as `type` from the gate's output gate[i] (gate null without
// a gate) and the up product's up[i].
using ExpertHidden = void (*)(tensor::Dtype type, const float* gate, float* up, std::int64_t count);

struct ChosenExperts {
    // Per row of x its `chosen` experts' products, then a shared expert's when `shared` is set; held by the
    // caller for the step (a copy per token cost the step a small product's time in allocations).
    std::vector<const ExpertProducts*> products;
    std::int64_t chosen = 0;
    bool shared = false;
    // rows × chosen weights of the chosen experts' outputs; the shared expert's output is added unweighted.
    std::vector<float> weights;
    ExpertHidden hidden = nullptr;
};

// The experts' weighted sum for each row of x [..., width] (one token a row), of x's type. Nothing when a matrix
// does not fit the row's width, or a value of x or of a hidden row is not finite.
std::optional<tensor::Array> chosenExpertsStep(const tensor::Array& x, const ChosenExperts& experts);

// chosenExpertsStep's work as phases of a region that the caller holds, with what it works in kept from call to
// call.
class ChosenExpertsPhases {
public:
    ChosenExpertsPhases();
    ~ChosenExpertsPhases();

    // On one thread, before the phases (the caller's before the region, or one chunk's inside it): the rows × width
    // values of `type` through `experts`, which must outlive the phases. False where chosenExpertsStep gives
    // nothing whatever the values; the phases then do nothing.
    bool begin(tensor::Dtype type, std::int64_t rows, std::int64_t width, const ChosenExperts& experts);
    // On every thread of the region: `input` (the rows' values as floats) through the experts, the sums stored as
    // the rows' type into `out`. A value of a row or of a hidden row that is not finite sets `nonFinite`.
    void phases(tensor::ThreadPool::Region& region, const float* input, std::byte* out, std::atomic<bool>& nonFinite);

private:
    struct Workspace;
    std::unique_ptr<Workspace> w_;
};

} // namespace lm
