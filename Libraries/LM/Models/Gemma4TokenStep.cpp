#include "Libraries/LM/Models/FusedTokenStep.hpp"

#include "Libraries/LM/Models/DecoderBlocks.hpp"
#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/LM/Models/Gemma4TextBlocks.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/NN/SwitchLayers.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace lm {

using tensor::Dtype;
using tensor::QuantizedRow;
using tensor::QuantizedRowProduct;

template <>
struct TokenStepPlan<Gemma4TextConfiguration, Gemma4DecoderLayer>
    : token_step::PlanNames<Gemma4TextConfiguration, Gemma4DecoderLayer> {
    struct Buffers;
    class Thread;

    struct Layer {
        const Gemma4DecoderLayer* module = nullptr;
        const nn::RoPE* rope = nullptr;
        bool sliding = false;
        int heads = 0, keyValueHeads = 0, headDim = 0;
        float valueEps = 0; // of the values' unweighted norm
        Projection q, k, o;
        std::optional<Projection> v; // none: the values are the key projection
        Norm inputNorm, qNorm, kNorm, postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm;
        Projection gate, up, down;
        tensor::kernels::simd::UnaryOp activation{}; // of the dense and the experts' gates
        // The routed experts beside the dense feed-forward, when the layer has them.
        std::optional<ExpertRowProducts> experts;
        Projection router;
        Vector routerScale, perExpertScale;
        float routerEps = 0, rootSize = 0;
        int topK = 0;
        Norm postFeedforwardNorm1, preFeedforwardNorm2, postFeedforwardNorm2;
        Vector layerScalar;
    };

    std::vector<Layer> layers;
    Norm finalNorm;
    std::optional<token_step::Head> head;
    Dtype type = Dtype::float32; // of the activations: the tables' type
    std::optional<float> softcap;
    int slidingWindow = 0;
    std::int64_t hidden = 0, topK = 0, expertWidth = 0;

    bool current(const Model& model) const;
    static std::vector<const void*> fingerprint(const Model& model);
    static std::unique_ptr<Plan> make(const Model& model);
    std::optional<Array> step(const Array& embedded, const KVCacheList& cache, tensor::ThreadPool& pool) const;

    // The step's buffers, made with the plan.
    std::unique_ptr<Buffers> scratch;
};

struct Gemma4TokenStep::Plan::Buffers {
    // What differs from layer to layer with its head width: the rotated queries, the attention's output
    // [1, heads, 1, headDim] (the region's own, or what the cache's attention gave) and its quantised row, and the
    // feed-forward's hidden row.
    struct Layer {
        Array queries, attendedRows;
        std::unique_ptr<QuantizedRow> attendedRow, gatedRow;
    };
    // The rotation of one kind of layer at a position.
    struct Angles {
        const nn::RoPE* rope = nullptr;
        std::int64_t position = -1;
        std::vector<float> cosines, sines;
    };

    explicit Buffers(const Plan& plan) {
        const auto hidden = static_cast<std::size_t>(plan.hidden);
        for (std::vector<float>* row : {&x, &normed, &routerInput, &expertInput, &projected, &h, &dense, &routed,
                                        &branches}) {
            row->resize(hidden);
        }
        std::int64_t queryWidth = 0, keyWidth = 0, width = 0, experts = 0;
        for (const Plan::Layer& layer : plan.layers) {
            queryWidth = std::max<std::int64_t>(queryWidth, layer.heads * layer.headDim);
            keyWidth = std::max<std::int64_t>(keyWidth, layer.keyValueHeads * layer.headDim);
            width = std::max(width, layer.gate.product->outputs());
            experts = std::max(experts, layer.experts ? layer.router.product->outputs() : 0);
            const tensor::Shape queryShape{1, layer.heads, 1, layer.headDim};
            layers.push_back({Array::empty(queryShape, plan.type), Array::empty(queryShape, plan.type),
                              std::make_unique<QuantizedRow>(layer.o.product->format(), layer.o.product->inputs()),
                              std::make_unique<QuantizedRow>(layer.down.product->format(), layer.down.product->inputs())});
            if (std::none_of(angles.begin(), angles.end(), [&](const Angles& a) { return a.rope == layer.rope; })) {
                const auto pairs = static_cast<std::size_t>(layer.rope->dimensions() / 2);
                angles.push_back({layer.rope, -1, std::vector<float>(pairs), std::vector<float>(pairs)});
            }
        }
        q.resize(static_cast<std::size_t>(queryWidth));
        attended.resize(q.size());
        k.resize(static_cast<std::size_t>(keyWidth));
        v.resize(k.size());
        for (std::vector<float>* row : {&gate, &gated}) {
            row->resize(static_cast<std::size_t>(width));
        }
        routerLogits.resize(static_cast<std::size_t>(experts));
        const Plan::Layer& front = plan.layers.front();
        hiddenRow = std::make_unique<QuantizedRow>(front.q.product->format(), plan.hidden);
        denseRow = std::make_unique<QuantizedRow>(front.gate.product->format(), plan.hidden);
        headRow = std::make_unique<QuantizedRow>(plan.head->product->format(), plan.hidden);
        if (front.experts) {
            routerRow = std::make_unique<QuantizedRow>(front.router.product->format(), plan.hidden);
            const ExpertProducts& expert = (*front.experts)[0];
            expertRow = std::make_unique<QuantizedRow>(expert.up.format(), plan.hidden);
            for (std::int64_t j = 0; j < plan.topK; ++j) {
                expertHiddenRows.push_back(std::make_unique<QuantizedRow>(expert.down.format(), plan.expertWidth));
            }
            const auto chosenValues = static_cast<std::size_t>(plan.topK * plan.expertWidth);
            expertGates.resize(chosenValues);
            expertHidden.resize(chosenValues);
            downOut.resize(static_cast<std::size_t>(plan.topK) * hidden);
            chosen.resize(static_cast<std::size_t>(plan.topK));
            weights.resize(chosen.size());
            probabilities.resize(front.experts->size());
            order.resize(probabilities.size());
        }
        logits.resize(static_cast<std::size_t>(plan.head->vocabulary()));
    }

    Angles& anglesOf(const nn::RoPE* rope) {
        return *std::find_if(angles.begin(), angles.end(), [&](const Angles& a) { return a.rope == rope; });
    }

    // The residual stream, the inputs of the norms' products, the attention output's product, the stream after
    // attention, and the feed-forward's two branches and their normed sum.
    std::vector<float> x, normed, routerInput, expertInput, projected, h, dense, routed, branches;
    std::vector<float> q, k, v, attended, gate, gated, routerLogits, logits;
    // The chosen experts' gate outputs and hidden values (topK rows of expertWidth) and down outputs (topK rows of
    // hiddenSize), their numbers and weights.
    std::vector<float> expertGates, expertHidden, downOut;
    std::vector<std::int64_t> chosen;
    std::vector<float> weights;
    // The router's softmax and the experts in order of it.
    std::vector<float> probabilities;
    std::vector<std::int64_t> order;
    std::vector<Layer> layers;
    std::vector<Angles> angles;
    Array attendedInput;
    token_step::TokenAttention attention;
    std::unique_ptr<QuantizedRow> hiddenRow, denseRow, routerRow, expertRow, headRow;
    std::vector<std::unique_ptr<QuantizedRow>> expertHiddenRows;
    std::atomic<bool> nonFinite = false;
};

bool Gemma4TokenStep::Plan::current(const Model& model) const {
    if (model.layers.size() != layers.size() || !finalNorm.current(model.norm) || !head->current(model.head)) {
        return false;
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        const Gemma4DecoderLayer& module = *model.layers[i];
        const Gemma4Attention& attention = *module.selfAttn_;
        const GatedFeedForward& mlp = *module.mlp_;
        if (&module != layer.module || !layer.q.current(attention.qProj_) || !layer.k.current(attention.kProj_) ||
            !layer.o.current(attention.oProj_) || (layer.v ? !layer.v->current(attention.vProj_) : !!attention.vProj_) ||
            !layer.gate.current(mlp.gateProj_) || !layer.up.current(mlp.upProj_) || !layer.down.current(mlp.downProj_) ||
            !layer.inputNorm.current(module.inputLayernorm_) || !layer.qNorm.current(attention.qNorm_) ||
            !layer.kNorm.current(attention.kNorm_) || !layer.postAttentionNorm.current(module.postAttentionLayernorm_) ||
            !layer.preFeedforwardNorm.current(module.preFeedforwardLayernorm_) ||
            !layer.postFeedforwardNorm.current(module.postFeedforwardLayernorm_) ||
            !layer.layerScalar.current(module.layerScalar_) || !!module.experts_ != layer.experts.has_value()) {
            return false;
        }
        if (layer.experts) {
            const Gemma4Router& router = *module.router_;
            const nn::SwitchGLU& glu = *module.experts_;
            if (!layer.experts->current(glu.gateProj().get(), *glu.upProj(), *glu.downProj()) ||
                !layer.router.current(router.proj_) ||
                !layer.routerScale.current(router.scale_) || !layer.perExpertScale.current(router.perExpertScale_) ||
                !layer.postFeedforwardNorm1.current(module.postFeedforwardLayernorm1_) ||
                !layer.preFeedforwardNorm2.current(module.preFeedforwardLayernorm2_) ||
                !layer.postFeedforwardNorm2.current(module.postFeedforwardLayernorm2_)) {
                return false;
            }
        }
    }
    return true;
}

std::vector<const void*> Gemma4TokenStep::Plan::fingerprint(const Model& model) {
    std::vector<const void*> arrays{&model.head, model.norm.get()};
    for (const auto& layer : model.layers) {
        const Gemma4Attention& attention = *layer->selfAttn_;
        arrays.insert(arrays.end(), {layer.get(), attention.qProj_->weight().rawData(),
                                     attention.oProj_->weight().rawData(), layer->mlp_->downProj_->weight().rawData()});
        if (layer->experts_) {
            arrays.insert(arrays.end(), {layer->router_->proj_->weight().rawData(),
                                         layer->experts_->downProj()->weight().rawData()});
        }
    }
    return arrays;
}

std::unique_ptr<Gemma4TokenStep::Plan> Gemma4TokenStep::Plan::make(const Model& model) {
    const Gemma4TextConfiguration& c = model.configuration;
    if (model.layers.empty() || c.hiddenSizePerLayerInput > 0 || c.kvSharedLayerCount > 0) {
        return nullptr;
    }
    auto plan = std::make_unique<Plan>();
    plan->finalNorm = Plan::Norm::of(model.norm);
    plan->softcap = c.finalLogitSoftcapping;
    plan->slidingWindow = c.slidingWindow;
    const auto exact = [](const std::optional<Plan::Projection>& p) { return p && p->bias.values.empty(); };
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const Gemma4DecoderLayer& module = *model.layers[i];
        const Gemma4Attention& attention = *module.selfAttn_;
        const GatedFeedForward& mlp = *module.mlp_;
        if (module.perLayerInputGate_ || !attention.kProj_ || attention.rope_->dimensions() > attention.headDim_) {
            return nullptr;
        }
        auto q = Plan::Projection::of(attention.qProj_), k = Plan::Projection::of(attention.kProj_),
             o = Plan::Projection::of(attention.oProj_), gate = Plan::Projection::of(mlp.gateProj_),
             up = Plan::Projection::of(mlp.upProj_), down = Plan::Projection::of(mlp.downProj_);
        std::optional<Plan::Projection> v;
        if (attention.vProj_) {
            v = Plan::Projection::of(attention.vProj_);
            if (!exact(v)) {
                return nullptr;
            }
        }
        if (!exact(q) || !exact(k) || !exact(o) || !exact(gate) || !exact(up) || !exact(down)) {
            return nullptr;
        }
        Plan::Layer layer;
        layer.module = &module;
        layer.rope = attention.rope_.get();
        layer.sliding = c.layerTypes[i] == Gemma4LayerKind::slidingAttention;
        layer.heads = attention.heads_;
        layer.keyValueHeads = attention.keyValueHeads_;
        layer.headDim = attention.headDim_;
        layer.valueEps = attention.eps_;
        layer.q = std::move(*q);
        layer.k = std::move(*k);
        layer.o = std::move(*o);
        layer.v = std::move(v);
        layer.gate = std::move(*gate);
        layer.up = std::move(*up);
        layer.down = std::move(*down);
        layer.inputNorm = Plan::Norm::of(module.inputLayernorm_);
        layer.qNorm = Plan::Norm::of(attention.qNorm_);
        layer.kNorm = Plan::Norm::of(attention.kNorm_);
        layer.postAttentionNorm = Plan::Norm::of(module.postAttentionLayernorm_);
        layer.preFeedforwardNorm = Plan::Norm::of(module.preFeedforwardLayernorm_);
        layer.postFeedforwardNorm = Plan::Norm::of(module.postFeedforwardLayernorm_);
        const auto activation = token_step::gateKernel(mlp.gateActivation_);
        layer.layerScalar = Plan::Vector::of(module.layerScalar_);
        if (!activation || layer.layerScalar.values.size() != 1) {
            return nullptr;
        }
        layer.activation = *activation;
        if (module.experts_) {
            const Gemma4Router& router = *module.router_;
            auto proj = Plan::Projection::of(router.proj_);
            const nn::SwitchGLU& glu = *module.experts_;
            if (!exact(proj) || !glu.gateProj()) {
                return nullptr;
            }
            layer.experts = ExpertRowProducts::of(glu.gateProj().get(), *glu.upProj(), *glu.downProj());
            if (!layer.experts || router.topK_ < 1 || std::cmp_greater(router.topK_, layer.experts->size()) ||
                proj->product->outputs() != static_cast<std::int64_t>(layer.experts->size())) {
                return nullptr;
            }
            layer.router = std::move(*proj);
            layer.routerScale = Plan::Vector::of(router.scale_);
            layer.perExpertScale = Plan::Vector::of(router.perExpertScale_);
            layer.routerEps = router.eps_;
            layer.rootSize = router.rootSize_;
            layer.topK = router.topK_;
            layer.postFeedforwardNorm1 = Plan::Norm::of(module.postFeedforwardLayernorm1_);
            layer.preFeedforwardNorm2 = Plan::Norm::of(module.preFeedforwardLayernorm2_);
            layer.postFeedforwardNorm2 = Plan::Norm::of(module.postFeedforwardLayernorm2_);
        }
        plan->layers.push_back(std::move(layer));
    }
    const Plan::Layer& front = plan->layers.front();
    plan->type = front.q.tableType();
    plan->hidden = front.q.product->inputs();
    if (front.experts) {
        plan->topK = front.topK;
        plan->expertWidth = front.experts->width();
    }
    // One row form per input: the products that read a row are of one format, every table of one type.
    const auto fits = [&](const QuantizedRowProduct& p, const QuantizedRowProduct& like, std::int64_t inputs) {
        return p.format() == like.format() && p.inputs() == inputs;
    };
    for (const Plan::Layer& layer : plan->layers) {
        std::vector<const Plan::Projection*> projections{&layer.q,    &layer.k,  &layer.o,
                                                         &layer.gate, &layer.up, &layer.down};
        if (layer.v) {
            projections.push_back(&*layer.v);
        }
        if (layer.experts) {
            projections.push_back(&layer.router);
        }
        if (std::any_of(projections.begin(), projections.end(), [&](auto* p) { return p->tableType() != plan->type; }) ||
            !fits(*layer.q.product, *front.q.product, plan->hidden) ||
            !fits(*layer.k.product, *front.q.product, plan->hidden) ||
            (layer.v && !fits(*layer.v->product, *front.q.product, plan->hidden)) ||
            !fits(*layer.gate.product, *front.gate.product, plan->hidden) ||
            !fits(*layer.up.product, *front.gate.product, plan->hidden) ||
            layer.q.product->outputs() != layer.heads * layer.headDim ||
            layer.k.product->outputs() != layer.keyValueHeads * layer.headDim ||
            (layer.v && layer.v->product->outputs() != layer.k.product->outputs()) ||
            layer.o.product->inputs() != layer.q.product->outputs() || layer.o.product->outputs() != plan->hidden ||
            layer.up.product->outputs() != layer.gate.product->outputs() ||
            layer.down.product->inputs() != layer.gate.product->outputs() ||
            layer.down.product->outputs() != plan->hidden ||
            layer.experts.has_value() != front.experts.has_value()) {
            return nullptr;
        }
        if (layer.experts) {
            if (layer.experts->tableType() != plan->type || layer.topK != plan->topK ||
                layer.experts->size() != front.experts->size() ||
                layer.experts->width() != plan->expertWidth ||
                !fits(*layer.router.product, *front.router.product, plan->hidden)) {
                return nullptr;
            }
            const ExpertProducts& like = (*front.experts)[0];
            for (std::size_t e = 0; e < layer.experts->size(); ++e) {
                const ExpertProducts& expert = (*layer.experts)[static_cast<std::int64_t>(e)];
                if (!fits(*expert.gate, like.up, plan->hidden) || !fits(expert.up, like.up, plan->hidden) ||
                    !fits(expert.down, like.down, plan->expertWidth) || expert.down.outputs() != plan->hidden) {
                    return nullptr;
                }
            }
        }
    }
    plan->head = token_step::Head::of(model.head, plan->type, plan->hidden);
    if (!plan->head) {
        return nullptr;
    }
    plan->scratch = std::make_unique<Buffers>(*plan);
    return plan;
}

// The step's work inside one region, for one thread: a sequence of phases whose chunks the region's threads
// take as they come. Shared buffers are read and written only inside chunks.
class Gemma4TokenStep::Plan::Thread : token_step::StepThread {
public:
    Thread(token_step::Region& region, const Plan& plan, Buffers& buffers)
        : StepThread(region, plan.type, buffers.nonFinite), plan_(plan), b_(buffers) {}

    // The layer's input norm, then its queries, keys and values a head at a time, normed and rotated.
    void queriesKeysValues(const Plan::Layer& layer, Buffers::Layer& rows) {
        normAndQuantize(layer.inputNorm, b_.x.data(), plan_.hidden, b_.normed.data(), *b_.hiddenRow);
        const std::int64_t d = layer.headDim;
        const Buffers::Angles& angles = b_.anglesOf(layer.rope);
        const auto turn = [&](float* values) { rotate(*layer.rope, angles.cosines.data(), angles.sines.data(), values); };
        const std::int64_t keyHeads = layer.keyValueHeads, valueHeads = layer.v ? keyHeads : 0;
        forEach(layer.heads + keyHeads + valueHeads, 1, [&](std::int64_t unit, std::int64_t) {
            if (unit < layer.heads) {
                const std::int64_t first = unit * d;
                float* values = product(*layer.q.product, first, d, b_.q.data());
                normHead(layer.qNorm, values, d);
                turn(values);
                storeAs(values, static_cast<std::size_t>(d), plan_.type,
                        static_cast<std::byte*>(rows.queries.mutableRawData()) +
                            first * static_cast<std::int64_t>(rows.queries.itemsize()));
            } else if (const std::int64_t head = unit - layer.heads; head < keyHeads) {
                float* keys = product(*layer.k.product, head * d, d, b_.k.data());
                if (!layer.v) {
                    // The values are the key projection before its norm and rotation.
                    float* values = b_.v.data() + head * d;
                    std::copy_n(keys, d, values);
                    storeValues(layer, head, values);
                }
                normHead(layer.kNorm, keys, d);
                turn(keys);
                b_.attention.keys.store(head, keys);
            } else {
                const std::int64_t valueHead = head - keyHeads;
                storeValues(layer, valueHead, product(*layer.v->product, valueHead * d, d, b_.v.data()));
            }
        });
    }

    // The attention's output through o_proj and its norm into the residual stream (h), then the feed-forward:
    // the dense branch beside the router and the chosen experts, their norms, and the layer's scale, into x.
    void feedForward(const Plan::Layer& layer, Buffers::Layer& rows) {
        QuantizedRow& attendedRow = *rows.attendedRow;
        loadAndQuantize(b_.attendedInput, b_.attended.data(), attendedRow);
        const std::int64_t n = plan_.hidden;
        forEach(n, rowsPerChunk(n), [&](std::int64_t begin, std::int64_t end) {
            multiply(*layer.o.product, attendedRow, begin, end, b_.projected.data());
            roundAll(b_.projected.data() + begin, end - begin);
        });
        normedSum(b_.x, layer.postAttentionNorm, b_.projected, b_.h);
        feedForwardInputs(layer);
        denseProductsAndRouter(layer, *rows.gatedRow);
        denseOutputAndChoice(layer, *rows.gatedRow);
        if (layer.experts) {
            chosenExperts(layer);
            std::optional<float> dense, routed;
            forEach(n, sharesOf(n, 1), [&](std::int64_t begin, std::int64_t end) {
                const float denseScale = scaleOf(dense, b_.dense, layer.postFeedforwardNorm1.eps);
                const float routedScale = scaleOf(routed, b_.routed, layer.postFeedforwardNorm2.eps);
                const float* denseWeight = layer.postFeedforwardNorm1.weight.values.data();
                const float* routedWeight = layer.postFeedforwardNorm2.weight.values.data();
                for (std::int64_t i = begin; i < end; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    b_.branches[at] = round(round(b_.dense[at] * denseScale * denseWeight[i]) +
                                            round(b_.routed[at] * routedScale * routedWeight[i]));
                }
            });
        }
        const float scalar = round(layer.layerScalar.values.front());
        normedSum(b_.h, layer.postFeedforwardNorm, layer.experts ? b_.branches : b_.dense, b_.x, scalar);
    }

    // The final norm, the head and the soft cap, stored as `out`'s type. The cap runs on the stored logits
    // through the vector kernels the layer-by-layer path uses, a chunk at a time.
    void logits(Array& out) {
        normAndQuantize(plan_.finalNorm, b_.x.data(), plan_.hidden, b_.normed.data(), *b_.headRow);
        const auto size = static_cast<std::int64_t>(out.itemsize());
        const Dtype type = out.dtype();
        std::byte cap[sizeof(float)];
        if (plan_.softcap) {
            storeAs(&*plan_.softcap, 1, type, cap);
        }
        const std::int64_t vocabulary = plan_.head->vocabulary();
        forEach(vocabulary, rowsPerChunk(vocabulary), [&](std::int64_t begin, std::int64_t end) {
            multiply(*plan_.head->product, *b_.headRow, begin, end, b_.logits.data());
            std::byte* stored = static_cast<std::byte*>(out.mutableRawData()) + begin * size;
            const auto count = static_cast<std::size_t>(end - begin);
            storeAs(b_.logits.data() + begin, count, type, stored);
            if (plan_.softcap) {
                using namespace tensor::kernels::simd;
                binary(BinaryOp::divide, type, stored, false, cap, true, stored, count);
                unary(UnaryOp::tanh, type, stored, stored, count);
                binary(BinaryOp::multiply, type, stored, false, cap, true, stored, count);
            }
        });
    }

private:
    void roundAll(float* values, std::int64_t count) const {
        for (std::int64_t i = 0; i < count; ++i) {
            values[i] = round(values[i]);
        }
    }

    // Rows first .. first + count - 1 of the product with the layer's normed input, rounded, at out + first.
    float* product(const QuantizedRowProduct& p, std::int64_t first, std::int64_t count, float* out) {
        multiply(p, *b_.hiddenRow, first, first + count, out);
        roundAll(out + first, count);
        return out + first;
    }

    static float inverseRms(const float* values, std::int64_t n, float eps) {
        return 1.0f / std::sqrt(sumOfSquares(values, n) / static_cast<float>(n) + eps);
    }

    // One head's RMS norm: weighted by `norm`, or unweighted (the values') with `eps` when it has no module.
    void normHead(const Plan::Norm& norm, float* values, std::int64_t d, float eps = 0) const {
        const float scale = inverseRms(values, d, norm.module ? norm.eps : eps);
        for (std::int64_t i = 0; i < d; ++i) {
            values[i] = round(values[i] * scale * (norm.module ? norm.weight.values[static_cast<std::size_t>(i)] : 1.0f));
        }
    }

    void storeValues(const Plan::Layer& layer, std::int64_t head, float* values) {
        normHead(Plan::Norm{}, values, layer.headDim, layer.valueEps);
        b_.attention.values.store(head, values);
    }

    // The RMS norm's scale of a whole row, computed once by each thread that needs it (the row is final by then).
    static float scaleOf(std::optional<float>& scale, const std::vector<float>& row, float eps) {
        if (!scale) {
            scale = inverseRms(row.data(), static_cast<std::int64_t>(row.size()), eps);
        }
        return *scale;
    }

    // A phase: out = (base + norm(addend)) · factor, each step rounded as stored.
    void normedSum(const std::vector<float>& base, const Plan::Norm& norm, const std::vector<float>& addend,
                   std::vector<float>& out, std::optional<float> factor = std::nullopt) {
        std::optional<float> scale;
        forEach(plan_.hidden, sharesOf(plan_.hidden, 1), [&](std::int64_t begin, std::int64_t end) {
            const float s = scaleOf(scale, addend, norm.eps);
            const float* weight = norm.weight.values.data();
            for (std::int64_t i = begin; i < end; ++i) {
                const auto at = static_cast<std::size_t>(i);
                const float sum = round(base[at] + round(addend[at] * s * weight[i]));
                out[at] = factor ? round(sum * *factor) : sum;
            }
        });
    }

    // A phase: the dense branch's normed input, and with experts the router's and the experts', quantised.
    void feedForwardInputs(const Plan::Layer& layer) {
        std::int64_t unit = b_.denseRow->partUnit();
        if (layer.experts) {
            unit = std::lcm(unit, std::lcm(b_.routerRow->partUnit(), b_.expertRow->partUnit()));
        }
        std::optional<float> denseScale, routerScale, expertScale;
        forEach(plan_.hidden, sharesOf(plan_.hidden, unit), [&](std::int64_t begin, std::int64_t end) {
            const float* h = b_.h.data();
            const float dense = scaleOf(denseScale, b_.h, layer.preFeedforwardNorm.eps);
            const float* denseWeight = layer.preFeedforwardNorm.weight.values.data();
            for (std::int64_t i = begin; i < end; ++i) {
                b_.normed[static_cast<std::size_t>(i)] = round(h[i] * dense * denseWeight[i]);
            }
            quantize(b_.normed.data(), *b_.denseRow, begin, end);
            if (!layer.experts) {
                return;
            }
            // The router's input: the unweighted norm times hiddenSize^-1/2 and the learnt scale, each stored.
            const float router = scaleOf(routerScale, b_.h, layer.routerEps), rootSize = round(layer.rootSize);
            const float expert = scaleOf(expertScale, b_.h, layer.preFeedforwardNorm2.eps);
            const float* expertWeight = layer.preFeedforwardNorm2.weight.values.data();
            for (std::int64_t i = begin; i < end; ++i) {
                const auto at = static_cast<std::size_t>(i);
                b_.routerInput[at] = round(round(round(h[i] * router) * rootSize) * round(layer.routerScale.values[at]));
                b_.expertInput[at] = round(h[i] * expert * expertWeight[i]);
            }
            quantize(b_.routerInput.data(), *b_.routerRow, begin, end);
            quantize(b_.expertInput.data(), *b_.expertRow, begin, end);
        });
    }

    // A phase: the dense gate and up products with the activation between them, quantised as the down product's
    // row, beside the router's logits.
    void denseProductsAndRouter(const Plan::Layer& layer, QuantizedRow& gatedRow) {
        const std::int64_t width = layer.gate.product->outputs();
        const std::int64_t unit = partsPerChunk(width, gatedRow.partUnit());
        const std::int64_t denseChunks = (width + unit - 1) / unit;
        const std::int64_t experts = layer.experts ? layer.router.product->outputs() : 0;
        const std::int64_t routerChunks = (experts + token_step::rowUnit - 1) / token_step::rowUnit;
        forEach(denseChunks + routerChunks, 1, [&](std::int64_t chunk, std::int64_t) {
            if (chunk >= denseChunks) {
                const std::int64_t begin = (chunk - denseChunks) * token_step::rowUnit;
                const std::int64_t end = std::min(experts, begin + token_step::rowUnit);
                multiply(*layer.router.product, *b_.routerRow, begin, end, b_.routerLogits.data());
                roundAll(b_.routerLogits.data() + begin, end - begin);
                return;
            }
            const std::int64_t begin = chunk * unit, end = std::min(width, begin + unit);
            multiply(*layer.gate.product, *b_.denseRow, begin, end, b_.gate.data());
            multiply(*layer.up.product, *b_.denseRow, begin, end, b_.gated.data());
            token_step::applyGate(layer.activation, plan_.type, b_.gate.data() + begin, b_.gated.data() + begin,
                                  end - begin);
            quantize(b_.gated.data(), gatedRow, begin, end);
        });
    }

    // A phase: the dense down product beside the router's choice, which one thread makes.
    void denseOutputAndChoice(const Plan::Layer& layer, const QuantizedRow& gatedRow) {
        const std::int64_t n = plan_.hidden, unit = rowsPerChunk(n);
        const std::int64_t choice = layer.experts ? 1 : 0;
        forEach(choice + (n + unit - 1) / unit, 1, [&](std::int64_t chunk, std::int64_t) {
            if (chunk < choice) {
                choose(layer);
                return;
            }
            const std::int64_t begin = (chunk - choice) * unit, end = std::min(n, begin + unit);
            multiply(*layer.down.product, gatedRow, begin, end, b_.dense.data());
            roundAll(b_.dense.data() + begin, end - begin);
        });
    }

    // The router's softmax over every expert in float32, its top k (the larger probability first, the lower
    // number on a tie), renormalised and scaled by each chosen expert's factor, stored as the activations.
    void choose(const Plan::Layer& layer) {
        const std::vector<float>& logits = b_.routerLogits;
        const auto experts = layer.experts->size();
        const auto k = static_cast<std::size_t>(layer.topK);
        const auto end = logits.begin() + std::ptrdiff_t(experts);
        if (!std::all_of(logits.begin(), end, [](float v) { return std::isfinite(v); })) {
            // Only a value that was not finite gets here, and every product after it is NaN whichever is chosen.
            for (std::size_t j = 0; j < k; ++j) {
                b_.chosen[j] = static_cast<std::int64_t>(j);
                b_.weights[j] = std::numeric_limits<float>::quiet_NaN();
            }
            return;
        }
        const float largest = *std::max_element(logits.begin(), end);
        std::vector<float>& probabilities = b_.probabilities;
        float total = 0;
        for (std::size_t e = 0; e < experts; ++e) {
            probabilities[e] = std::exp(logits[e] - largest);
            total += probabilities[e];
        }
        std::vector<std::int64_t>& order = b_.order;
        std::iota(order.begin(), order.end(), 0);
        const auto before = [&](std::int64_t a, std::int64_t b) {
            const float pa = probabilities[static_cast<std::size_t>(a)], pb = probabilities[static_cast<std::size_t>(b)];
            return pa > pb || (pa == pb && a < b);
        };
        std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(k), order.end(), before);
        float chosenTotal = 0;
        for (std::size_t j = 0; j < k; ++j) {
            chosenTotal += probabilities[static_cast<std::size_t>(order[j])] / total;
        }
        for (std::size_t j = 0; j < k; ++j) {
            const auto e = static_cast<std::size_t>(order[j]);
            b_.chosen[j] = order[j];
            b_.weights[j] = round(probabilities[e] / total / chosenTotal * layer.perExpertScale.values[e]);
        }
    }

    // Two phases: the chosen experts' gate and up products with the activation, quantised, then their down
    // products weighted and summed into `routed`.
    void chosenExperts(const Plan::Layer& layer) {
        const std::int64_t width = plan_.expertWidth, k = plan_.topK, n = plan_.hidden;
        const std::int64_t unit = partsPerChunk(width, b_.expertHiddenRows.front()->partUnit());
        const std::int64_t perExpert = (width + unit - 1) / unit;
        const auto expert = [&](std::int64_t j) -> const ExpertProducts& {
            return (*layer.experts)[b_.chosen[static_cast<std::size_t>(j)]];
        };
        forEach(k * perExpert, 1, [&](std::int64_t chunk, std::int64_t) {
            const std::int64_t j = chunk / perExpert, begin = chunk % perExpert * unit;
            const std::int64_t end = std::min(width, begin + unit);
            const ExpertProducts& products = expert(j);
            float* gates = b_.expertGates.data() + j * width;
            float* hidden = b_.expertHidden.data() + j * width;
            multiply(*products.gate, *b_.expertRow, begin, end, gates);
            multiply(products.up, *b_.expertRow, begin, end, hidden);
            token_step::applyGate(layer.activation, plan_.type, gates + begin, hidden + begin, end - begin);
            quantize(hidden, *b_.expertHiddenRows[static_cast<std::size_t>(j)], begin, end);
        });
        forEach(n, rowsPerChunk(n), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t j = 0; j < k; ++j) {
                multiply(expert(j).down, *b_.expertHiddenRows[static_cast<std::size_t>(j)], begin, end,
                         b_.downOut.data() + j * n);
            }
            token_step::weightedSum(plan_.type, b_.downOut.data(), n, b_.weights.data(), k, begin, end,
                                    b_.routed.data());
        });
    }

    const Plan& plan_;
    Buffers& b_;
};

std::optional<Array> Gemma4TokenStep::Plan::step(const Array& embedded, const KVCacheList& cache,
                                                 tensor::ThreadPool& pool) const {
    if (cache.size() != layers.size()) {
        return std::nullopt;
    }
    const Plan& plan = *this;
    Buffers& buffers = *scratch;
    const Array x = token_step::rowMajor(embedded, plan.type);
    loadAs(x.rawData(), buffers.x.size(), plan.type, buffers.x.data());
    buffers.nonFinite = false;

    Array logits = Array::empty({1, 1, plan.head->vocabulary()}, plan.head->logitsType);
    for (std::size_t l = 0; l <= plan.layers.size(); ++l) {
        const bool last = l == plan.layers.size();
        if (!last) {
            const Plan::Layer& layer = plan.layers[l];
            Buffers::Layer& rows = buffers.layers[l];
            buffers.attention.begin(cache[l].get(), layer.keyValueHeads, layer.headDim, plan.type, rows.queries, 1.0f,
                                    rows.attendedRows);
            Buffers::Angles& angles = buffers.anglesOf(layer.rope);
            if (buffers.attention.position() != angles.position) {
                angles.position = buffers.attention.position();
                layer.rope->angles(angles.position, angles.cosines.data(), angles.sines.data());
            }
        }
        // The previous layer's attention output and feed-forward, then this layer's attention.
        buffers.attention.inRegion(pool, !last, [&](token_step::Region& region) {
            Thread thread(region, plan, buffers);
            if (l > 0) {
                thread.feedForward(plan.layers[l - 1], buffers.layers[l - 1]);
            }
            if (last) {
                thread.logits(logits);
            } else {
                thread.queriesKeysValues(plan.layers[l], buffers.layers[l]);
            }
        });
        if (!last) {
            const std::optional<int> window = plan.layers[l].sliding ? std::optional(plan.slidingWindow) : std::nullopt;
            buffers.attendedInput = buffers.attention.finish(buffers.layers[l].queries, buffers.layers[l].attendedRows,
                                                             cache[l]->makeMask(1, window, false), plan.type);
        }
    }
    return logits;
}

template class FusedTokenStep<Gemma4TextConfiguration, Gemma4DecoderLayer>;

} // namespace lm
