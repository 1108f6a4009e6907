#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedResidual.hpp"

#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/fast/Normalization.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <atomic>
#include <cstring>

namespace ploven {

using tensor::Array;

struct Qwen4ExpGatedResidual::OneTokenPlan {
    lm::token_step::Projection down, up;
    std::optional<lm::token_step::Projection> inject; // the final mixer has none
    // The stream norm's scale as floats, and the array it was made from, held so that its storage is not another's.
    std::vector<float> normScale;
    tensor::Array normSource;

    bool current(const Qwen4ExpGatedResidual& mixer) const {
        return down.current(mixer.inputMixWeightDown_) && up.current(mixer.inputMixWeightUp_) &&
               (inject ? inject->current(mixer.blockInjectWeight_) : !mixer.blockInjectWeight_) &&
               normSource.rawData() == mixer.hcNorm_->scaleSource().rawData();
    }
};

namespace {

// Decode rows up to which the mixer takes its one-region step.
constexpr std::int64_t oneTokenRows = 8;

// What each thread of a step keeps for itself: the stream it normalises as floats, the products of a stream it
// sums, and the bottleneck's rows quantised side by side, with the bottleneck's values it computes them from.
struct MixerThreadRows {
    std::vector<float> stream, down, product;
    std::vector<std::unique_ptr<tensor::QuantizedRow>> bottleneck;
};

// out[i] = a[i] op b[i] (op b[0] where `scalarB`) over n floats on the vector kernels, each value exactly the single
// operation's.
void mixerFloats(tensor::kernels::simd::BinaryOp op, const float* a, const float* b, bool scalarB, float* out,
                 std::int64_t n) {
    tensor::kernels::simd::binary(op, tensor::Dtype::float32, a, false, b, scalarB, out, static_cast<std::size_t>(n));
}

} // namespace

// The normalised rows, quantised side by side once per weight format of the products that read them, shared by the
// region's threads, and the call begun.
struct Qwen4ExpGatedResidual::TokenPhases::Workspace {
    std::vector<float> normed, down, inject, up, mixed;
    std::vector<std::byte> injection;
    std::vector<std::unique_ptr<tensor::QuantizedRow>> normedRows;
    tensor::Dtype type = tensor::Dtype::float32;
    std::int64_t rows = 0, formats = 1, unit = 1;
    bool withInjection = false;
};

Qwen4ExpGatedResidual::TokenPhases::TokenPhases() : w_(std::make_unique<Workspace>()) {}

Qwen4ExpGatedResidual::TokenPhases::~TokenPhases() = default;

const float* Qwen4ExpGatedResidual::TokenPhases::mixed() const { return w_->mixed.data(); }

const std::byte* Qwen4ExpGatedResidual::TokenPhases::injection() const { return w_->injection.data(); }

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
    // Rows of one token each, a decode step's: its products read the small weights anew for every row, cheaper
    // for a few rows than the operations; a prompt's many rows take the operations.
    if (takesOneTokenStep() && blockInjectWeight_ && isOneTokenStep(x)) {
        if (std::optional<Output> output = oneTokenStep(x, true)) {
            return *output;
        }
    }
    const Array normed = ablation_ == Qwen4ExpLayerBenchAblation::norms ? x : (*hcNorm_)(x);
    Output output{mix(normed), x, injection(normed)};
    if (capturing) {
        lastParityCapture_ = {{parityPrefix_ + "normed", normed},
                              {parityPrefix_ + "mixed", output.mixedInput},
                              {parityPrefix_ + "injection", output.injectionWeights}};
    }
    return output;
}

bool Qwen4ExpGatedResidual::isOneTokenStep(const Array& x) {
    return x.dim(1) == 1 && x.dim(0) <= oneTokenRows;
}

bool Qwen4ExpGatedResidual::takesOneTokenStep() const {
    return ablation_ == Qwen4ExpLayerBenchAblation::none && !(captureParity_ && !parityPrefix_.empty()) &&
           !compiledPath_;
}

bool Qwen4ExpGatedResidual::keepOneTokenPlan() {
    using lm::token_step::Projection;
    const auto make = [&] {
        auto down = Projection::of(inputMixWeightDown_), up = Projection::of(inputMixWeightUp_);
        std::optional<Projection> inject;
        if (blockInjectWeight_ && !(inject = Projection::of(blockInjectWeight_))) {
            return false;
        }
        const std::int64_t width = hiddenSize_ * streamCount_;
        if (!down || !up || down->bias.values.size() || up->bias.values.size() || down->product->inputs() != width ||
            up->product->inputs() != down->product->outputs() || up->product->outputs() != width ||
            (inject && (inject->bias.values.size() || inject->product->inputs() != width ||
                        inject->product->outputs() != streamCount_)) ||
            hcNorm_->groupSize() != hiddenSize_) {
            return false;
        }
        std::vector<float> scale = tensor::astype(hcNorm_->scaleInUse(), tensor::Dtype::float32).toVector<float>();
        if (static_cast<std::int64_t>(scale.size()) != width) {
            return false;
        }
        oneTokenPlan_ = std::make_unique<OneTokenPlan>(OneTokenPlan{std::move(*down), std::move(*up), std::move(inject),
                                                                    std::move(scale), hcNorm_->scaleSource()});
        return true;
    };
    const auto fingerprint = [&] {
        return lm::token_step::layerArrays({inputMixWeightDown_, inputMixWeightUp_, blockInjectWeight_});
    };
    return lm::token_step::keepPlan(oneTokenPlan_ && oneTokenPlan_->current(*this), oneTokenPlan_, oneTokenDeclined_,
                                    fingerprint, make);
}

bool Qwen4ExpGatedResidual::tokenBegin(TokenPhases& phases, tensor::Dtype type, std::int64_t rows, bool withInjection) {
    if (!lm::isStepType(type) || rows < 1 || rows > oneTokenRows || !keepOneTokenPlan() ||
        (withInjection && !oneTokenPlan_->inject)) {
        return false;
    }
    const OneTokenPlan& plan = *oneTokenPlan_;
    const lm::token_step::Projection* inject = withInjection ? &*plan.inject : nullptr;
    // Wider tables make the products' outputs wider than the rows, which the step does not follow.
    for (const lm::token_step::Projection* projection : {&plan.down, &plan.up, inject}) {
        if (projection && tensor::promoteTypes(type, projection->tableType()) != type) {
            return false;
        }
    }
    TokenPhases::Workspace& w = *phases.w_;
    const std::int64_t width = hiddenSize_ * streamCount_, lowRank = plan.down.product->outputs();
    // The normalised rows quantised once per format where the two products differ in it.
    w.formats = inject && !(inject->product->format() == plan.down.product->format()) ? 2 : 1;
    w.unit = 1;
    for (std::int64_t f = 0; f < w.formats; ++f) {
        const auto& format = f == 0 ? plan.down.product->format() : inject->product->format();
        const auto& held = lm::token_step::reusedRow(w.normedRows, static_cast<std::size_t>(f), format, width, rows);
        w.unit = std::max(w.unit, held.partUnit());
    }
    w.type = type;
    w.rows = rows;
    w.withInjection = withInjection;
    w.normed.resize(static_cast<std::size_t>(rows * width));
    w.down.resize(static_cast<std::size_t>(rows * lowRank));
    w.inject.resize(static_cast<std::size_t>(inject ? rows * streamCount_ : 0));
    w.injection.resize(w.inject.size() * tensor::sizeOf(type));
    w.up.resize(static_cast<std::size_t>(rows * width));
    w.mixed.resize(static_cast<std::size_t>(rows * hiddenSize_));
    return true;
}

void Qwen4ExpGatedResidual::tokenPhases(TokenPhases& phases, lm::token_step::StepThread& t, const std::byte* in) const {
    using lm::token_step::applyStored;
    using tensor::kernels::simd::BinaryOp;
    using tensor::kernels::simd::UnaryOp;
    TokenPhases::Workspace& w = *phases.w_;
    const OneTokenPlan& plan = *oneTokenPlan_;
    const lm::token_step::Projection* inject = w.withInjection ? &*plan.inject : nullptr;
    const tensor::Dtype type = w.type;
    const std::int64_t width = hiddenSize_ * streamCount_, rows = w.rows, formats = w.formats;
    const std::int64_t lowRank = plan.down.product->outputs(), streams = streamCount_, hidden = hiddenSize_;
    const auto streamsAsFloat = static_cast<float>(streams);
    const auto itemSize = static_cast<std::int64_t>(tensor::sizeOf(type));
    // Three phases: the streams normalised and quantised a part per thread; the bottleneck's and the injection's
    // products; the up projection and the weighted mean, each thread quantising the bottleneck's rows itself, and
    // the injection weights.
    thread_local MixerThreadRows own;
    // normed = x · rsqrt(mean(x²) + eps) · scale over each stream, rounded where the norm stores it, in parts of
    // a row that each thread quantises.
    const float eps = hcNorm_->eps();
    const std::int64_t part = std::min(width, t.sharesOf(rows * width, w.unit));
    const std::int64_t partsPerRow = (width + part - 1) / part;
    own.stream.resize(static_cast<std::size_t>(hidden));
    t.forEach(rows * partsPerRow, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t c = begin; c < end; ++c) {
            const std::int64_t r = c / partsPerRow, first = c % partsPerRow * part;
            const std::int64_t last = std::min(width, first + part);
            float* normed = w.normed.data() + r * width;
            for (std::int64_t at = first; at < last;) {
                const std::int64_t stream = at / hidden * hidden, stop = std::min(last, stream + hidden);
                lm::loadAs(in + (r * width + stream) * itemSize, own.stream.size(), type, own.stream.data());
                const float scale = tensor::fast::rmsScale(own.stream.data(), hidden, eps);
                const std::int64_t n = stop - at;
                mixerFloats(BinaryOp::multiply, own.stream.data() + (at - stream), &scale, true, normed + at, n);
                mixerFloats(BinaryOp::multiply, normed + at, plan.normScale.data() + at, false, normed + at, n);
                at = stop;
            }
            lm::token_step::roundInPlace(type, normed + first, last - first);
            for (std::int64_t f = 0; f < formats; ++f) {
                t.quantize(normed, *w.normedRows[static_cast<std::size_t>(f)], first, last, r);
            }
        }
    });
    // The bottleneck's and the injection's weight rows, a share per thread (too few for more), each share
    // multiplied with every token row in one call: a batch's rows read and decode each weight row once.
    const std::int64_t perRow = lowRank + (inject ? streams : 0);
    t.forEach(perRow, t.sharesOf(perRow, 1), [&](std::int64_t begin, std::int64_t end) {
        if (begin < lowRank) {
            t.multiply(*plan.down.product, *w.normedRows.front(), rows, begin, std::min(end, lowRank), w.down.data(),
                       lowRank);
        }
        if (end > lowRank) {
            t.multiply(*inject->product, *w.normedRows[static_cast<std::size_t>(formats - 1)], rows,
                       std::max(begin, lowRank) - lowRank, end - lowRank, w.inject.data(), streams);
        }
    });
    // silu(down / S) of every row, quantised side by side for the up product.
    bool bottleneckReady = false;
    const auto quantizeBottleneck = [&] {
        own.down.assign(w.down.begin(), w.down.end());
        tensor::QuantizedRow& bottleneck =
            lm::token_step::reusedRow(own.bottleneck, 0, plan.up.product->format(), lowRank, rows);
        for (std::int64_t r = 0; r < rows; ++r) {
            float* a = own.down.data() + r * lowRank;
            lm::token_step::roundInPlace(type, a, lowRank);
            // Stored before silu, which rounds the quotient.
            mixerFloats(BinaryOp::divide, a, &streamsAsFloat, true, a, lowRank);
            applyStored(UnaryOp::silu, type, a, lowRank);
            t.quantize(a, bottleneck, 0, lowRank, r);
        }
        bottleneckReady = true;
    };
    // The injection weights 2 · sigmoid(inject / S), stored.
    const auto injectionWeights = [&] {
        for (std::int64_t r = 0; r < rows; ++r) {
            float* g = w.inject.data() + r * streams;
            for (std::int64_t s = 0; s < streams; ++s) {
                g[s] = lm::roundTo(type, lm::roundTo(type, g[s]) / streamsAsFloat);
            }
            applyStored(UnaryOp::sigmoid, type, g, streams);
            for (std::int64_t s = 0; s < streams; ++s) {
                g[s] = lm::roundTo(type, 2.0f * g[s]);
            }
        }
        lm::storeAs(w.inject.data(), w.inject.size(), type, w.injection.data());
    };
    // Channel j of the block input: the mean over the streams of sigmoid(up) · normed at s · H + j.
    // A thread's share whole: the up projection's rows are short (one group), so that a call per few rows
    // cost more than its products. Each share's weight rows are multiplied with every token row in one call,
    // so that a batch's rows read and decode them once. The injection weights are one more chunk.
    const std::int64_t chunk = t.sharesOf(hidden, lm::token_step::rowUnit);
    const std::int64_t chunks = (hidden + chunk - 1) / chunk;
    t.forEach(chunks + (inject ? 1 : 0), 1, [&](std::int64_t c, std::int64_t) {
        if (c == chunks) {
            injectionWeights();
            return;
        }
        if (!bottleneckReady) {
            quantizeBottleneck();
        }
        const std::int64_t j0 = c * chunk, j1 = std::min(hidden, j0 + chunk);
        for (std::int64_t s = 0; s < streams; ++s) {
            t.multiply(*plan.up.product, *own.bottleneck.front(), rows, s * hidden + j0, s * hidden + j1, w.up.data(),
                       width);
        }
        for (std::int64_t r = 0; r < rows; ++r) {
            float* up = w.up.data() + r * width;
            const float* n = w.normed.data() + r * width;
            for (std::int64_t s = 0; s < streams; ++s) {
                // Stored as the product's output first, which rounds it.
                applyStored(UnaryOp::sigmoid, type, up + s * hidden + j0, j1 - j0);
            }
            // The products rounded as stored, summed over the streams in order from zero.
            const std::int64_t length = j1 - j0;
            float* mixed = w.mixed.data() + r * hidden + j0;
            std::fill(mixed, mixed + length, 0.0f);
            own.product.resize(static_cast<std::size_t>(length));
            for (std::int64_t s = 0; s < streams; ++s) {
                mixerFloats(BinaryOp::multiply, up + s * hidden + j0, n + s * hidden + j0, false, own.product.data(),
                            length);
                lm::token_step::roundInPlace(type, own.product.data(), length);
                mixerFloats(BinaryOp::add, mixed, own.product.data(), false, mixed, length);
            }
            mixerFloats(BinaryOp::divide, mixed, &streamsAsFloat, true, mixed, length);
            lm::token_step::roundInPlace(type, mixed, length);
        }
    });
}

std::optional<Qwen4ExpGatedResidual::Output> Qwen4ExpGatedResidual::oneTokenStep(const Array& x, bool withInjection) {
    const tensor::Dtype type = x.dtype();
    const std::int64_t rows = x.size() / (hiddenSize_ * streamCount_);
    // A reference of its own, so that the region's threads, which name it, use the caller's.
    thread_local TokenPhases callers;
    TokenPhases& phases = callers;
    if (!tokenBegin(phases, type, rows, withInjection)) {
        return std::nullopt;
    }
    const Array input = tensor::contiguous(x);
    const auto* in = static_cast<const std::byte*>(input.rawData());
    std::atomic<bool> nonFinite = false;
    tensor::ThreadPool::shared().parallelRegion([&](tensor::ThreadPool::Region& region) {
        lm::token_step::StepThread t(region, type, nonFinite);
        tokenPhases(phases, t, in);
    });
    if (nonFinite.load()) {
        return std::nullopt;
    }
    const TokenPhases::Workspace& w = *phases.w_;
    Array mixed = Array::empty({x.dim(0), x.dim(1), hiddenSize_}, type);
    lm::storeAs(w.mixed.data(), w.mixed.size(), type, mixed.mutableRawData());
    if (!withInjection) {
        return Output{std::move(mixed), x, Array()};
    }
    Array injection = Array::empty({x.dim(0), x.dim(1), streamCount_}, type);
    std::memcpy(injection.mutableRawData(), w.injection.data(), w.injection.size());
    return Output{std::move(mixed), x, std::move(injection)};
}

Array Qwen4ExpGatedResidual::mixedInput(const Array& x) {
    checkStreams(x);
    if (isOneTokenStep(x)) {
        if (std::optional<Output> output = oneTokenStep(x, false)) {
            return output->mixedInput;
        }
    }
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
