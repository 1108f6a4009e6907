#pragma once

// One decoded token through a DecoderModel with the pool's threads kept together: a layer runs in one
// parallel region, whose threads wait for each other between phases instead of being handed one job per
// operation. In a phase the threads take chunks: parts of an input row, quantised to int8 once for all the
// products that read it (q, k and v; gate and up), rows of those products with the elementwise work on them
// (biases, query/key norms, rotation, SwiGLU, residual sums), or the attention's items. A plain cache
// (KVCacheSimple) takes the new keys and values straight from the threads that compute them and is attended to
// in the same region; other caches are updated and attended to between regions. Values are rounded to the
// activation type where the layer-by-layer path rounds them, so the two paths agree to the order of float32
// sums.
//
// Taken for one token of one sequence when every projection of the layers and the output head is a quantised
// linear layer the int8 decode form takes (see tensor::QuantizedRowProduct) and the feed-forward gate is SiLU;
// otherwise the model runs layer by layer. The buffers are made on the first token and reused. Results do not
// depend on the thread count: every output value is computed by one thread the same way whichever it is.

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedRowProduct.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nn {
class Module;
} // namespace nn

namespace lm {

class DecoderModel;

class DecoderTokenStep {
public:
    DecoderTokenStep();
    ~DecoderTokenStep();

    // The logits [1, 1, vocabulary] of the one token in `tokens` [1, 1] after the cache's, with the cache
    // updated; nothing, and nothing changed, when the model or the call does not take this path (or another
    // thread is in a step of this model). Thread safety: any thread; one step at a time.
    std::optional<Array> operator()(const DecoderModel& model, const Array& tokens, const KVCacheList& cache,
                                    tensor::ThreadPool& pool);

private:
    struct Plan;
    struct Buffers;
    class Thread;

    // Refreshes the plan from the model's current layers; false when they do not take this path.
    bool prepare(const DecoderModel& model);
    // The model's own head, or its embedding table when the head is tied.
    static const nn::Module& headOf(const DecoderModel& model);

    std::mutex mutex_;
    std::unique_ptr<Plan> plan_;
    std::unique_ptr<Buffers> buffers_;
};

} // namespace lm
