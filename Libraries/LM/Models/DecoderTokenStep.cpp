#include "Libraries/LM/Models/DecoderTokenStep.hpp"

#include "Libraries/LM/Models/DecoderBlocks.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace lm {

using tensor::Dtype;
using token_step::HeadRows;
using tensor::QuantizedRow;
using tensor::QuantizedRowProduct;
using token_step::rowMajor;

struct DecoderTokenStep::Plan {
    using Projection = token_step::Projection;
    using Norm = token_step::Norm;

    struct Layer {
        const DecoderLayer* module;
        Projection q, k, v, o, gate, up, down;
        Norm inputNorm, postNorm, qNorm, kNorm;
    };

    std::vector<Layer> layers;
    Norm finalNorm;
    std::optional<token_step::Head> head;
    Dtype type = Dtype::float32; // of the activations: the tables' type
    int heads = 0, keyValueHeads = 0, headDim = 0;
    float scale = 1;
    std::int64_t hidden = 0, intermediate = 0;

    bool current(const DecoderModel& model) const;
};

struct DecoderTokenStep::Buffers {
    explicit Buffers(const Plan& plan)
        : x(static_cast<std::size_t>(plan.hidden)), normed(x.size()), projected(x.size()),
          q(static_cast<std::size_t>(plan.heads * plan.headDim)),
          k(static_cast<std::size_t>(plan.keyValueHeads * plan.headDim)), v(k.size()), attended(q.size()),
          gate(static_cast<std::size_t>(plan.intermediate)), up(gate.size()),
          logits(static_cast<std::size_t>(plan.head->vocabulary())),
          cosines(static_cast<std::size_t>(plan.headDim / 2)), sines(cosines.size()),
          queries(Array::empty({1, plan.heads, 1, plan.headDim}, plan.type)),
          attendedRows(Array::empty(queries.shape(), plan.type)),
          hiddenRow(plan.layers.front().q.product->format(), plan.hidden),
          attendedRow(plan.layers.front().o.product->format(), plan.heads * plan.headDim),
          gatedRow(plan.layers.front().down.product->format(), plan.intermediate),
          headRow(plan.head->product->format(), plan.hidden) {}

    std::vector<float> x; // the residual stream
    std::vector<float> normed, projected, q, k, v, attended, gate, up, logits;
    std::vector<float> cosines, sines;
    std::int64_t anglesPosition = -1;
    // The layer's rotated queries, the attention's output [1, heads, 1, headDim] (the region's own, or what the
    // cache's attention gave) and where its keys and values go.
    Array queries;
    Array attendedRows, attendedInput;
    token_step::TokenAttention attention;
    QuantizedRow hiddenRow, attendedRow, gatedRow, headRow;
    // Set when an input row held a value that is not finite: every product after it is NaN, as the float form's
    // would be once the value reaches a norm.
    std::atomic<bool> nonFinite = false;
};

bool DecoderTokenStep::Plan::current(const DecoderModel& model) const {
    const DecoderStack& stack = *model.model_;
    if (stack.layers_.size() != layers.size() || !finalNorm.current(stack.norm_)) {
        return false;
    }
    if (!head->current(headOf(model))) {
        return false;
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        const DecoderLayer& module = *stack.layers_[i];
        const DecoderAttention& attention = *module.selfAttn_;
        const GatedFeedForward& mlp = *module.mlp_;
        if (&module != layer.module || !layer.q.current(attention.qProj_) || !layer.k.current(attention.kProj_) ||
            !layer.v.current(attention.vProj_) || !layer.o.current(attention.oProj_) ||
            !layer.gate.current(mlp.gateProj_) || !layer.up.current(mlp.upProj_) || !layer.down.current(mlp.downProj_) ||
            !layer.inputNorm.current(module.inputLayernorm_) || !layer.postNorm.current(module.postAttentionLayernorm_) ||
            !layer.qNorm.current(attention.qNorm_) || !layer.kNorm.current(attention.kNorm_)) {
            return false;
        }
    }
    return true;
}

const nn::Module& DecoderTokenStep::headOf(const DecoderModel& model) {
    return model.lmHead_ ? static_cast<const nn::Module&>(*model.lmHead_)
                         : static_cast<const nn::Module&>(*model.model_->embedTokens_);
}

DecoderTokenStep::DecoderTokenStep() = default;
DecoderTokenStep::~DecoderTokenStep() = default;

bool DecoderTokenStep::prepare(const DecoderModel& model) {
    if (plan_ && plan_->current(model)) {
        return true;
    }
    plan_.reset();
    buffers_.reset();
    const DecoderStack& stack = *model.model_;
    if (stack.layers_.empty()) {
        return false;
    }
    auto plan = std::make_unique<Plan>();
    const DecoderAttention& first = *stack.layers_.front()->selfAttn_;
    plan->heads = first.heads_;
    plan->keyValueHeads = first.keyValueHeads_;
    plan->headDim = first.headDim_;
    plan->scale = first.scale_;
    plan->finalNorm = Plan::Norm::of(stack.norm_);
    for (const auto& layerModule : stack.layers_) {
        const DecoderAttention& attention = *layerModule->selfAttn_;
        const GatedFeedForward& mlp = *layerModule->mlp_;
        if (mlp.gateActivation_ || attention.rope_->dimensions() > attention.headDim_) {
            return false;
        }
        auto q = Plan::Projection::of(attention.qProj_), k = Plan::Projection::of(attention.kProj_),
             v = Plan::Projection::of(attention.vProj_), o = Plan::Projection::of(attention.oProj_),
             gate = Plan::Projection::of(mlp.gateProj_), up = Plan::Projection::of(mlp.upProj_),
             down = Plan::Projection::of(mlp.downProj_);
        if (!q || !k || !v || !o || !gate || !up || !down) {
            return false;
        }
        plan->layers.push_back({layerModule.get(), std::move(*q), std::move(*k), std::move(*v), std::move(*o),
                                std::move(*gate), std::move(*up), std::move(*down),
                                Plan::Norm::of(layerModule->inputLayernorm_),
                                Plan::Norm::of(layerModule->postAttentionLayernorm_), Plan::Norm::of(attention.qNorm_),
                                Plan::Norm::of(attention.kNorm_)});
    }
    // One row form per input: every layer's matrices of one format, their tables of one type.
    const Plan::Layer& front = plan->layers.front();
    plan->type = front.q.tableType();
    plan->hidden = front.q.product->inputs();
    plan->intermediate = front.gate.product->outputs();
    for (const Plan::Layer& layer : plan->layers) {
        for (const Plan::Projection* p : {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down}) {
            if (p->product->format() != front.q.product->format() || p->tableType() != plan->type) {
                return false;
            }
        }
    }
    plan->head = token_step::Head::of(headOf(model), plan->type, plan->hidden);
    if (!plan->head) {
        return false;
    }
    buffers_ = std::make_unique<Buffers>(*plan);
    plan_ = std::move(plan);
    return true;
}

// The step's work inside one region, for one thread: a sequence of phases whose chunks the region's threads
// take as they come. Shared buffers are read and written only inside chunks.
class DecoderTokenStep::Thread : token_step::StepThread {
public:
    Thread(token_step::Region& region, const Plan& plan, Buffers& buffers, const nn::RoPE& rope)
        : StepThread(region, plan.type, buffers.nonFinite), plan_(plan), b_(buffers), rope_(rope) {}

    void normAndQuantize(const Plan::Norm& norm, QuantizedRow& row) {
        StepThread::normAndQuantize(norm, b_.x.data(), plan_.hidden, b_.normed.data(), row);
    }

    // q, k and v of the layer a head at a time, with biases, norms and the rotation applied.
    void queriesKeysValues(const Plan::Layer& layer) {
        const std::int64_t d = plan_.headDim;
        forEach(plan_.heads + 2 * plan_.keyValueHeads, 1, [&](std::int64_t unit, std::int64_t) {
            std::int64_t head = unit;
            const Plan::Projection* projection = &layer.q;
            float* out = b_.q.data();
            const Plan::Norm* norm = &layer.qNorm;
            HeadRows* destination = nullptr; // the queries' own array when null
            if (head >= plan_.heads + plan_.keyValueHeads) {
                head -= plan_.heads + plan_.keyValueHeads;
                projection = &layer.v;
                out = b_.v.data();
                norm = nullptr;
                destination = &b_.attention.values;
            } else if (head >= plan_.heads) {
                head -= plan_.heads;
                projection = &layer.k;
                out = b_.k.data();
                norm = &layer.kNorm;
                destination = &b_.attention.keys;
            }
            const std::int64_t first = head * d;
            multiply(*projection->product, b_.hiddenRow, first, first + d, out);
            float* values = out + first;
            const std::vector<float>& bias = projection->bias.values;
            for (std::int64_t i = 0; i < d; ++i) {
                values[i] = round(values[i]);
                if (!bias.empty()) {
                    values[i] = round(values[i] + bias[static_cast<std::size_t>(first + i)]);
                }
            }
            if (norm != nullptr) {
                if (norm->module != nullptr) {
                    const float scale = 1.0f / std::sqrt(sumOfSquares(values, d) / static_cast<float>(d) + norm->eps);
                    for (std::int64_t i = 0; i < d; ++i) {
                        values[i] = round(values[i] * scale * norm->weight.values[static_cast<std::size_t>(i)]);
                    }
                }
                rotate(values);
            }
            if (destination != nullptr) {
                destination->store(head, values);
            } else {
                auto* queries = static_cast<std::byte*>(b_.queries.mutableRawData());
                storeAs(values, static_cast<std::size_t>(d), plan_.type,
                        queries + first * static_cast<std::int64_t>(b_.queries.itemsize()));
            }
        });
    }

    // o_proj of the attended row added to the residual stream, then the gated feed-forward added to it.
    void attentionOutputAndFeedForward(const Plan::Layer& layer) {
        // The attention's output as the layer-by-layer path holds it, a part at a time.
        loadAndQuantize(b_.attendedInput, b_.attended.data(), b_.attendedRow);
        addProduct(*layer.o.product, b_.attendedRow);
        normAndQuantize(layer.postNorm, b_.hiddenRow);
        // Chunks of whole parts of the down product's input, so that each quantises its own rows and the
        // threads wait once for gate, up and the quantised row.
        forEach(plan_.intermediate, partsPerChunk(plan_.intermediate, b_.gatedRow.partUnit()),
                [&](std::int64_t begin, std::int64_t end) {
            multiply(*layer.gate.product, b_.hiddenRow, begin, end, b_.gate.data());
            multiply(*layer.up.product, b_.hiddenRow, begin, end, b_.up.data());
            token_step::applyGate(tensor::kernels::simd::UnaryOp::silu, plan_.type, b_.gate.data() + begin,
                                  b_.up.data() + begin, end - begin);
            quantize(b_.up.data(), b_.gatedRow, begin, end);
        });
        addProduct(*layer.down.product, b_.gatedRow);
    }

    // The logits stored as `out`'s type.
    void logits(Array& out) {
        normAndQuantize(plan_.finalNorm, b_.headRow);
        const auto size = static_cast<std::int64_t>(out.itemsize());
        const std::int64_t vocabulary = plan_.head->vocabulary();
        forEach(vocabulary, rowsPerChunk(vocabulary), [&](std::int64_t begin, std::int64_t end) {
            multiply(*plan_.head->product, b_.headRow, begin, end, b_.logits.data());
            storeAs(b_.logits.data() + begin, static_cast<std::size_t>(end - begin), out.dtype(),
                    static_cast<std::byte*>(out.mutableRawData()) + begin * size);
        });
    }

private:
    // x += the product, rounded as the sum of two stored values.
    void addProduct(const QuantizedRowProduct& product, const QuantizedRow& row) {
        forEach(plan_.hidden, rowsPerChunk(plan_.hidden), [&](std::int64_t begin, std::int64_t end) {
            multiply(product, row, begin, end, b_.projected.data());
            for (std::int64_t i = begin; i < end; ++i) {
                const auto at = static_cast<std::size_t>(i);
                b_.x[at] = round(b_.x[at] + round(b_.projected[at]));
            }
        });
    }

    void rotate(float* values) const { StepThread::rotate(rope_, b_.cosines.data(), b_.sines.data(), values); }

    const Plan& plan_;
    Buffers& b_;
    const nn::RoPE& rope_;
};

std::optional<Array> DecoderTokenStep::operator()(const DecoderModel& model, const Array& tokens,
                                                  const KVCacheList& cache, tensor::ThreadPool& pool) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || tokens.ndim() != 2 || tokens.dim(0) != 1 || tokens.dim(1) != 1 ||
        tensor::decodeActivations() != tensor::DecodeActivations::int8 || !prepare(model) ||
        cache.size() != plan_->layers.size()) {
        return std::nullopt;
    }
    const DecoderStack& stack = *model.model_;
    const Array embedded = (*stack.embedTokens_)(tokens);
    if (embedded.dtype() != plan_->type || embedded.size() != plan_->hidden) {
        return std::nullopt;
    }
    const Plan& plan = *plan_;
    Buffers& buffers = *buffers_;
    const Array x = rowMajor(embedded, plan.type);
    loadAs(x.rawData(), buffers.x.size(), plan.type, buffers.x.data());
    buffers.nonFinite = false;

    Array logits = Array::empty({1, 1, plan.head->vocabulary()}, plan.head->logitsType);
    for (std::size_t l = 0; l <= plan.layers.size(); ++l) {
        const bool last = l == plan.layers.size();
        const nn::RoPE& rope = *stack.layers_[last ? l - 1 : l]->selfAttn_->rope_;
        if (!last) {
            buffers.attention.begin(cache[l].get(), plan.keyValueHeads, plan.headDim, plan.type, buffers.queries,
                                    plan.scale, buffers.attendedRows);
            if (buffers.attention.position() != buffers.anglesPosition) {
                buffers.anglesPosition = buffers.attention.position();
                rope.angles(buffers.anglesPosition, buffers.cosines.data(), buffers.sines.data());
            }
        }
        // The previous layer's attention output and feed-forward, then this layer's attention.
        buffers.attention.inRegion(pool, !last, [&](token_step::Region& region) {
            Thread thread(region, plan, buffers, rope);
            if (l > 0) {
                thread.attentionOutputAndFeedForward(plan.layers[l - 1]);
            }
            if (last) {
                thread.logits(logits);
            } else {
                thread.normAndQuantize(plan.layers[l].inputNorm, buffers.hiddenRow);
                thread.queriesKeysValues(plan.layers[l]);
            }
        });
        if (!last) {
            buffers.attendedInput =
                buffers.attention.finish(buffers.queries, buffers.attendedRows, tensor::fast::AttentionMask{}, plan.type);
        }
    }
    return logits;
}

} // namespace lm
