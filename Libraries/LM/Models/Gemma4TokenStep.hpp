#pragma once

// One decoded token through a Gemma 4 language model with the pool's threads kept together, as DecoderTokenStep
// does for the decoder family: each layer runs in one parallel region (the previous layer's attention output,
// feed-forward, router and experts, then this layer's queries, keys and values), whose threads wait for each other
// between phases instead of being handed one job per operation. Rows are quantised to int8 once for every product
// that reads them; the router's choice is made by one thread inside the region. A plain cache takes the new keys
// and values straight from the threads and is attended to in the region; the sliding layers' rotating caches are
// updated and attended to between regions. Values are rounded to the activation type where the layer-by-layer path
// rounds them, so the two paths agree to the order of float32 sums, and results do not depend on the thread count.
//
// Taken for one token of one sequence when every projection, the router's and the experts' matrices and the
// tied head are packed matrices the int8 decode form takes, and the model has no per-layer inputs and no layers
// that share another layer's keys and values; otherwise the model runs layer by layer. The buffers are made on
// the first token and reused.

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nn {
class Module;
class RMSNorm;
} // namespace nn

namespace lm {

class Gemma4DecoderLayer;
struct Gemma4TextConfiguration;

class Gemma4TokenStep {
public:
    // What the step reads of a model: its layers, final norm and head (embed_tokens when tied, else lm_head).
    struct Model {
        const Gemma4TextConfiguration& configuration;
        const std::vector<std::shared_ptr<Gemma4DecoderLayer>>& layers;
        const std::shared_ptr<nn::RMSNorm>& norm;
        const nn::Module& head;
    };

    Gemma4TokenStep();
    ~Gemma4TokenStep();

    // The logits [1, 1, vocabulary] after the one token whose scaled embedding is `embedded` [1, 1, hiddenSize],
    // with the cache updated; nothing, and nothing changed, when the model or the call does not take this path (or
    // another thread is in a step of this model). Thread safety: any thread; one step at a time.
    std::optional<Array> operator()(const Model& model, const Array& embedded, const KVCacheList& cache,
                                    tensor::ThreadPool& pool);

private:
    struct Plan;
    struct Buffers;
    class Thread;

    // Refreshes the plan from the model's current layers; false when they do not take this path.
    bool prepare(const Model& model);
    bool makePlan(const Model& model);
    // The layers and some of their arrays: a model with the same ones is the one a plan last failed for.
    static std::vector<const void*> fingerprint(const Model& model);

    std::mutex mutex_;
    std::unique_ptr<Plan> plan_;
    std::unique_ptr<Buffers> buffers_;
    std::vector<const void*> declined_;
};

} // namespace lm
