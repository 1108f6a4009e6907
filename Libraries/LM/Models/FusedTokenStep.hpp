#pragma once

// One decoded token through a model of one family with the pool's threads kept together: each layer runs in one
// parallel region, whose threads wait for each other between phases instead of being handed one job per operation.
// A plain cache takes the new keys and values straight from the threads and is attended to in the region; other
// caches are updated and attended to between regions. Values are rounded to the activation type where the
// layer-by-layer path rounds them, so the two paths agree to the order of float32 sums, and results do not depend
// on the thread count. The buffers are made on the first token and reused.
//
// A family (Gemma4TokenStep, NemotronHTokenStep) is this template over its configuration and layer types; its
// source file gives the family's TokenStepPlan (what a plan holds, how it is made from a model and whether it still
// fits one, its buffers, and the step itself) and instantiates the template there.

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

}  // namespace lm
