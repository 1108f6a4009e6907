#pragma once

// One decoded token through a Nemotron-H model with the pool's threads kept together, as Gemma4TokenStep does for
// Gemma 4: each layer runs in one parallel region, whose threads wait for each other between phases instead of
// being handed one job per operation. A region takes the block's norm, quantised once for the products that read
// it, the mixer and the residual sum: a Mamba2 layer's projections, convolution, scan and gated norm; an expert
// layer's router, its choice (made by one thread), the chosen and shared experts' products and their weighted
// sum; a feed-forward layer's products; an attention layer's queries, keys and values, whose output projection
// and residual sum open the next layer's region. A plain cache takes the new keys and values straight from the
// threads and is attended to in the region; other caches are updated and attended to between regions. Values are
// rounded to the activation type where the layer-by-layer path rounds them, so the two paths agree to the order
// of float32 sums, and results do not depend on the thread count.
//
// Taken for one token of one sequence when every projection, the experts' matrices and the head are packed
// matrices without biases that the int8 decode form takes, with tables of one type, the activations'; otherwise
// the model runs layer by layer. The buffers are made on the first token and reused.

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

class NemotronHBlock;
struct NemotronHConfiguration;

class NemotronHTokenStep {
public:
    // What the step reads of a model: its layers, final norm and head (the embeddings when tied, else lm_head).
    struct Model {
        const NemotronHConfiguration& configuration;
        const std::vector<std::shared_ptr<NemotronHBlock>>& layers;
        const std::shared_ptr<nn::RMSNorm>& norm;
        const nn::Module& head;
    };

    NemotronHTokenStep();
    ~NemotronHTokenStep();

    // The logits [1, 1, vocabulary] after the one token whose embedding is `embedded` [1, 1, hiddenSize], with the
    // cache (one entry per Mamba2 and attention layer) updated; nothing, and nothing changed, when the model or the
    // call does not take this path (or another thread is in a step of this model). Thread safety: any thread; one
    // step at a time.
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
