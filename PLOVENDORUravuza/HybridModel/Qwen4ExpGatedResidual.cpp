#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedResidual.hpp"

#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <atomic>

namespace ploven {

using tensor::Array;

struct Qwen4ExpGatedResidual::OneTokenPlan {
    lm::token_step::Projection down, up, inject;

    bool current(const Qwen4ExpGatedResidual& mixer) const {
        return down.current(mixer.inputMixWeightDown_) && up.current(mixer.inputMixWeightUp_) &&
               inject.current(mixer.blockInjectWeight_);
    }
};

namespace {

// What the mixer's one-token step works in, kept by each calling thread from token to token.
struct MixerStepWorkspace {
    std::vector<float> normed, down, inject, up, mixed;
};

// Decode rows up to which the mixer takes its one-region step.
constexpr std::int64_t oneTokenRows = 8;

// What each thread of a step quantises for itself: the normalised rows (a row per format each) and the
// bottleneck's rows, with the bottleneck's values it computes them from.
struct MixerThreadRows {
    std::vector<std::unique_ptr<tensor::QuantizedRow>> normed, bottleneck;
    std::vector<float> down;
};

} // namespace

Qwen4ExpGatedResidual::Qwen4ExpGatedResidual(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps,
                                             bool useCombine,
                                             const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                                             std::string parityPrefix, Qwen4ExpLayerBenchAblation ablation)
    : hiddenSize_(configuration.hiddenSize), streamCount_(configuration.hcCount),
      parityPrefix_(std::move(parityPrefix)), ablation_(ablation) {
    qwen4ExpPrecondition(hiddenSize_ > 0 && streamCount_ > 0 && hiddenSize_ <= INT64_MAX / streamCount_,
                         "Qwen4ExpGatedResidual: the stream width overflows");
    const std::int64_t width = hiddenSize_ * streamCount_;
    hcNorm_ = std::make_shared<Qwen4ExpRMSNorm>(width, hiddenSize_, rmsNormEps);
    inputMixWeightDown_ = qwen4ExpLinear(width, configuration.hcLowrank, false, quantization);
    inputMixWeightUp_ = qwen4ExpLinear(configuration.hcLowrank, width, false, quantization);
    if (useCombine) {
        blockInjectWeight_ = qwen4ExpLinear(width, streamCount_, false, quantization);
    }
    registerModule("hc_norm", hcNorm_);
    registerModule("input_mix_weight_down", inputMixWeightDown_);
    registerModule("input_mix_weight_up", inputMixWeightUp_);
    registerModule("block_inject_weight", blockInjectWeight_);
}

Qwen4ExpGatedResidual::~Qwen4ExpGatedResidual() = default;

void Qwen4ExpGatedResidual::checkStreams(const Array& x) const {
    qwen4ExpPrecondition(x.ndim() == 3 && x.dim(2) == hiddenSize_ * streamCount_,
                         "Qwen4ExpGatedResidual: streams must be [B, L, S·H]");
}

Array Qwen4ExpGatedResidual::mix(const Array& normed) const {
    const double streams = static_cast<double>(streamCount_);
    const Array a = tensor::silu(tensor::divide((*inputMixWeightDown_)(normed), tensor::scalarLike(streams, normed)));
    const tensor::Shape perStream{normed.dim(0), normed.dim(1), streamCount_, hiddenSize_};
    const Array w = tensor::reshape(tensor::sigmoid((*inputMixWeightUp_)(a)), perStream);
    return tensor::mean(tensor::multiply(w, tensor::reshape(normed, perStream)), 2);
}

Array Qwen4ExpGatedResidual::injection(const Array& normed) const {
    qwen4ExpPrecondition(blockInjectWeight_ != nullptr, "Qwen4ExpGatedResidual: no injection projection");
    const Array logits = (*blockInjectWeight_)(normed);
    return tensor::multiply(tensor::scalarLike(2.0, logits),
                            tensor::sigmoid(tensor::divide(logits, tensor::scalarLike(double(streamCount_), logits))));
}

Qwen4ExpGatedResidual::Output Qwen4ExpGatedResidual::operator()(const Array& x) {
    checkStreams(x);
    if (ablation_ == Qwen4ExpLayerBenchAblation::hyper) {
        const Array streams = tensor::reshape(x, {x.dim(0), x.dim(1), streamCount_, hiddenSize_});
        return {tensor::astype(tensor::mean(streams, 2), x.dtype()), x,
                tensor::ones({x.dim(0), x.dim(1), streamCount_}, x.dtype())};
    }
    const bool capturing = captureParity_ && !parityPrefix_.empty();
    if (compiledPath_ && ablation_ == Qwen4ExpLayerBenchAblation::none && !capturing) {
        auto outputs = compiledPath_({x});
        return {outputs[0], x, outputs[1]};
    }
    const Array normed = ablation_ == Qwen4ExpLayerBenchAblation::norms ? x : (*hcNorm_)(x);
    // Rows of one token each, a decode step's: its products read the small weights anew for every row, cheaper
    // for a few rows than the operations; a prompt's many rows take the operations.
    if (!capturing && ablation_ == Qwen4ExpLayerBenchAblation::none && x.dim(1) == 1 && x.dim(0) <= oneTokenRows) {
        if (std::optional<Output> output = oneTokenStep(x, normed)) {
            return *output;
        }
    }
    Output output{mix(normed), x, injection(normed)};
    if (capturing) {
        lastParityCapture_ = {{parityPrefix_ + "normed", normed},
                              {parityPrefix_ + "mixed", output.mixedInput},
                              {parityPrefix_ + "injection", output.injectionWeights}};
    }
    return output;
}

std::optional<Qwen4ExpGatedResidual::Output> Qwen4ExpGatedResidual::oneTokenStep(const Array& x, const Array& normed) {
    using lm::token_step::applyStored;
    using lm::token_step::Projection;
    using tensor::kernels::simd::UnaryOp;
    const tensor::Dtype type = normed.dtype();
    if (!lm::isStepType(type) || !blockInjectWeight_) {
        return std::nullopt;
    }
    const auto make = [&] {
        auto down = Projection::of(inputMixWeightDown_), up = Projection::of(inputMixWeightUp_),
             inject = Projection::of(blockInjectWeight_);
        const std::int64_t width = hiddenSize_ * streamCount_;
        if (!down || !up || !inject || down->bias.values.size() || up->bias.values.size() ||
            inject->bias.values.size() || down->product->inputs() != width || inject->product->inputs() != width ||
            up->product->inputs() != down->product->outputs() || up->product->outputs() != width ||
            inject->product->outputs() != streamCount_) {
            return false;
        }
        oneTokenPlan_ = std::make_unique<OneTokenPlan>(OneTokenPlan{std::move(*down), std::move(*up), std::move(*inject)});
        return true;
    };
    const auto fingerprint = [&] {
        return lm::token_step::layerArrays({inputMixWeightDown_, inputMixWeightUp_, blockInjectWeight_});
    };
    if (!lm::token_step::keepPlan(oneTokenPlan_ && oneTokenPlan_->current(*this), oneTokenPlan_, oneTokenDeclined_,
                                  fingerprint, make)) {
        return std::nullopt;
    }
    const OneTokenPlan& plan = *oneTokenPlan_;
    // Wider tables make the products' outputs wider than the rows, which the step does not follow.
    for (const Projection* projection : {&plan.down, &plan.up, &plan.inject}) {
        if (tensor::promoteTypes(type, projection->tableType()) != type) {
            return std::nullopt;
        }
    }
    const std::int64_t width = hiddenSize_ * streamCount_, rows = normed.size() / width;
    const std::int64_t lowRank = plan.down.product->outputs(), streams = streamCount_, hidden = hiddenSize_;
    // A reference of its own, so that the region's threads, which name it, use the caller's.
    thread_local MixerStepWorkspace callers;
    MixerStepWorkspace& w = callers;
    w.normed.resize(static_cast<std::size_t>(rows * width));
    lm::loadAs(tensor::contiguous(normed).rawData(), w.normed.size(), type, w.normed.data());
    w.down.resize(static_cast<std::size_t>(rows * lowRank));
    w.inject.resize(static_cast<std::size_t>(rows * streams));
    w.up.resize(static_cast<std::size_t>(rows * width));
    w.mixed.resize(static_cast<std::size_t>(rows * hidden));
    // The normalised row quantised once per format where the two products differ in it.
    const std::int64_t formats = plan.inject.product->format() == plan.down.product->format() ? 1 : 2;
    std::atomic<bool> nonFinite = false;
    // Two phases: every thread quantises the rows it multiplies, a normalised row before its first chunk of that
    // row's bottleneck and injection products and the bottleneck's rows before its first share of the up
    // projection, so that no phase waits on one thread's quantising; the rows are the same on every thread.
    tensor::ThreadPool::shared().parallelRegion([&](tensor::ThreadPool::Region& region) {
        lm::token_step::StepThread t(region, type, nonFinite);
        thread_local MixerThreadRows own;
        std::vector<bool> normedReady(static_cast<std::size_t>(rows), false);
        bool bottleneckReady = false;
        const auto quantizeNormed = [&](std::int64_t r) {
            for (std::int64_t i = r * formats; i < (r + 1) * formats; ++i) {
                const auto& format = i % formats == 0 ? plan.down.product->format() : plan.inject.product->format();
                t.quantize(w.normed.data() + r * width,
                           lm::token_step::reusedRow(own.normed, static_cast<std::size_t>(i), format, width), 0, width);
            }
            normedReady[static_cast<std::size_t>(r)] = true;
        };
        // The bottleneck's and the injection's rows of every token row, one phase.
        const std::int64_t perRow = lowRank + streams;
        t.forEach(rows * perRow, t.rowsPerChunk(perRow), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t at = begin; at < end;) {
                const std::int64_t r = at / perRow, within = at % perRow;
                const std::int64_t stop = std::min(end - r * perRow, within < lowRank ? lowRank : perRow);
                if (!normedReady[static_cast<std::size_t>(r)]) {
                    quantizeNormed(r);
                }
                if (within < lowRank) {
                    t.multiply(*plan.down.product, *own.normed[static_cast<std::size_t>(formats * r)], within, stop,
                               w.down.data() + r * lowRank);
                } else {
                    t.multiply(*plan.inject.product, *own.normed[static_cast<std::size_t>(formats * r + formats - 1)],
                               within - lowRank, stop - lowRank, w.inject.data() + r * streams);
                }
                at = r * perRow + stop;
            }
        });
        // silu(down / S) of every row, quantised for the up product.
        const auto quantizeBottleneck = [&] {
            own.down.assign(w.down.begin(), w.down.end());
            for (std::int64_t r = 0; r < rows; ++r) {
                float* a = own.down.data() + r * lowRank;
                for (std::int64_t i = 0; i < lowRank; ++i) {
                    a[i] = t.round(t.round(a[i]) / static_cast<float>(streams));
                }
                applyStored(UnaryOp::silu, type, a, lowRank);
                t.quantize(a,
                           lm::token_step::reusedRow(own.bottleneck, static_cast<std::size_t>(r),
                                                     plan.up.product->format(), lowRank),
                           0, lowRank);
            }
            bottleneckReady = true;
        };
        // Channel j of the block input: the mean over the streams of sigmoid(up) · normed at s · H + j.
        // A thread's share whole: the up projection's rows are short (one group), so that a call per few rows
        // cost more than its products.
        const std::int64_t chunk = t.sharesOf(hidden, lm::token_step::rowUnit);
        const std::int64_t chunksPerRow = (hidden + chunk - 1) / chunk;
        t.forEach(rows * chunksPerRow, 1, [&](std::int64_t begin, std::int64_t end) {
            if (!bottleneckReady) {
                quantizeBottleneck();
            }
            for (std::int64_t c = begin; c < end; ++c) {
                const std::int64_t r = c / chunksPerRow, j0 = c % chunksPerRow * chunk, j1 = std::min(hidden, j0 + chunk);
                float* up = w.up.data() + r * width;
                const float* n = w.normed.data() + r * width;
                for (std::int64_t s = 0; s < streams; ++s) {
                    t.multiply(*plan.up.product, *own.bottleneck[static_cast<std::size_t>(r)], s * hidden + j0,
                               s * hidden + j1, up);
                    lm::token_step::roundInPlace(type, up + s * hidden + j0, j1 - j0);
                    applyStored(UnaryOp::sigmoid, type, up + s * hidden + j0, j1 - j0);
                }
                for (std::int64_t j = j0; j < j1; ++j) {
                    float sum = 0;
                    for (std::int64_t s = 0; s < streams; ++s) {
                        sum += t.round(up[s * hidden + j] * n[s * hidden + j]);
                    }
                    w.mixed[static_cast<std::size_t>(r * hidden + j)] = sum / static_cast<float>(streams);
                }
            }
        });
    });
    if (nonFinite.load()) {
        return std::nullopt;
    }
    // The injection weights 2 · sigmoid(inject / S).
    for (std::int64_t r = 0; r < rows; ++r) {
        float* g = w.inject.data() + r * streams;
        for (std::int64_t s = 0; s < streams; ++s) {
            g[s] = lm::roundTo(type, lm::roundTo(type, g[s]) / static_cast<float>(streams));
        }
        applyStored(UnaryOp::sigmoid, type, g, streams);
        for (std::int64_t s = 0; s < streams; ++s) {
            g[s] = lm::roundTo(type, 2.0f * g[s]);
        }
    }
    Array mixed = Array::empty({x.dim(0), x.dim(1), hidden}, type);
    lm::storeAs(w.mixed.data(), w.mixed.size(), type, mixed.mutableRawData());
    Array injection = Array::empty({x.dim(0), x.dim(1), streams}, type);
    lm::storeAs(w.inject.data(), w.inject.size(), type, injection.mutableRawData());
    return Output{std::move(mixed), x, std::move(injection)};
}

Array Qwen4ExpGatedResidual::mixedInput(const Array& x) const {
    checkStreams(x);
    return mix((*hcNorm_)(x));
}

void Qwen4ExpGatedResidual::prepareCompiledPath() {
    if (compiledPath_) {
        return;
    }
    qwen4ExpPrecondition(blockInjectWeight_ != nullptr, "Qwen4ExpGatedResidual: no injection projection");
    // The mixer owns the closure, so a plain pointer to it never outlives it.
    compiledPath_ = tensor::compile([this](const std::vector<Array>& inputs) {
        const Array normed = (*hcNorm_)(inputs[0]);
        return std::vector<Array>{mix(normed), injection(normed)};
    });
}

void Qwen4ExpGatedResidual::setParityCapture(bool on) {
    captureParity_ = on;
    if (!on) {
        lastParityCapture_.clear();
    }
}

}  // namespace ploven
