#pragma once

// The model the Nemotron Lightning adapter builds: the library's Nemotron-H model under "model", with four
// changes. Once a load has set every weight, each Mamba2 mixer's out_proj becomes a
// PLOVENNemotronBF16InputQuantizedLinear over the very same packed arrays (checked before and after); new caches
// start every SSM state as float32 zeros; a request is one text sequence; checkpoint names gain the "model."
// prefix. Everything else is the library's model. Not thread-safe while loading; forward passes only read it.

#include "Libraries/LM/Loading/LoadableModel.hpp"
#include "Libraries/LM/Models/NemotronH.hpp"

#include <memory>
#include <vector>

namespace ploven {

class PLOVENNemotronLightningModel : public lm::LoadableModel {
public:
    // Where the Mamba2 output projections are and what they must look like.
    struct ProjectionLayout {
        std::vector<int> layerIndices; // decoder layers whose mixer is a Mamba2 mixer
        int expectedMambaCount = 0;
        int outputDimensions = 0;      // rows of the projection (the model width)
        int inputDimensions = 0;       // columns before packing

        // The reviewed checkpoint: the 23 'M' positions of the layer pattern, 2688 × 4096.
        static const ProjectionLayout& approved();
    };

    PLOVENNemotronLightningModel(const lm::NemotronHConfiguration& configuration, ProjectionLayout projectionLayout);

    using nn::Module::update;
    // The base update; with VerifyUpdate::allModelKeysSet (a complete load) the projections are installed after it.
    void update(const nn::ModuleParameters& parameters, nn::VerifyUpdate verify, const std::string& path,
                const std::string& modulePath) override;
    // Replaces every expected out_proj (4-bit, groups of 64, affine, no bias, bfloat16 scales and biases) by the
    // bfloat16-input layer over the same arrays; a layer that is one already is left alone. Throws
    // CompatibilityError::unsupportedProjection naming the path or the inventory.
    void installBF16Projections();

    // One text sequence (tokens of one axis, no pictures, video or audio), else unsupportedInput; then the
    // library's standard preparation on the wrapped model.
    lm::PrepareResult prepare(const lm::LMInput& input, const lm::KVCacheList& cache, int windowSize) override;
    // Without caches, new ones are made for the call.
    lm::LMOutput operator()(const lm::LMInput::Text& input, const lm::KVCacheList& cache) override;
    lm::LMOutput lastPosition(const lm::LMInput::Text& input, const lm::KVCacheList& cache) override;
    // The wrapped model's caches, with the SSM state (slot 1) of every MambaCache set to float32 zeros of
    // recurrentStateShape.
    lm::KVCacheList newCache(const lm::GenerateParameters& parameters) const override;
    // The wrapped model's sanitiser, then "model." before every name that lacks it (a later name wins a clash).
    lm::Weights sanitize(lm::Weights weights) const override;

    const lm::NemotronHModel& model() const { return *model_; }
    const tensor::Shape& recurrentStateShape() const { return recurrentStateShape_; }
    const ProjectionLayout& projectionLayout() const { return projectionLayout_; }
    int installedBF16ProjectionCount() const { return installedBF16ProjectionCount_; }

private:
    std::shared_ptr<lm::NemotronHModel> model_;
    tensor::Shape recurrentStateShape_;
    ProjectionLayout projectionLayout_;
    int installedBF16ProjectionCount_ = 0;
};

} // namespace ploven
