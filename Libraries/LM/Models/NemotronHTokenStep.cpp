/*
 * Runs one token through a model whose blocks mix Mamba2, attention, expert and feed-forward
 * layers, working on rows of floats and quantised products instead of whole arrays. A plan is
 * first made from the model, or refused when a weight does not fit; it can later be compared with
 * the model to see whether it still holds. A step then carries the residual stream through one
 * thread region per block and a last one for the logits. An attention layer spans two regions: its
 * queries, keys and values end one, and its output opens the next. The plan owns the buffers that
 * a step writes, so one plan serves one step at a time.
 */
#include "Libraries/LM/Models/FusedTokenStep.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/LM/Models/NemotronH.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lm {

using tensor::Dtype;
using tensor::QuantizedRow;
using tensor::QuantizedRowProduct;

// Holds what a step needs from the model in a form ready for row products. Its layers point back
// at the model's blocks without owning them, so a plan is usable while those blocks live and
// `current` still agrees with the model.
template <>
struct TokenStepPlan<NemotronHConfiguration, NemotronHBlock>
    : token_step::PlanNames<NemotronHConfiguration, NemotronHBlock> {
    struct Buffers;
    class Thread;

    // Which fields are filled depends on `kind`: 'M' uses in and out, '*' uses q, k, v and o, 'E'
    // uses the experts and router fields, and any other kind uses up and down. The projections a
    // kind does not use keep a null product, which the Buffers constructor tests for.
    struct Layer {
        // Not owned. Its address identifies the block in `current`, and a Mamba2 layer's token is
        // asked of it in each step.
        const NemotronHBlock* module = nullptr;
        char kind = 0;
        Norm norm;
        std::size_t cache = 0; // a Mamba2 or attention layer's entry in the cache list
        Projection in, out;          // Mamba2
        Projection q, k, v, o;       // attention
        Projection up, down;         // a feed-forward layer, or an expert layer's shared experts
        // True when an expert layer has shared experts; up and down are then filled and one more
        // hidden row is needed after the topK chosen ones.
        bool shared = false;
        std::optional<ExpertRowProducts> experts;
        // The router's weight [experts, hidden] as it keeps it in float32, and its correction bias [experts].
        Array routerWeight;
        Vector correction;
    };

    // A copy, which the router's choice reads during the step.
    NemotronHConfiguration configuration;
    std::vector<Layer> layers;
    Norm finalNorm;
    std::optional<token_step::Head> head;
    Dtype type = Dtype::float32; // of the activations: the tables' type
    // cacheEntries counts the Mamba2 and attention layers; `step` declines a cache list of any
    // other length.
    std::int64_t hidden = 0, cacheEntries = 0;
    int heads = 0, keyValueHeads = 0, headDim = 0, topK = 0;
    // The attention's 1/sqrt(headDim); a headDim of 64 gives 0.125.
    float scale = 1;

    bool current(const Model& model) const;
    static std::vector<const void*> fingerprint(const Model& model);
    static std::unique_ptr<Plan> make(const Model& model);
    std::optional<Array> step(const Array& embedded, const KVCacheList& cache, tensor::ThreadPool& pool) const;

    // The step's buffers, made with the plan.
    std::unique_ptr<Buffers> scratch;
};

// The float vectors are sized once, for the widest layer, and each layer overwrites them in turn.
// Among them only `x` carries a value from one block to the next.
struct NemotronHTokenStep::Plan::Buffers {
    // The rows quantised for the products: the block's normed input, the attention's output, the Mamba2 gated
    // norm's output, the final norm's, then the hidden rows of the feed-forward or of the chosen and shared
    // experts.
    enum Row : std::size_t { input, attendedOutput, mambaOutput, headInput, firstHidden };

    // Reads the plan's layers, head, type and sizes, so the plan has to be filled in before this
    // runs.
    explicit Buffers(const Plan& plan) {
        const auto hidden = static_cast<std::size_t>(plan.hidden);
        std::int64_t widest = plan.hidden, hiddenRows = 1, experts = 0;
        for (const Plan::Layer& layer : plan.layers) {
            // The out, o and down products give `hidden` values, already the starting width, so in
            // and up are the projections to measure here. A layer without one of them counts as 0.
            for (const Plan::Projection* p : {&layer.in, &layer.up}) {
                widest = std::max(widest, p->product ? p->product->outputs() : 0);
            }
            if (layer.experts) {
                widest = std::max(widest, layer.experts->width());
                // A feed-forward layer needs one hidden row; an expert layer needs one per chosen
                // expert and one for the shared experts. The largest need decides.
                hiddenRows = std::max<std::int64_t>(hiddenRows, plan.topK + (layer.shared ? 1 : 0));
                experts = std::max(experts, static_cast<std::int64_t>(layer.experts->size()));
            }
            if (layer.kind == 'M') {
                projected = Array::empty({1, 1, layer.in.product->outputs()}, plan.type);
            }
        }
        // An attention layer puts all its queries, keys and values side by side in `values`. With
        // 32 heads, 8 key-value heads and a headDim of 128 that is (32 + 16) * 128 = 6144 floats,
        // which can exceed the hidden size.
        widest = std::max<std::int64_t>(widest, (plan.heads + 2 * plan.keyValueHeads) * plan.headDim);
        for (std::vector<float>* row : {&x, &normed, &mixed}) {
            row->resize(hidden);
        }
        values.resize(static_cast<std::size_t>(widest));
        hiddenStride = widest;
        hiddenValues.resize(static_cast<std::size_t>(hiddenRows * widest));
        logits.resize(static_cast<std::size_t>(plan.head->vocabulary()));
        // One row of `hidden` floats per hidden row: expert j's down product starts at j * hidden,
        // the shared experts' at topK * hidden.
        downOut.resize(static_cast<std::size_t>(hiddenRows) * hidden);
        routerLogits.resize(static_cast<std::size_t>(experts));
        chosen.resize(static_cast<std::size_t>(plan.topK));
        weights.resize(chosen.size());
        const tensor::Shape heads{1, plan.heads, 1, plan.headDim};
        queries = Array::empty(heads, plan.type);
        attendedRows = Array::empty(heads, plan.type);
        attended.resize(static_cast<std::size_t>(plan.heads * plan.headDim));
    }

    // The entry must have been prepared by `step` before the region that uses it opens.
    QuantizedRow& row(std::size_t i) { return *rows[i]; }

    // The residual stream, the block's normed input, the mixer's output, one product's outputs, the hidden values
    // of the feed-forward or of each chosen and shared expert (hiddenStride apart), their down products (a row of
    // hiddenSize each), the router's logits, the attention's output and the logits.
    std::vector<float> x, normed, mixed, values, hiddenValues, downOut, routerLogits, attended, logits;
    std::int64_t hiddenStride = 0;
    // Filled by the one thread that runs `choose`, then read by all threads in the phases after
    // it, as are the weights.
    std::vector<std::int64_t> chosen;
    std::vector<float> weights;
    NemotronHRouting routing;
    // in_proj's output, which the Mamba2 layers' tokens read; the queries and the attention's output
    // [1, heads, 1, headDim], and the attention's output for the next region (the region's own or the cache's).
    Array projected, queries, attendedRows, attendedInput;
    token_step::TokenAttention attention;
    std::vector<NemotronHMamba2Mixer::Token> tokens;
    std::vector<std::unique_ptr<QuantizedRow>> rows;
    std::atomic<bool> nonFinite = false;
};

// Compares the plan with the model by the identity of its parts, stopping at the first difference.
// The layer count is checked first because the loop indexes the model's layers by the plan's.
bool NemotronHTokenStep::Plan::current(const Model& model) const {
    if (model.layers.size() != layers.size() || !finalNorm.current(model.norm) || !head->current(model.head)) {
        return false;
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        const NemotronHBlock& block = *model.layers[i];
        // The block's address is compared before its members are read: the same block still has
        // the mixer that layer.kind stands for, so the pointers followed below match the case
        // taken.
        if (&block != layer.module || !layer.norm.current(block.norm_)) {
            return false;
        }
        bool same = true;
        switch (layer.kind) {
        case 'M':
            same = layer.in.current(block.mamba_->inProj()) && layer.out.current(block.mamba_->outProj());
            break;
        case '*': {
            const NemotronHAttention& a = *block.attention_;
            same = layer.q.current(a.qProj_) && layer.k.current(a.kProj_) && layer.v.current(a.vProj_) &&
                   layer.o.current(a.oProj_);
            break;
        }
        case 'E': {
            const NemotronHMoE& moe = *block.experts_;
            const NemotronHSwitchMLP& routed = *moe.switchMlp_;
            // The order of these tests matters: shared is compared with the presence of
            // sharedExperts_ before that pointer is followed. The router's weight is compared by
            // the address of its data, not by its values.
            same = layer.experts->current(nullptr, *routed.fc1(), *routed.fc2()) &&
                   moe.gate_->floatWeight().rawData() == layer.routerWeight.rawData() &&
                   layer.correction.current(moe.gate_->eScoreCorrectionBias_) &&
                   layer.shared == !!moe.sharedExperts_ &&
                   (!layer.shared || (layer.up.current(moe.sharedExperts_->upProj()) &&
                                      layer.down.current(moe.sharedExperts_->downProj())));
            break;
        }
        default:
            same = layer.up.current(block.mlp_->upProj()) && layer.down.current(block.mlp_->downProj());
        }
        if (!same) {
            return false;
        }
    }
    return true;
}

// A list of addresses that is shorter than what `current` compares: the head and the final norm,
// then two per block, the block itself and the data of one of its weights. A model of three blocks
// gives 2 + 2 * 3 = 8 entries.
std::vector<const void*> NemotronHTokenStep::Plan::fingerprint(const Model& model) {
    std::vector<const void*> arrays{&model.head, model.norm.get()};
    for (const auto& block : model.layers) {
        arrays.push_back(block.get());
        if (block->mamba_) {
            arrays.push_back(block->mamba_->inProj()->weight().rawData());
        } else if (block->attention_) {
            arrays.push_back(block->attention_->qProj_->weight().rawData());
        } else if (block->experts_) {
            arrays.push_back(block->experts_->switchMlp_->fc2()->weight().rawData());
        } else {
            arrays.push_back(block->mlp_->downProj()->weight().rawData());
        }
    }
    return arrays;
}

// Returns null as soon as one part of the model does not fit, so a plan that is returned covers
// every layer. Later checks lean on earlier ones, and the buffers come last because they are sized
// from the finished plan.
std::unique_ptr<NemotronHTokenStep::Plan> NemotronHTokenStep::Plan::make(const Model& model) {
    const NemotronHConfiguration& c = model.configuration;
    // At least one expert per token is required here even if no layer has experts; the expert
    // layers' checks and phases rely on it.
    if (model.layers.empty() || c.expertsPerToken < 1) {
        return nullptr;
    }
    auto plan = std::make_unique<Plan>();
    plan->configuration = c;
    plan->finalNorm = Plan::Norm::of(model.norm);
    plan->hidden = c.hiddenSize;
    plan->heads = c.attentionHeads;
    plan->keyValueHeads = c.keyValueHeads;
    plan->headDim = c.headDim;
    plan->scale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
    plan->topK = c.expertsPerToken;
    // Every product a packed matrix without a bias whose tables are of the first one's type.
    std::optional<Dtype> type;
    // Moves the projection into `to` only after all checks pass. An `outputs` of 0 accepts any
    // width. The first product taken fixes `type`; from then on a product with tables of another
    // type is refused.
    const auto take = [&](Plan::Projection& to, const std::shared_ptr<nn::Linear>& linear, std::int64_t inputs,
                          std::int64_t outputs) {
        std::optional<Plan::Projection> p = Plan::Projection::of(linear);
        if (!p || !p->bias.values.empty() || p->product->inputs() != inputs ||
            (outputs > 0 && p->product->outputs() != outputs) || p->tableType() != type.value_or(p->tableType())) {
            return false;
        }
        type = p->tableType();
        to = std::move(*p);
        return true;
    };
    const std::int64_t hidden = c.hiddenSize;
    for (const auto& block : model.layers) {
        Plan::Layer layer;
        layer.module = block.get();
        layer.kind = block->kind();
        layer.norm = Plan::Norm::of(block->norm_);
        // Entries are numbered in layer order, skipping layers without a cache. Kinds M, E, *, M
        // get entries 0, none, 1 and 2.
        if (layer.kind == 'M' || layer.kind == '*') {
            layer.cache = static_cast<std::size_t>(plan->cacheEntries++);
        }
        switch (layer.kind) {
        case 'M': {
            const NemotronHMamba2Mixer& mamba = *block->mamba_;
            // in_proj may have any output width, but out_proj must read the mixer's inner size and
            // return to the hidden size.
            if (!take(layer.in, mamba.inProj(), hidden, 0) || !take(layer.out, mamba.outProj(), c.mambaInnerSize(), hidden)) {
                return nullptr;
            }
            break;
        }
        case '*': {
            const NemotronHAttention& a = *block->attention_;
            const std::int64_t queries = std::int64_t{c.attentionHeads} * c.headDim;
            const std::int64_t keys = std::int64_t{c.keyValueHeads} * c.headDim;
            // The keys' and values' products must share the queries' format because all three
            // multiply the same quantised input row, which `step` makes for q.
            if (!take(layer.q, a.qProj_, hidden, queries) || !take(layer.k, a.kProj_, hidden, keys) ||
                !take(layer.v, a.vProj_, hidden, keys) || !take(layer.o, a.oProj_, queries, hidden) ||
                !(layer.k.product->format() == layer.q.product->format()) ||
                !(layer.v.product->format() == layer.q.product->format())) {
                return nullptr;
            }
            break;
        }
        case 'E': {
            const NemotronHMoE& moe = *block->experts_;
            const NemotronHSwitchMLP& routed = *moe.switchMlp_;
            layer.experts = ExpertRowProducts::of(nullptr, *routed.fc1(), *routed.fc2());
            // There must be at least as many experts as are chosen per token. As that number is at
            // least 1, the list is not empty and its first entry can be read below.
            if (!layer.experts || layer.experts->tableType() != type.value_or(layer.experts->tableType()) ||
                std::cmp_greater(c.expertsPerToken, layer.experts->size())) {
                return nullptr;
            }
            type = layer.experts->tableType();
            const ExpertProducts& like = (*layer.experts)[0];
            // The input is quantised once, before the experts are chosen, so every expert's up
            // product must read the first one's format. Each must also start from and return to
            // the hidden size.
            for (std::size_t e = 0; e < layer.experts->size(); ++e) {
                const ExpertProducts& expert = (*layer.experts)[static_cast<std::int64_t>(e)];
                if (expert.up.inputs() != hidden || !(expert.up.format() == like.up.format()) ||
                    expert.down.outputs() != hidden) {
                    return nullptr;
                }
            }
            layer.routerWeight = moe.gate_->floatWeight();
            layer.correction = Plan::Vector::of(moe.gate_->eScoreCorrectionBias_);
            const auto experts = layer.experts->size();
            layer.shared = moe.sharedExperts_ != nullptr;
            // The router's logits are computed as one dot product of `hidden` floats per expert,
            // so the weight needs exactly this shape and the correction one value per expert. The
            // shared up projection is taken first, since the down projection's expected inputs are
            // read from it; its format must match the experts' because it shares their input row.
            if (layer.routerWeight.shape() != tensor::Shape{static_cast<std::int64_t>(experts), hidden} ||
                layer.correction.values.size() != experts ||
                (layer.shared && (!take(layer.up, moe.sharedExperts_->upProj(), hidden, 0) ||
                                  !take(layer.down, moe.sharedExperts_->downProj(), layer.up.product->outputs(), hidden) ||
                                  !(layer.up.product->format() == like.up.format())))) {
                return nullptr;
            }
            break;
        }
        default:
            if (!take(layer.up, block->mlp_->upProj(), hidden, 0) ||
                !take(layer.down, block->mlp_->downProj(), layer.up.product->outputs(), hidden)) {
                return nullptr;
            }
        }
        plan->layers.push_back(std::move(layer));
    }
    plan->type = type.value_or(Dtype::float32);
    plan->head = token_step::Head::of(model.head, plan->type, hidden);
    // A norm whose weight is of a wider type than the tables' would widen the stream after it.
    const auto keepsType = [&](const std::shared_ptr<nn::RMSNorm>& norm) {
        // With float16 tables and a float32 norm weight the promotion gives float32, so the model
        // is refused. A missing norm is refused too.
        return norm && tensor::promoteTypes(plan->type, norm->weight().dtype()) == plan->type;
    };
    if (!plan->head || !isStepType(plan->type) || !keepsType(model.norm) ||
        !std::all_of(model.layers.begin(), model.layers.end(), [&](const auto& block) { return keepsType(block->norm_); })) {
        return nullptr;
    }
    // Built last: the constructor follows the head's pointer and reads the type, layers and sizes
    // set above.
    plan->scratch = std::make_unique<Buffers>(*plan);
    return plan;
}

// The step's work inside one region, for one thread: a sequence of phases whose chunks the region's threads
// take as they come. Shared buffers are read and written only inside chunks.
class NemotronHTokenStep::Plan::Thread : token_step::StepThread {
public:
    // Each thread of a region builds its own object, which adds just references to the shared plan
    // and buffers to its base.
    Thread(token_step::Region& region, const Plan& plan, Buffers& buffers)
        : StepThread(region, plan.type, buffers.nonFinite), plan_(plan), b_(buffers) {}

    // The block's norm, quantised for the mixer's first products, the mixer and the residual sum; an attention
    // layer ends with its queries, keys and values (its output follows in the next region).
    void layer(const Plan::Layer& layer, NemotronHMamba2Mixer::Token* token) {
        // The normed input is kept as floats as well as quantised, because an expert layer's
        // router reads the floats.
        normAndQuantize(layer.norm, b_.x.data(), plan_.hidden, b_.normed.data(), b_.row(Buffers::input));
        switch (layer.kind) {
        case 'M': return mamba(layer, *token);
        case '*': return queriesKeysValues(layer);
        case 'E': return experts(layer);
        default: return feedForward(layer);
        }
    }

    // An attention layer's output through o_proj into the residual stream.
    void attentionOutput(const Plan::Layer& layer) {
        // Belongs to the layer before the region's own block. It has to run before that block's
        // norm or the final norm, which read `x` and must see this layer's sum in it.
        QuantizedRow& row = b_.row(Buffers::attendedOutput);
        loadAndQuantize(b_.attendedInput, b_.attended.data(), row);
        residual(*layer.o.product, row);
    }

    // The final norm and the head, stored as `out`'s type.
    void logits(Array& out) {
        QuantizedRow& row = b_.row(Buffers::headInput);
        normAndQuantize(plan_.finalNorm, b_.x.data(), plan_.hidden, b_.normed.data(), row);
        const std::int64_t vocabulary = plan_.head->vocabulary();
        const auto size = static_cast<std::int64_t>(out.itemsize());
        forEach(vocabulary, rowsPerChunk(vocabulary), [&](std::int64_t begin, std::int64_t end) {
            // The product writes each output at its own index, so chunks fill separate ranges of
            // the logits. The same range is stored at a byte offset: a chunk starting at 1024 with
            // 2-byte items goes to byte 2048.
            multiply(*plan_.head->product, row, begin, end, b_.logits.data());
            storeAs(b_.logits.data() + begin, static_cast<std::size_t>(end - begin), out.dtype(),
                    static_cast<std::byte*>(out.mutableRawData()) + begin * size);
        });
    }

private:
    // A phase: the product's rows times `row`, rounded as the mixer's output is stored, added to the residual
    // stream and rounded as the block's sum is.
    void residual(const QuantizedRowProduct& product, const QuantizedRow& row) {
        // The product and the sum share a chunk, so a thread adds the very range of `mixed` it has
        // just written and no further phase is needed between them.
        const std::int64_t n = plan_.hidden;
        forEach(n, rowsPerChunk(n), [&](std::int64_t begin, std::int64_t end) {
            multiply(product, row, begin, end, b_.mixed.data());
            addToStream(begin, end);
        });
    }

    // x[begin, end) += mixed[begin, end), the mixer's output rounded first.
    void addToStream(std::int64_t begin, std::int64_t end) {
        float* x = b_.x.data();
        const float* mixed = b_.mixed.data();
        for (std::int64_t i = begin; i < end; ++i) {
            // Both roundings count. In float16 with x = 2048 and mixed = 1.0004, the inner one
            // gives 1, and 2049 then rounds to the even 2048; without it the sum lies just above
            // 2049 and would round to 2050.
            x[i] = round(x[i] + round(mixed[i]));
        }
    }

    // The chunks of an up product into the hidden row `hidden`: whole parts of the row.
    std::int64_t upChunks(const QuantizedRowProduct& up, const QuantizedRow& hidden) const {
        // Rounds up so that a shorter last chunk is counted: 1000 outputs in units of 256 give
        // (1000 + 255) / 256 = 4 chunks, the last covering 768 to 1000.
        const std::int64_t unit = partsPerChunk(up.outputs(), hidden.partUnit());
        return (up.outputs() + unit - 1) / unit;
    }

    // Chunk `chunk` of the up product's rows times the normed input at values, relu² and quantised into `hidden`.
    void upChunk(const QuantizedRowProduct& up, std::int64_t chunk, float* values, QuantizedRow& hidden) {
        // The unit is computed exactly as in upChunks; if the two differed, chunks would leave
        // part of the row out or run past its end.
        const std::int64_t width = up.outputs(), unit = partsPerChunk(width, hidden.partUnit());
        const std::int64_t begin = chunk * unit, end = std::min(width, begin + unit);
        multiply(up, b_.row(Buffers::input), begin, end, values);
        nemotronReluSquared(plan_.type, nullptr, values + begin, end - begin);
        // Quantising the range in the chunk that computed it spares a phase. It is possible
        // because a chunk covers whole parts of the hidden row.
        quantize(values, hidden, begin, end);
    }

    // in_proj's output goes into `projected`, the token's own phases turn that into the mixer's
    // normed output, and out_proj takes this back to the residual stream.
    void mamba(const Plan::Layer& layer, NemotronHMamba2Mixer::Token& token) {
        const QuantizedRowProduct& in = *layer.in.product;
        const std::int64_t n = in.outputs();
        const auto size = static_cast<std::int64_t>(b_.projected.itemsize());
        forEach(n, rowsPerChunk(n), [&](std::int64_t begin, std::int64_t end) {
            multiply(in, b_.row(Buffers::input), begin, end, b_.values.data());
            storeAs(b_.values.data() + begin, static_cast<std::size_t>(end - begin), b_.projected.dtype(),
                    static_cast<std::byte*>(b_.projected.mutableRawData()) + begin * size);
        });
        // The token was made over `projected`, so the phase that fills that array has to come
        // first.
        token.phases(region());
        QuantizedRow& row = b_.row(Buffers::mambaOutput);
        // `values` can be overwritten here, as in_proj's outputs were already stored in
        // `projected`.
        loadAndQuantize(token.normed(), b_.values.data(), row);
        residual(*layer.out.product, row);
    }

    // The queries, keys and values a head at a time, each rounded as stored: the keys and values into the
    // cache's rows, the queries into their own array.
    void queriesKeysValues(const Plan::Layer& layer) {
        const std::int64_t d = plan_.headDim, heads = plan_.heads, keyHeads = plan_.keyValueHeads;
        // One chunk per head, numbered queries first, then keys, then values. With 8 heads and 2
        // key-value heads, units 0 to 7 are queries, 8 and 9 keys, 10 and 11 values; unit 11 is
        // value head (11 - 8) % 2 = 1.
        forEach(heads + 2 * keyHeads, 1, [&](std::int64_t unit, std::int64_t) {
            const Plan::Projection& p = unit < heads ? layer.q : unit < heads + keyHeads ? layer.k : layer.v;
            const std::int64_t head = unit < heads ? unit : (unit - heads) % keyHeads;
            float* values = b_.values.data() + unit * d;
            // The product writes output i at index i, so the pointer is moved back by head * d to
            // make the head's first output land at values[0]. For unit 11 with d = 64, outputs 64
            // to 127 land at 704 to 767 of the buffer.
            multiply(*p.product, b_.row(Buffers::input), head * d, (head + 1) * d, values - head * d);
            for (std::int64_t i = 0; i < d; ++i) {
                values[i] = round(values[i]);
            }
            if (unit < heads) {
                storeAs(values, static_cast<std::size_t>(d), plan_.type,
                        static_cast<std::byte*>(b_.queries.mutableRawData()) +
                            head * d * static_cast<std::int64_t>(b_.queries.itemsize()));
            } else if (unit < heads + keyHeads) {
                b_.attention.keys.store(head, values);
            } else {
                b_.attention.values.store(head, values);
            }
        });
    }

    void feedForward(const Plan::Layer& layer) {
        // Uses the first hidden row and the start of hiddenValues, the places the first chosen
        // expert has in an expert layer.
        QuantizedRow& hidden = b_.row(Buffers::firstHidden);
        forEach(upChunks(*layer.up.product, hidden), 1, [&](std::int64_t chunk, std::int64_t) {
            upChunk(*layer.up.product, chunk, b_.hiddenValues.data(), hidden);
        });
        residual(*layer.down.product, hidden);
    }

    // The router's logits in float32 by experts; the choice, which one thread makes, beside the shared experts'
    // up product; the chosen experts' up products; their down products, weighted and summed with the shared
    // experts', into the residual stream.
    void experts(const Plan::Layer& layer) {
        const std::int64_t n = plan_.hidden, k = plan_.topK;
        const auto experts = static_cast<std::int64_t>(layer.experts->size());
        forEach(experts, token_step::rowUnit, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t e = begin; e < end; ++e) {
                // Row e of the router's weight starts at e * n. The dot product takes the
                // unquantised normed input.
                b_.routerLogits[static_cast<std::size_t>(e)] =
                    tensor::denseDot(b_.normed.data(), layer.routerWeight.data<float>() + e * n, n);
            }
        });
        // The shared experts come after the k chosen ones, both among the quantised rows and in
        // hiddenValues, so the two never overlap.
        QuantizedRow* sharedRow = layer.shared ? &b_.row(Buffers::firstHidden + static_cast<std::size_t>(k)) : nullptr;
        float* sharedValues = b_.hiddenValues.data() + k * b_.hiddenStride;
        const std::int64_t sharedChunks = layer.shared ? upChunks(*layer.up.product, *sharedRow) : 0;
        // Chunk 0 is the choice and the others are the shared up product's chunks, shifted by one.
        // They can run side by side because the shared experts do not depend on the choice.
        forEach(1 + sharedChunks, 1, [&](std::int64_t chunk, std::int64_t) {
            if (chunk == 0) {
                choose(layer);
            } else {
                upChunk(*layer.up.product, chunk - 1, sharedValues, *sharedRow);
            }
        });
        // Looks the expert up through `chosen`, so it may be called only after the phase above has
        // ended.
        const auto expert = [&](std::int64_t j) -> const ExpertProducts& {
            return (*layer.experts)[b_.chosen[static_cast<std::size_t>(j)]];
        };
        const auto hiddenRow = [&](std::int64_t j) -> QuantizedRow& {
            return b_.row(Buffers::firstHidden + static_cast<std::size_t>(j));
        };
        // The first chosen expert's chunk count serves all k. With 4 chunks per expert, chunk 11
        // is expert 11 / 4 = 2 in the chosen order and part 11 % 4 = 3 of its row.
        const std::int64_t perExpert = upChunks(expert(0).up, hiddenRow(0));
        forEach(k * perExpert, 1, [&](std::int64_t chunk, std::int64_t) {
            const std::int64_t j = chunk / perExpert;
            upChunk(expert(j).up, chunk % perExpert, b_.hiddenValues.data() + j * b_.hiddenStride, hiddenRow(j));
        });
        // Each chunk takes one range of the hidden size through every down product, the weighted
        // sum and the residual, so the whole tail of the layer is a single phase.
        forEach(n, rowsPerChunk(n), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t j = 0; j < k; ++j) {
                multiply(expert(j).down, hiddenRow(j), begin, end, b_.downOut.data() + j * n);
            }
            float* sums = b_.mixed.data();
            token_step::weightedSum(plan_.type, b_.downOut.data(), n, b_.weights.data(), k, begin, end, sums);
            if (layer.shared) {
                float* shared = b_.downOut.data() + k * n;
                multiply(*layer.down.product, *sharedRow, begin, end, shared);
                // The shared experts' output is rounded by itself before it is added; the total is
                // rounded afterwards in addToStream.
                token_step::roundInPlace(plan_.type, shared + begin, end - begin);
                for (std::int64_t i = begin; i < end; ++i) {
                    sums[i] += shared[i];
                }
            }
            addToStream(begin, end);
        });
    }

    // The router's choice, as the router makes it for one row; NaN weights (and so NaN products) where a choice
    // is not a number, as the operations on arrays carry it through.
    void choose(const Plan::Layer& layer) {
        const auto k = static_cast<std::size_t>(plan_.topK);
        NemotronHRouting& routing = b_.routing;
        // When no choice can be made, experts 0 to k - 1 stand in so that the following phases
        // still index real experts, while the NaN weights carry the failure into the residual
        // stream.
        const bool chosen = routing.choose(plan_.configuration, b_.routerLogits.data(),
                                           layer.correction.values.data(),
                                           static_cast<std::int64_t>(layer.experts->size()));
        for (std::size_t j = 0; j < k; ++j) {
            b_.chosen[j] = chosen ? routing.order[j] : static_cast<std::int64_t>(j);
            b_.weights[j] = chosen ? routing.weights[j] : std::numeric_limits<float>::quiet_NaN();
        }
    }

    const Plan& plan_;
    Buffers& b_;
};

// Returns nullopt, before any cache is changed, when the cache list does not fit the plan.
// Otherwise it returns logits of shape [1, 1, vocabulary] and advances the caches. Though const,
// it writes the plan's scratch buffers.
std::optional<Array> NemotronHTokenStep::Plan::step(const Array& embedded, const KVCacheList& cache,
                                                    tensor::ThreadPool& pool) const {
    if (std::cmp_not_equal(cache.size(), cacheEntries)) {
        return std::nullopt;
    }
    const Plan& plan = *this;
    Buffers& buffers = *scratch;
    // Every Mamba2 layer's token first, so that a layer that does not take one leaves every cache as it was.
    buffers.tokens.clear();
    for (const Plan::Layer& layer : plan.layers) {
        if (layer.kind != 'M') {
            continue;
        }
        // An entry that is not a MambaCache gives null here and so no token, which ends the step.
        auto* mambaCache = dynamic_cast<MambaCache*>(cache[layer.cache].get());
        std::optional<NemotronHMamba2Mixer::Token> token =
            mambaCache ? layer.module->mamba_->token(plan.type, buffers.projected, mambaCache) : std::nullopt;
        if (!token) {
            buffers.tokens.clear();
            return std::nullopt;
        }
        buffers.tokens.push_back(std::move(*token));
    }
    const Array x = token_step::rowMajor(embedded, plan.type);
    // Reads exactly `hidden` values, so `embedded` must hold one token's row.
    loadAs(x.rawData(), buffers.x.size(), plan.type, buffers.x.data());
    buffers.nonFinite = false;
    // Rows are prepared between regions by the calling thread, as the threads inside a region hold
    // references to them.
    const auto row = [&](std::size_t at, const QuantizedRowProduct& product) {
        token_step::reusedRow(buffers.rows, at, product.format(), product.inputs());
    };
    const auto hiddenRow = [&](std::int64_t j, const QuantizedRowProduct& down) {
        row(Buffers::firstHidden + static_cast<std::size_t>(j), down);
    };

    Array logits = Array::empty({1, 1, plan.head->vocabulary()}, plan.head->logitsType);
    const Plan::Layer* pendingAttention = nullptr;
    std::size_t nextToken = 0;
    // Goes one past the last layer: the extra turn, with a null layer, computes the logits and
    // gives a final attention layer the region its output needs. Layers *, E take three regions:
    // the queries, keys and values; the attention's output and the experts; the logits.
    for (std::size_t l = 0; l <= plan.layers.size(); ++l) {
        const Plan::Layer* layer = l < plan.layers.size() ? &plan.layers[l] : nullptr;
        NemotronHMamba2Mixer::Token* token = nullptr;
        if (pendingAttention) {
            row(Buffers::attendedOutput, *pendingAttention->o.product);
        }
        if (!layer) {
            row(Buffers::headInput, *plan.head->product);
        } else if (layer->kind == 'M') {
            // Tokens were collected in layer order, so a running index pairs each with its Mamba2
            // layer.
            token = &buffers.tokens[nextToken++];
            row(Buffers::input, *layer->in.product);
            row(Buffers::mambaOutput, *layer->out.product);
        } else if (layer->kind == '*') {
            row(Buffers::input, *layer->q.product);
            // Comes before the region because the threads store their keys and values through this
            // object.
            buffers.attention.begin(cache[layer->cache].get(), plan.keyValueHeads, plan.headDim, plan.type,
                                    buffers.queries, plan.scale, buffers.attendedRows);
        } else if (layer->kind == 'E') {
            const ExpertProducts& like = (*layer->experts)[0];
            // The chosen experts become known only inside the region, so the input row follows the
            // first expert, whose up format `make` found all the others to share.
            row(Buffers::input, like.up);
            for (std::int64_t j = 0; j < plan.topK; ++j) {
                hiddenRow(j, like.down);
            }
            if (layer->shared) {
                hiddenRow(plan.topK, *layer->down.product);
            }
        } else {
            row(Buffers::input, *layer->up.product);
            hiddenRow(0, *layer->down.product);
        }
        const bool attends = layer && layer->kind == '*';
        buffers.attention.inRegion(pool, attends, [&](token_step::Region& region) {
            Thread thread(region, plan, buffers);
            // The pending output goes first, so the block that follows norms a stream that already
            // includes it.
            if (pendingAttention) {
                thread.attentionOutput(*pendingAttention);
            }
            if (layer) {
                thread.layer(*layer, token);
            } else {
                thread.logits(logits);
            }
        });
        pendingAttention = nullptr;
        if (token) {
            // Done once, after all threads have left the region. The static cast holds because the
            // same entry passed the dynamic cast when the token was made.
            token->finish(static_cast<MambaCache*>(cache[layer->cache].get()));
        }
        if (attends) {
            KVCache& layerCache = *cache[layer->cache];
            // Runs between the two regions, once every head's queries, keys and values are stored.
            // Its result is what attentionOutput loads in the next turn.
            buffers.attendedInput = buffers.attention.finish(buffers.queries, buffers.attendedRows,
                                                             layerCache.makeMask(1, std::nullopt, false), plan.type);
            pendingAttention = layer;
        }
    }
    // Drops the tokens with the step they were made for, instead of keeping them in the plan until
    // the next one.
    buffers.tokens.clear();
    return logits;
}

// Stands at the end because instantiating the step needs the plan's specialisation and its nested
// types complete.
template class FusedTokenStep<NemotronHConfiguration, NemotronHBlock>;

} // namespace lm
