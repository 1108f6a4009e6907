#pragma once

// One decoded token through a model of one family with the pool's threads kept together: each layer runs in one
// parallel region, whose threads wait for each other between phases instead of being handed one job per operation.
// A plain cache takes the new keys and values straight from the threads and is attended to in the region; other
// caches are updated and attended to between regions. Values are rounded to the activation type where the
// layer-by-layer path rounds them, so the two paths agree to the order of float32 sums, and results do not depend
// on the thread count. The buffers are made on the first token and reused.
//
// A family is this template over its configuration and layer types, declared at the end of this file; its source
// file (Gemma4TokenStep.cpp, NemotronHTokenStep.cpp) gives the family's TokenStepPlan (what a plan holds, how it is
// made from a model and whether it still fits one, its buffers, and the step itself) and instantiates the template
// there.

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nn {
class Module;
class RMSNorm;
}  // namespace nn

namespace lm {

template <class Configuration, class Layer>
struct TokenStepPlan;

template <class Configuration, class Layer>
class FusedTokenStep {
public:
    // What the step reads of a model: its layers, final norm and head (the embeddings when tied, else lm_head).
    struct Model {
        const Configuration& configuration;
        const std::vector<std::shared_ptr<Layer>>& layers;
        const std::shared_ptr<nn::RMSNorm>& norm;
        const nn::Module& head;
    };

    // The family's plan, made from a model's layers with its buffers.
    using Plan = TokenStepPlan<Configuration, Layer>;

    FusedTokenStep();
    ~FusedTokenStep();

    // The logits [1, 1, vocabulary] after the one token whose embedding is `embedded` [1, 1, hiddenSize], with the
    // cache updated; nothing, and nothing changed, when the model or the call does not take this path (or another
    // thread is in a step of this model). Thread safety: any thread; one step at a time.
    std::optional<Array> operator()(const Model& model, const Array& embedded, const KVCacheList& cache,
                                    tensor::ThreadPool& pool);

private:
    // Refreshes the plan from the model's current layers; false when they do not take this path.
    bool prepare(const Model& model);

    std::mutex mutex_;
    std::unique_ptr<Plan> plan_;
    // The layers and some of their arrays of the model a plan was last refused for.
    std::vector<const void*> declined_;
};

class Gemma4DecoderLayer;
struct Gemma4TextConfiguration;
class NemotronHBlock;
struct NemotronHConfiguration;

// Gemma 4: a layer's region takes the previous layer's attention output, feed-forward, router and experts, then this
// layer's queries, keys and values. Rows are quantised to int8 once for every product that reads them; the router's
// choice is made by one thread inside the region. The sliding layers' rotating caches are updated and attended to
// between regions. `embedded` is the token's scaled embedding.
//
// Taken for one token of one sequence when every projection, the router's and the experts' matrices and the
// tied head are packed matrices the int8 decode form takes, and the model has no per-layer inputs and no layers
// that share another layer's keys and values; otherwise the model runs layer by layer.
using Gemma4TokenStep = FusedTokenStep<Gemma4TextConfiguration, Gemma4DecoderLayer>;
extern template class FusedTokenStep<Gemma4TextConfiguration, Gemma4DecoderLayer>;

// Nemotron-H: a region takes the block's norm, quantised once for the products that read it, the mixer and the
// residual sum: a Mamba2 layer's projections, convolution, scan and gated norm; an expert layer's router, its choice
// (made by one thread), the chosen and shared experts' products and their weighted sum; a feed-forward layer's
// products; an attention layer's queries, keys and values, whose output projection and residual sum open the next
// layer's region. The cache holds one entry per Mamba2 and attention layer.
//
// Taken for one token of one sequence when every projection, the experts' matrices and the head are packed
// matrices without biases that the int8 decode form takes, with tables of one type, the activations'; otherwise
// the model runs layer by layer.
using NemotronHTokenStep = FusedTokenStep<NemotronHConfiguration, NemotronHBlock>;
extern template class FusedTokenStep<NemotronHConfiguration, NemotronHBlock>;

}  // namespace lm
