#pragma once

// What the one-region token steps of the model families share: the quantised projections and norms a step's plan
// holds (each knowing whether the model still has the arrays it was made from), and a thread's view of the region
// with the work every step does in it: phases of chunks, int8 row quantisation and products that turn to NaN
// once an input was not finite, and the rotary embedding of one head.

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/Models/FusedTokenStep.hpp"
#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/NN/Activations.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Normalization.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/NN/RoPE.hpp"
#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/fast/Attention.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedRowProduct.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lm::token_step {

using tensor::Array;
using tensor::Dtype;
using tensor::QuantizedRow;
using tensor::QuantizedRowProduct;
using Region = tensor::ThreadPool::Region;

// An array of the activations' type in the row-major form the steps read and write in place.
Array rowMajor(const Array& array, Dtype type);

// The rows of one token in a [1, heads, tokens, width] array, a head at a time: a cache's buffer at the token's
// position, or an array of the token alone.
struct HeadRows {
    Array array;
    std::int64_t position = 0;

    void store(std::int64_t head, const float* values);
};

// A small float vector (a norm's weight, a bias, a scale) converted once, with the array it came from.
struct Vector {
    const void* source = nullptr;
    std::vector<float> values;

    static Vector of(const Array& array);
    bool current(const Array& array) const { return array.rawData() == source; }
};

class StepThread;

// A quantised linear layer as the int8 row form multiplies it.
struct Projection {
    const nn::QuantizedLinear* layer = nullptr;
    std::optional<QuantizedRowProduct> product;
    Vector bias; // empty without one

    // The layer's product, or nothing when the int8 form does not take it.
    static std::optional<Projection> of(const std::shared_ptr<nn::Linear>& linear);
    bool current(const std::shared_ptr<nn::Linear>& linear) const;
    Dtype tableType() const { return layer->scales().dtype(); }
};

// Packed projections of the same input without biases (a block's input projections), for the few rows of a
// decode step (one token each): each row quantised once per weight format and every projection's weight rows in
// one phase of one region, each weight row multiplied with every row in one call (read once for all of them),
// each output rounded to the rows' type as the layer-by-layer product stores it: the layers' own products' bits.
class SharedInputProjections {
public:
    using Linears = std::vector<std::shared_ptr<nn::Linear>>;

    // Rows up to which a call takes them; more are a prompt's, which the layers' own products serve.
    static constexpr std::int64_t maxRows = 8;

    // `held` for these layers, made anew when it is of others; nothing when one is not in the int8 row form, has
    // a bias or takes another input width. `declined`: the layers (and their arrays) making one last failed for,
    // so that it is not tried again on every token.
    static const SharedInputProjections* kept(std::unique_ptr<SharedInputProjections>& held,
                                              std::vector<const void*>& declined, const Linears& linears);
    // x [..., k], up to maxRows rows, into one array [..., n] of x's type per layer; nothing when x is not of a
    // step type or has more rows, a layer's tables are wider than it, or a value of x is not finite.
    std::optional<std::vector<Array>> operator()(const Array& x) const;

    // What a call works in, kept by each calling thread from token to token.
    struct Workspace;
    // One call on rows of `shape` and `type`, begun on the calling thread before the region its phases run in:
    // the arrays its outputs are stored into, one [..., n] of the rows' type per layer.
    struct Call {
        std::vector<Array> outputs;
        Dtype type = Dtype::float32;
        std::int64_t tokens = 0;
        Workspace* workspace = nullptr;
    };
    // Nothing where operator() gives nothing for every x of this shape and type.
    std::optional<Call> begin(const tensor::Shape& shape, Dtype type) const;
    // Two phases of a region: the rows `input` (tokens × k floats, the rows' values, which the phases before may
    // write) quantised once per format, then every layer's weight rows times all of them, stored into the outputs.
    // A value that is not finite sets the thread's flag.
    void phases(StepThread& thread, Call& call, const float* input) const;

private:
    bool current(const Linears& linears) const;

    std::vector<Projection> projections_;
};

// One packed layer's product of a decode step's few rows through SharedInputProjections where it takes them (one
// region, the rows quantised by its threads), else the layer's own: the same values either way.
class TokenRowProjection {
public:
    Array operator()(const std::shared_ptr<nn::Linear>& linear, const Array& x);

private:
    std::unique_ptr<SharedInputProjections> held_;
    std::vector<const void*> declined_;
};

struct Norm {
    const nn::RMSNorm* module = nullptr;
    Vector weight;
    float eps = 0;

    static Norm of(const std::shared_ptr<nn::RMSNorm>& norm);
    bool current(const std::shared_ptr<nn::RMSNorm>& norm) const {
        return norm.get() == module && (!norm || weight.current(norm->weight()));
    }
};

// The output head of a step: a packed embedding table (tied) or a packed linear layer without a bias, with the
// type its logits are stored as for activations of `type`.
struct Head {
    const nn::Module* module = nullptr;
    std::optional<QuantizedRowProduct> product;
    Dtype logitsType = Dtype::float32;

    // Nothing when the int8 form does not take the module or its rows are not `inputs` wide.
    static std::optional<Head> of(const nn::Module& module, Dtype type, std::int64_t inputs);
    bool current(const nn::Module& now) const;
    std::int64_t vocabulary() const { return product->outputs(); }
};

// One layer's attention to its cache for the one token of a step. A plain cache (KVCacheSimple) takes the new
// keys and values straight from the region's threads, which then attend to it in the region; any other kind (or
// none: the token attends to itself at position 0) is updated and attended to after the region.
class TokenAttention {
public:
    // Before the region: where the token's keys and values [1, kvHeads, 1, headDim] of `type` go, for queries
    // [1, heads, 1, headDim] whose attention the region writes to `attended` when it attends itself.
    void begin(KVCache* cache, std::int64_t kvHeads, std::int64_t headDim, Dtype type, const Array& queries,
               float scale, const Array& attended);
    std::int64_t position() const { return position_; }
    // body in one region of the pool, then, for a layer begun (`attends`), the attention in the same region when it
    // attends itself. A region that fails gives a plain cache's new position back.
    void inRegion(tensor::ThreadPool& pool, bool attends, const std::function<void(Region&)>& body);
    // After the region: the attention's output as `type`, row-major.
    Array finish(const Array& queries, const Array& attended, const tensor::fast::AttentionMask& mask, Dtype type);
    HeadRows keys, values;

private:
    KVCache* cache_ = nullptr;
    KVCacheSimple* plain_ = nullptr;
    std::int64_t position_ = 0;
    float scale_ = 1;
    tensor::fast::RegionAttention attention_;
};

// The vector kernel of a gate activation, for those the steps apply as the layer-by-layer path does; nothing for
// the others.
std::optional<tensor::kernels::simd::UnaryOp> gateKernel(nn::ActivationFunction activation);

// up[i] = activation(gate[i]) · up[i] through the vector kernels, the gate, its activation, up and the product
// each stored as `type` as the layer-by-layer path stores them.
void applyGate(tensor::kernels::simd::UnaryOp activation, Dtype type, const float* gate, float* up, std::int64_t count);

// values[0, count) stored as `type` a run at a time, apply(stored, n) called on each stored run of n values of
// `type`, and loaded back: elementwise work on the vector kernels, rounded as the layer-by-layer path stores it.
template <class Apply>
void inStoredRuns(Dtype type, float* values, std::int64_t count, Apply&& apply) {
    constexpr std::int64_t run = 256;
    alignas(64) std::byte stored[run * sizeof(float)];
    for (std::int64_t at = 0; at < count; at += run) {
        const auto n = static_cast<std::size_t>(std::min(run, count - at));
        storeAs(values + at, n, type, stored);
        apply(stored, n);
        loadAs(stored, n, type, values + at);
    }
}

// values[0, count) = op(values) as the vector kernel computes it on them stored as `type`, loaded back.
void applyStored(tensor::kernels::simd::UnaryOp op, Dtype type, float* values, std::int64_t count);

// values[0, count) rounded to `type` in place, as storing them would.
void roundInPlace(Dtype type, float* values, std::int64_t count);

// out[i], for i in [begin, end), = the sum over j < k in order of rows[j · stride + i] rounded to `type` times
// weights[j], rounded to `type`: a routed layer's weighted sum of its chosen experts. Rounds the rows' values in
// place.
void weightedSum(Dtype type, float* rows, std::int64_t stride, const float* weights, std::int64_t k,
                 std::int64_t begin, std::int64_t end, float* out);

// rows[i] as `count` rows of `format` and `length` (or more rows), made anew only when the one there is of others
// or has fewer rows: a decode step's rows are kept from token to token.
QuantizedRow& reusedRow(std::vector<std::unique_ptr<QuantizedRow>>& rows, std::size_t i,
                        const tensor::quantized::KernelFormat& format, std::int64_t length, std::int64_t count = 1);

// Keeps a step's plan: true when it is `current`, or else the plan is dropped and made anew by `make`. A model
// whose `fingerprint` (its layers and some of their arrays) is `declined`, the one making a plan last failed
// for, is not tried again on every token: making one reads every expert's matrices.
template <class Plan, class Fingerprint, class Make>
bool keepPlan(bool current, std::unique_ptr<Plan>& plan, std::vector<const void*>& declined, Fingerprint&& fingerprint,
              Make&& make) {
    if (current) {
        return true;
    }
    plan.reset();
    std::vector<const void*> arrays = fingerprint();
    if (arrays == declined) {
        return false;
    }
    declined.clear();
    if (!make()) {
        declined = std::move(arrays);
        return false;
    }
    return true;
}

// Each layer and the storage of its weights: what a plan made of them is known by.
std::vector<const void*> layerArrays(const std::vector<std::shared_ptr<nn::Linear>>& linears);

// Weight rows a chunk of a product is counted in: whole passes of the int8 kernel.
inline constexpr std::int64_t rowUnit = 16;

// One thread's part in a step's region. Values are rounded to `type` where the layer-by-layer path stores them.
// `nonFinite` is the step's flag: set once a row to quantise held a value that is not finite, after which every
// product is NaN, as the float form's would be once the value reaches a norm.
class StepThread {
public:
    StepThread(Region& region, Dtype type, std::atomic<bool>& nonFinite)
        : region_(region), type_(type), nonFinite_(nonFinite) {}

    float round(float value) const { return roundTo(type_, value); }

    // One phase of the region over [0, total) in chunks of `unit`.
    template <class Body>
    void forEach(std::int64_t total, std::int64_t unit, Body&& body) {
        region_.forEach(static_cast<std::size_t>(total), static_cast<std::size_t>(unit),
                        [&](std::size_t begin, std::size_t end) {
                            body(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end));
                        });
    }

    // Whole passes of the int8 kernel, about sixteen chunks a thread so that a late thread's share is taken over:
    // with eight, the others waited for the last chunks at the end of each phase about a tenth of a step. All the
    // rows in one chunk where the region has one thread.
    std::int64_t rowsPerChunk(std::int64_t rows) const;
    // Whole units of n, a share per thread: the chunks of elementwise work are too short for more of them to pay
    // for the taking.
    std::int64_t sharesOf(std::int64_t n, std::int64_t unit) const {
        const auto threads = static_cast<std::int64_t>(region_.count());
        return std::max(unit, ((n + threads - 1) / threads + unit - 1) / unit * unit);
    }
    // rowsPerChunk rounded up to whole parts of a row that the chunks quantise.
    std::int64_t partsPerChunk(std::int64_t rows, std::int64_t partUnit) const {
        return (rowsPerChunk(rows) + partUnit - 1) / partUnit * partUnit;
    }

    // values[begin, end) into row `at` of `row`.
    void quantize(const float* values, QuantizedRow& row, std::int64_t begin, std::int64_t end, std::int64_t at = 0) {
        if (!row.quantizePart(values, begin, end, at)) {
            nonFinite_.store(true);
        }
    }

    // A phase: normed = rmsNorm(x) of the n values of x (final by the phase), quantised into `row` part by part.
    void normAndQuantize(const Norm& norm, const float* x, std::int64_t n, float* normed, QuantizedRow& row);

    // A phase: the values of `input` (one row of a step type) into `values` as floats, quantised into `row` part by
    // part.
    void loadAndQuantize(const Array& input, float* values, QuantizedRow& row);

    // Weight rows first .. end - 1 of the product times `row` into out + first.
    void multiply(const QuantizedRowProduct& product, const QuantizedRow& row, std::int64_t first, std::int64_t end,
                  float* out) const;
    // The same for the first `count` rows of `rows` in one call, row r's into out + r * outStride + first.
    void multiply(const QuantizedRowProduct& product, const QuantizedRow& rows, std::int64_t count, std::int64_t first,
                  std::int64_t end, float* out, std::int64_t outStride) const;

    // The rotation of one head at the position of `cosines` and `sines`, rounded where rope's input and output are
    // stored.
    void rotate(const nn::RoPE& rope, const float* cosines, const float* sines, float* values) const;

    Region& region() { return region_; }

private:
    Region& region_;
    Dtype type_;
    std::atomic<bool>& nonFinite_;
};

// The names a family's plan is written in.
template <class Configuration, class Layer>
struct PlanNames {
    using Plan = TokenStepPlan<Configuration, Layer>;
    using Model = typename FusedTokenStep<Configuration, Layer>::Model;
    using Projection = token_step::Projection;
    using Norm = token_step::Norm;
    using Vector = token_step::Vector;
};

} // namespace lm::token_step

namespace lm {

// What every family's step does alike, over the family's plan; each family's source file instantiates it.
template <class Configuration, class Layer>
FusedTokenStep<Configuration, Layer>::FusedTokenStep() = default;

template <class Configuration, class Layer>
FusedTokenStep<Configuration, Layer>::~FusedTokenStep() = default;

template <class Configuration, class Layer>
bool FusedTokenStep<Configuration, Layer>::prepare(const Model& model) {
    return token_step::keepPlan(
        plan_ && plan_->current(model), plan_, declined_, [&] { return Plan::fingerprint(model); },
        [&] { return (plan_ = Plan::make(model)) != nullptr; });
}

template <class Configuration, class Layer>
std::optional<Array> FusedTokenStep<Configuration, Layer>::operator()(const Model& model, const Array& embedded,
                                                                      const KVCacheList& cache,
                                                                      tensor::ThreadPool& pool) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || embedded.ndim() != 3 || embedded.dim(0) != 1 || embedded.dim(1) != 1 ||
        tensor::decodeActivations() != tensor::DecodeActivations::int8 || !prepare(model) ||
        embedded.dtype() != plan_->type || embedded.dim(2) != plan_->hidden ||
        std::any_of(cache.begin(), cache.end(), [](const auto& layer) { return !layer; })) {
        return std::nullopt;
    }
    return plan_->step(embedded, cache, pool);
}

}  // namespace lm
