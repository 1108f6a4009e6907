#include "Libraries/LM/Models/DecoderTokenStep.hpp"

#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/Models/DecoderBlocks.hpp"
#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/NN/QuantizedEmbedding.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace lm {
namespace {

using tensor::Dtype;
using tensor::QuantizedRow;
using tensor::QuantizedRowProduct;
using Region = tensor::ThreadPool::Region;

// Weight rows a chunk of a product is counted in: whole passes of the int8 kernel.
constexpr std::int64_t rowUnit = 16;

// An array of the activations' type in the row-major form the step reads and writes in place.
Array rowMajor(const Array& array, Dtype type) {
    return tensor::contiguous(array.dtype() == type ? array : tensor::astype(array, type));
}

// The rows of one token in a [1, heads, tokens, width] array, a head at a time: a cache's buffer at the token's
// position, or an array of the token alone.
struct HeadRows {
    Array array;
    std::int64_t position = 0;

    void store(std::int64_t head, const float* values) {
        const std::int64_t at = head * array.strides()[1] + position * array.strides()[2];
        storeAs(values, static_cast<std::size_t>(array.dim(3)), array.dtype(),
                static_cast<std::byte*>(array.mutableRawData()) + at * static_cast<std::int64_t>(array.itemsize()));
    }
};

// A small float vector (a norm's weight, a bias) converted once, with the array it came from.
struct Vector {
    const void* source = nullptr;
    std::vector<float> values;

    static Vector of(const Array& array) {
        return {array.rawData(), tensor::astype(array, Dtype::float32).toVector<float>()};
    }
    bool current(const Array& array) const { return array.rawData() == source; }
};

} // namespace

struct DecoderTokenStep::Plan {
    struct Projection {
        const nn::QuantizedLinear* layer = nullptr;
        std::optional<QuantizedRowProduct> product;
        Vector bias; // empty without one

        // The layer's product, or nothing when the int8 form does not take it.
        static std::optional<Projection> of(const std::shared_ptr<nn::Linear>& linear) {
            const nn::Linear& module = *linear;
            const auto* quantized = dynamic_cast<const nn::QuantizedLinear*>(&module);
            // A subclass may change the call.
            if (quantized == nullptr || typeid(module) != typeid(nn::QuantizedLinear)) {
                return std::nullopt;
            }
            auto product = QuantizedRowProduct::make(quantized->weight(), quantized->scales(), quantized->biases(),
                                                     quantized->groupSize(), quantized->bits(), quantized->mode());
            if (!product) {
                return std::nullopt;
            }
            return Projection{quantized, std::move(product), quantized->bias() ? Vector::of(*quantized->bias()) : Vector{}};
        }
        bool current(const std::shared_ptr<nn::Linear>& linear) const {
            return linear.get() == layer && product->holds(layer->weight(), layer->scales()) &&
                   (layer->bias() ? bias.current(*layer->bias()) : bias.values.empty());
        }
        Dtype tableType() const { return layer->scales().dtype(); }
    };

    struct Norm {
        const nn::RMSNorm* module = nullptr;
        Vector weight;
        float eps = 0;

        static Norm of(const std::shared_ptr<nn::RMSNorm>& norm) {
            return norm ? Norm{norm.get(), Vector::of(norm->weight()), norm->eps()} : Norm{};
        }
        bool current(const std::shared_ptr<nn::RMSNorm>& norm) const {
            return norm.get() == module && (!norm || weight.current(norm->weight()));
        }
    };

    struct Layer {
        const DecoderLayer* module;
        Projection q, k, v, o, gate, up, down;
        Norm inputNorm, postNorm, qNorm, kNorm;
    };

    std::vector<Layer> layers;
    Norm finalNorm;
    const nn::Module* headModule = nullptr;
    std::optional<QuantizedRowProduct> head;
    Dtype type = Dtype::float32; // of the activations: the tables' type
    Dtype logitsType = Dtype::float32;
    int heads = 0, keyValueHeads = 0, headDim = 0;
    float scale = 1;
    std::int64_t hidden = 0, intermediate = 0, vocabulary = 0;

    bool current(const DecoderModel& model) const;
};

struct DecoderTokenStep::Buffers {
    explicit Buffers(const Plan& plan)
        : x(static_cast<std::size_t>(plan.hidden)), normed(x.size()), projected(x.size()),
          q(static_cast<std::size_t>(plan.heads * plan.headDim)),
          k(static_cast<std::size_t>(plan.keyValueHeads * plan.headDim)), v(k.size()), attended(q.size()),
          gate(static_cast<std::size_t>(plan.intermediate)), up(gate.size()), gated(gate.size()),
          logits(static_cast<std::size_t>(plan.vocabulary)),
          cosines(static_cast<std::size_t>(plan.headDim / 2)), sines(cosines.size()),
          queries(Array::empty({1, plan.heads, 1, plan.headDim}, plan.type)),
          attendedRows(Array::empty(queries.shape(), plan.type)),
          hiddenRow(plan.layers.front().q.product->format(), plan.hidden),
          attendedRow(plan.layers.front().o.product->format(), plan.heads * plan.headDim),
          gatedRow(plan.layers.front().down.product->format(), plan.intermediate),
          headRow(plan.head->format(), plan.hidden) {}

    std::vector<float> x; // the residual stream
    std::vector<float> normed, projected, q, k, v, attended, gate, up, gated, logits;
    std::vector<float> cosines, sines;
    std::int64_t anglesPosition = -1;
    // The layer's rotated queries, where its keys and values go, and the attention's output [1, heads, 1, headDim]
    // (the region's own, or what the cache's attention gave).
    Array queries;
    HeadRows keys, values;
    Array attendedRows, attendedInput;
    // Attention inside the region, for caches whose buffers the step writes in place.
    tensor::fast::RegionAttention attention;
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
    const nn::Module* headNow = model.lmHead_ ? static_cast<const nn::Module*>(model.lmHead_.get())
                                              : static_cast<const nn::Module*>(stack.embedTokens_.get());
    if (headNow != headModule) {
        return false;
    }
    const auto& headTables = model.lmHead_
                                 ? static_cast<const nn::Quantized&>(dynamic_cast<const nn::QuantizedLinear&>(*model.lmHead_))
                                 : dynamic_cast<const nn::QuantizedEmbedding&>(*stack.embedTokens_);
    const Array& headWeight = model.lmHead_ ? model.lmHead_->weight() : stack.embedTokens_->weight();
    if (!head->holds(headWeight, headTables.scales())) {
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
    if (model.lmHead_) {
        const nn::Linear& module = *model.lmHead_;
        const auto* linear = dynamic_cast<const nn::QuantizedLinear*>(&module);
        if (linear == nullptr || typeid(module) != typeid(nn::QuantizedLinear) || linear->bias()) {
            return false;
        }
        plan->headModule = linear;
        plan->head = QuantizedRowProduct::make(linear->weight(), linear->scales(), linear->biases(), linear->groupSize(),
                                               linear->bits(), linear->mode());
        plan->logitsType = tensor::promoteTypes(plan->type, linear->scales().dtype());
    } else {
        const nn::Embedding& module = *stack.embedTokens_;
        const auto* table = dynamic_cast<const nn::QuantizedEmbedding*>(&module);
        if (table == nullptr || typeid(module) != typeid(nn::QuantizedEmbedding)) {
            return false;
        }
        plan->headModule = table;
        plan->head = QuantizedRowProduct::make(table->weight(), table->scales(), table->biases(), table->groupSize(),
                                               table->bits(), table->mode());
        plan->logitsType = tensor::promoteTypes(plan->type, table->scales().dtype());
    }
    if (!plan->head || plan->head->inputs() != plan->hidden) {
        return false;
    }
    plan->vocabulary = plan->head->outputs();
    buffers_ = std::make_unique<Buffers>(*plan);
    plan_ = std::move(plan);
    return true;
}

// The step's work inside one region, for one thread: a sequence of phases whose chunks the region's threads
// take as they come. Shared buffers are read and written only inside chunks.
class DecoderTokenStep::Thread {
public:
    Thread(Region& region, const Plan& plan, Buffers& buffers, const nn::RoPE& rope)
        : region_(region), plan_(plan), b_(buffers), rope_(rope) {}

    // rmsNorm(x) into `normed`, quantised into `row` part by part.
    void normAndQuantize(const Plan::Norm& norm, QuantizedRow& row) {
        const std::int64_t n = plan_.hidden;
        std::optional<float> scale; // from the first chunk this thread takes: x is final by then
        forEach(n, row.partUnit(), [&](std::int64_t begin, std::int64_t end) {
            const float* x = b_.x.data();
            if (!scale) {
                scale = 1.0f / std::sqrt(sumOfSquares(x, n) / static_cast<float>(n) + norm.eps);
            }
            const float* weight = norm.weight.values.data();
            for (std::int64_t i = begin; i < end; ++i) {
                b_.normed[static_cast<std::size_t>(i)] = round(x[i] * *scale * weight[i]);
            }
            quantize(b_.normed.data(), row, begin, end);
        });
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
                destination = &b_.values;
            } else if (head >= plan_.heads) {
                head -= plan_.heads;
                projection = &layer.k;
                out = b_.k.data();
                norm = &layer.kNorm;
                destination = &b_.keys;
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
        forEach(b_.attendedRow.length(), b_.attendedRow.partUnit(), [&](std::int64_t begin, std::int64_t end) {
            const auto size = static_cast<std::int64_t>(b_.attendedInput.itemsize());
            loadAs(static_cast<const std::byte*>(b_.attendedInput.rawData()) + begin * size,
                   static_cast<std::size_t>(end - begin), b_.attendedInput.dtype(), b_.attended.data() + begin);
            quantize(b_.attended.data(), b_.attendedRow, begin, end);
        });
        addProduct(*layer.o.product, b_.attendedRow);
        normAndQuantize(layer.postNorm, b_.hiddenRow);
        // Chunks of whole parts of the down product's input, so that each quantises its own rows and the
        // threads wait once for gate, up and the quantised row.
        const std::int64_t partUnit = b_.gatedRow.partUnit();
        const std::int64_t rows = (rowsPerChunk(plan_.intermediate) + partUnit - 1) / partUnit * partUnit;
        forEach(plan_.intermediate, rows, [&](std::int64_t begin, std::int64_t end) {
            multiply(*layer.gate.product, b_.hiddenRow, begin, end, b_.gate.data());
            multiply(*layer.up.product, b_.hiddenRow, begin, end, b_.up.data());
            for (std::int64_t i = begin; i < end; ++i) {
                const auto at = static_cast<std::size_t>(i);
                const float g = round(b_.gate[at]);
                const float activated = round(siluOf(g));
                b_.gated[at] = round(activated * round(b_.up[at]));
            }
            quantize(b_.gated.data(), b_.gatedRow, begin, end);
        });
        addProduct(*layer.down.product, b_.gatedRow);
    }

    // The logits stored as `out`'s type.
    void logits(Array& out) {
        normAndQuantize(plan_.finalNorm, b_.headRow);
        const auto size = static_cast<std::int64_t>(out.itemsize());
        forEach(plan_.vocabulary, rowsPerChunk(plan_.vocabulary), [&](std::int64_t begin, std::int64_t end) {
            multiply(*plan_.head, b_.headRow, begin, end, b_.logits.data());
            storeAs(b_.logits.data() + begin, static_cast<std::size_t>(end - begin), out.dtype(),
                    static_cast<std::byte*>(out.mutableRawData()) + begin * size);
        });
    }

private:
    float round(float value) const { return roundTo(plan_.type, value); }

    template <class Body>
    void forEach(std::int64_t total, std::int64_t unit, Body&& body) {
        region_.forEach(static_cast<std::size_t>(total), static_cast<std::size_t>(unit),
                        [&](std::size_t begin, std::size_t end) {
                            body(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end));
                        });
    }

    // Whole passes of the int8 kernel, about eight chunks a thread so that a late thread's share is taken over.
    std::int64_t rowsPerChunk(std::int64_t rows) const {
        const auto perThread = static_cast<std::int64_t>(region_.count()) * 8;
        return std::max(rowUnit, (rows / perThread + rowUnit - 1) / rowUnit * rowUnit);
    }

    void quantize(const float* values, QuantizedRow& row, std::int64_t begin, std::int64_t end) {
        if (!row.quantizePart(values, begin, end)) {
            b_.nonFinite.store(true);
        }
    }

    // Weight rows first .. end - 1 of the product times `row` into out + first.
    void multiply(const QuantizedRowProduct& product, const QuantizedRow& row, std::int64_t first, std::int64_t end,
                  float* out) const {
        if (b_.nonFinite.load()) {
            std::fill(out + first, out + end, std::numeric_limits<float>::quiet_NaN());
        } else {
            product.multiply(row, first, end, out + first);
        }
    }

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

    // The rotation of one head at the step's position, rounded where rope's input and output are stored.
    void rotate(float* values) const {
        const int dims = rope_.dimensions();
        const int half = dims / 2;
        if (rope_.magnitude() != 1) {
            for (int i = 0; i < dims; ++i) {
                values[i] = round(values[i] * rope_.magnitude());
            }
        }
        const int stride = rope_.traditional() ? 2 : 1;
        const int partner = rope_.traditional() ? 1 : half;
        for (int i = 0; i < half; ++i) {
            float& a = values[i * stride];
            float& c = values[i * stride + partner];
            const float cosine = b_.cosines[static_cast<std::size_t>(i)], sine = b_.sines[static_cast<std::size_t>(i)];
            const float first = a * cosine - c * sine;
            const float second = a * sine + c * cosine;
            a = round(first);
            c = round(second);
        }
    }

    Region& region_;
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

    const tensor::Shape keyValueShape{1, plan.keyValueHeads, 1, plan.headDim};
    Array logits = Array::empty({1, 1, plan.vocabulary}, plan.logitsType);
    for (std::size_t l = 0; l <= plan.layers.size(); ++l) {
        const bool last = l == plan.layers.size();
        const nn::RoPE& rope = *stack.layers_[last ? l - 1 : l]->selfAttn_->rope_;
        KVCache* layerCache = last ? nullptr : cache[l].get();
        // A plain cache takes the new keys and values straight from the region's threads, which then attend
        // to it; any other kind is updated and attended to after the region.
        KVCacheSimple* plain = layerCache != nullptr && typeid(*layerCache) == typeid(KVCacheSimple)
                                   ? static_cast<KVCacheSimple*>(layerCache)
                                   : nullptr;
        if (!last) {
            // A layer without a cache attends to its own token at position 0.
            const std::int64_t position = layerCache != nullptr ? layerCache->offset() : 0;
            if (position != buffers.anglesPosition) {
                buffers.anglesPosition = position;
                rope.angles(position, buffers.cosines.data(), buffers.sines.data());
            }
            if (plain != nullptr) {
                auto [keys, values] = plain->extend(keyValueShape, keyValueShape, plan.type);
                buffers.keys = {keys, position};
                buffers.values = {values, position};
                buffers.attention.prepare(buffers.queries, keys, values, plan.scale, {}, buffers.attendedRows);
            } else {
                buffers.keys = {Array::empty(keyValueShape, plan.type), 0};
                buffers.values = {Array::empty(keyValueShape, plan.type), 0};
            }
        }
        // The previous layer's attention output and feed-forward, then this layer's attention.
        try {
            pool.parallelRegion([&](Region& region) {
                Thread thread(region, plan, buffers, rope);
                if (l > 0) {
                    thread.attentionOutputAndFeedForward(plan.layers[l - 1]);
                }
                if (last) {
                    thread.logits(logits);
                } else {
                    thread.normAndQuantize(plan.layers[l].inputNorm, buffers.hiddenRow);
                    thread.queriesKeysValues(plan.layers[l]);
                    if (plain != nullptr) {
                        buffers.attention(region);
                    }
                }
            });
        } catch (...) {
            if (plain != nullptr) {
                plain->trim(1); // the position the region did not fill
            }
            throw;
        }
        if (last) {
            break;
        }
        if (plain != nullptr) {
            buffers.attendedInput = buffers.attendedRows;
        } else {
            buffers.attendedInput = rowMajor(attentionWithCacheUpdate(buffers.queries, buffers.keys.array,
                                                                      buffers.values.array, layerCache, plan.scale,
                                                                      tensor::fast::AttentionMask{}),
                                             plan.type);
        }
        buffers.keys = {};
        buffers.values = {};
    }
    return logits;
}

} // namespace lm
