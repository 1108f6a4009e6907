#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedDeltaNet.hpp"

#include "Libraries/LM/Models/GatedDelta.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedDeltaStates.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace ploven {
namespace {

using tensor::Array;
using tensor::Dtype;

std::int64_t checkedProduct(std::int64_t a, std::int64_t b) {
    qwen4ExpPrecondition(a >= 0 && b >= 0 && (a == 0 || b <= std::numeric_limits<std::int64_t>::max() / a),
                         "Qwen4ExpGatedDeltaNet: the sizes overflow");
    return a * b;
}

// L2 normalisation over the last axis with the epsilon inside the root.
Array l2Normalised(const Array& x) {
    return tensor::multiply(x, tensor::rsqrt(tensor::add(tensor::sum(tensor::square(x), -1, true),
                                                         tensor::scalarLike(1e-6, x))));
}

// The shapes of one token's recurrence: key heads of keyDim, value heads of valueDim, in one row of the
// convolution's output as [queries | keys | values].
struct TokenRecurrenceShape {
    std::int64_t keyHeads, keyDim, valueHeads, valueDim;
};

// One token of each of B sequences through the causal convolution: the window of the K − 1 rows before it
// [B, K − 1, C] and the token's projected row [B, 1, C], dense and of one type (the projections'), and the depthwise
// weight [C, K, 1]; it runs in `type`, conv1d's promoted type, which is the rows' type or float32.
struct TokenConvolution {
    const Array& window;
    const Array& row;
    const Array& weight;
    Dtype type;
};

// The gated norm of the step's output, taken by each value head's thread once its head is out, and its gate
// [B, 1, Hv, Dv] of a step type.
struct TokenGatedNorm {
    const Qwen4ExpRMSNormGated& norm;
    const Array& gate;
};

// 1e-6 as an array of `type` holds it, rounded from the double as l2Normalised's scalar is; once per step type.
float stepEpsilon(Dtype type) {
    const auto rounded = [](Dtype to) {
        return tensor::astype(Array(std::vector<double>{1e-6}, tensor::Shape{}), to).item<float>();
    };
    static const float float32 = rounded(Dtype::float32), bfloat16 = rounded(Dtype::bfloat16),
                       float16 = rounded(Dtype::float16);
    return type == Dtype::bfloat16 ? bfloat16 : type == Dtype::float16 ? float16 : float32;
}

// What a token's step works in on the calling thread, kept from token to token (a step's few small buffers cost it
// microseconds of allocating and clearing a layer): the convolved rows as floats and as stored, and the inputs,
// parameters and gates as floats.
struct TokenStepWorkspace {
    std::vector<float> row;
    std::vector<std::byte> convolved;
    std::vector<float> gateInput, stepInput, logRates, biases, normWeight, normGate, gates, steps;
    // The rows of y quantised for the output projection, and its products.
    std::vector<std::unique_ptr<tensor::QuantizedRow>> outputRows;
    std::vector<float> projected;
};

// x's values as floats into `values`.
void loadFloats(const Array& x, std::vector<float>& values) {
    if (!lm::isStepType(x.dtype())) {
        values = tensor::astype(x, Dtype::float32).toVector<float>();
        return;
    }
    const Array dense = tensor::contiguous(x);
    values.resize(static_cast<std::size_t>(x.size()));
    lm::loadAs(dense.rawData(), values.size(), x.dtype(), values.data());
}

// What one token's step gives each sequence: the delta rule's y and state, and the window after the token (its K − 1
// last rows).
struct TokenStep {
    Array y;
    Array state;
    Array window;
    // With an output projection, its product of y, where every value of y is finite.
    std::optional<Array> projected;
};

// The output projection that the step runs in its region after the gated norm: the packed product of y stored as
// `type` (the layer's input type, which the output keeps), as the layer's own product gives it for y of that type.
struct TokenOutputProjection {
    const tensor::QuantizedRowProduct& product;
    Dtype type;
};

// The convolution (then silu) of one token, the query and key heads, the gates and the delta rule in phases of a
// region, rounded where conv1d, silu, l2Normalised and gatedDeltaUpdate store their values and through the same
// vector kernels, so that it gives their bits: a first phase convolves the queries, the keys and the values (in
// parts) and normalises every query head and every key head, and computes the gates; then each value head's state
// is passed twice on its thread. Each part lays out its channels of the K rows and of the next window itself. Each
// sequence's parts and heads are its own, so that a batch of sequences takes the same two phases and each row gets
// the bits it gets alone. a, b: [B · Hv] of the projections' type; state: [B, Hv, Dv, Dk] float32 or none (zeros).
// With a norm, y is the gated norm's output, rounded as rmsNorm and the norm's pass store it; with an output
// projection too, two more phases quantise each row of y stored as the projection's type, a part per thread, and
// multiply the projection's weight rows with every row in one call. Made on the calling thread before the region,
// which reads the window, the state and the parameters; the token's row, a, b and the gate are read in the phases,
// so that the phases before in the same region may write them.
class TokenRecurrence {
public:
    TokenRecurrence(const TokenRecurrenceShape& shape, const TokenConvolution& convolution, const Array& a,
                    const Array& b, const Array& aLog, const Array& dtBias, const std::optional<Array>& state,
                    float queryScale, const TokenGatedNorm* norm, const TokenOutputProjection* output)
        : n_(shape),
          w_(callers()),
          type_(convolution.type),
          rowType_(convolution.row.dtype()),
          weight_(convolution.weight),
          window_(convolution.window),
          row_(convolution.row),
          a_(stepRows(a)),
          b_(stepRows(b)),
          norm_(norm ? &norm->norm : nullptr),
          gate_(norm ? stepRows(norm->gate) : Array()),
          output_(output ? std::optional(*output) : std::nullopt) {
        keyWidth_ = n_.keyHeads * n_.keyDim;
        valueWidth_ = n_.valueHeads * n_.valueDim;
        channels_ = 2 * keyWidth_ + valueWidth_;
        taps_ = window_.dim(1) + 1;
        batch_ = row_.dim(0);
        w_.row.resize(static_cast<std::size_t>(batch_ * channels_));
        w_.convolved.resize(static_cast<std::size_t>(batch_ * channels_) * tensor::sizeOf(type_));
        // Each sequence's K rows side by side, as the convolution reads them, and its window after the token.
        rows_ = Array::empty({batch_, taps_, channels_}, rowType_);
        nextWindow_ = Array::empty({batch_, taps_ - 1, channels_}, rowType_);
        loadFloats(aLog, w_.logRates);
        loadFloats(dtBias, w_.biases);
        if (norm) {
            loadFloats(norm->norm.weight(), w_.normWeight);
        }
        previous_ = state ? tensor::contiguous(tensor::astype(*state, Dtype::float32))
                          : tensor::zeros({batch_, n_.valueHeads, n_.valueDim, n_.keyDim});
        next_ = Array::empty(previous_.shape(), Dtype::float32);
        y_ = Array::empty({batch_, 1, n_.valueHeads, n_.valueDim}, Dtype::float32);
        epsilon_ = stepEpsilon(type_);
        scale_ = lm::roundTo(type_, queryScale);
        w_.gates.resize(static_cast<std::size_t>(batch_ * n_.valueHeads));
        w_.steps.resize(w_.gates.size());
        if (output_) {
            lm::token_step::reusedRow(w_.outputRows, 0, output_->product.format(), valueWidth_, batch_);
            w_.projected.resize(static_cast<std::size_t>(batch_ * output_->product.outputs()));
            projected_ = Array::empty({batch_, 1, output_->product.outputs()}, output_->type);
        }
        // The first phase in parts of about 512 channels, so that it spreads over the threads: the query heads and
        // the key heads in groups of whole heads (each head is normalised on its own), the gates, the values.
        constexpr std::int64_t partChannels = 512;
        headsPerPart_ = std::clamp<std::int64_t>(partChannels / n_.keyDim, 1, n_.keyHeads);
        headGroups_ = (n_.keyHeads + headsPerPart_ - 1) / headsPerPart_;
        gatePart_ = 2 * headGroups_;
        valueParts_ = std::max<std::int64_t>(1, (valueWidth_ + partChannels - 1) / partChannels);
        partsPerRow_ = gatePart_ + 1 + valueParts_;
    }

    void phases(lm::token_step::StepThread& t);

    // After the phases: y (x's type), the state and the window, and the projected rows where the phases set no flag.
    TokenStep result(bool finite) {
        return {tensor::astype(y_, type_), std::move(next_), std::move(nextWindow_),
                finite ? std::move(projected_) : std::nullopt};
    }
    const Array& state() const { return next_; }
    const Array& window() const { return nextWindow_; }
    const Array& projected() const { return *projected_; }

private:
    static TokenStepWorkspace& callers() {
        // The calling thread's; the region's threads name it through the step.
        thread_local TokenStepWorkspace workspace;
        return workspace;
    }
    // An array of a step type (x's, or float32), row-major, whose values the phases read.
    static Array stepRows(const Array& x) {
        return tensor::contiguous(lm::isStepType(x.dtype()) ? x : tensor::astype(x, Dtype::float32));
    }
    // silu(conv1d) of sequence r's channels [first, end) into its part of the convolved rows; rows of another type
    // are widened first, as conv1d does.
    void convolve(std::int64_t r, std::int64_t first, std::int64_t end);

    TokenRecurrenceShape n_;
    TokenStepWorkspace& w_;
    Dtype type_, rowType_;
    Array weight_, window_, row_, a_, b_;
    const Qwen4ExpRMSNormGated* norm_;
    Array gate_;
    std::optional<TokenOutputProjection> output_;
    std::int64_t keyWidth_ = 0, valueWidth_ = 0, channels_ = 0, taps_ = 0, batch_ = 0;
    Array rows_, nextWindow_, previous_, next_, y_;
    std::optional<Array> projected_;
    float epsilon_ = 0, scale_ = 1;
    std::int64_t headsPerPart_ = 1, headGroups_ = 1, gatePart_ = 0, valueParts_ = 1, partsPerRow_ = 1;
};

void TokenRecurrence::convolve(std::int64_t r, std::int64_t first, std::int64_t end) {
    using namespace tensor::kernels::simd;
    const std::int64_t channels = channels_, taps = taps_;
    const auto item = static_cast<std::int64_t>(tensor::sizeOf(rowType_));
    const auto bytes = static_cast<std::size_t>((end - first) * item);
    std::byte* const rows = static_cast<std::byte*>(rows_.mutableRawData()) + r * taps * channels * item;
    std::byte* const windowAfter =
        static_cast<std::byte*>(nextWindow_.mutableRawData()) + r * (taps - 1) * channels * item;
    const std::byte* const windowBefore =
        static_cast<const std::byte*>(window_.rawData()) + r * (taps - 1) * channels * item;
    const auto* tokenRows = static_cast<const std::byte*>(row_.rawData());
    const auto at = [&](std::byte* base, std::int64_t k) { return base + (k * channels + first) * item; };
    for (std::int64_t k = 0; k + 1 < taps; ++k) {
        std::memcpy(at(rows, k), windowBefore + (k * channels + first) * item, bytes);
    }
    std::memcpy(at(rows, taps - 1), tokenRows + (r * channels + first) * item, bytes);
    for (std::int64_t k = 0; k + 1 < taps; ++k) {
        std::memcpy(at(windowAfter, k), at(rows, k + 1), bytes);
    }
    const void* source = rows;
    if (rowType_ != type_) {
        thread_local std::vector<float> wide;
        wide.resize(static_cast<std::size_t>(taps * channels));
        for (std::int64_t k = 0; k < taps; ++k) {
            lm::loadAs(rows + (k * channels + first) * item, static_cast<std::size_t>(end - first), rowType_,
                       wide.data() + k * channels + first);
        }
        source = wide.data();
    }
    std::byte* const convolvedRow =
        w_.convolved.data() + r * channels * static_cast<std::int64_t>(tensor::sizeOf(type_));
    tensor::fast::depthwiseRowChannels(type_, source, weight_, first, end, convolvedRow);
    std::byte* stored = convolvedRow + first * static_cast<std::int64_t>(tensor::sizeOf(type_));
    unary(UnaryOp::silu, type_, stored, stored, static_cast<std::size_t>(end - first));
    lm::loadAs(stored, static_cast<std::size_t>(end - first), type_, w_.row.data() + r * channels + first);
}

void TokenRecurrence::phases(lm::token_step::StepThread& t) {
    using namespace tensor::kernels::simd;
    const TokenRecurrenceShape& n = n_;
    TokenStepWorkspace& w = w_;
    // The convolution's type, which may be wider than the region's rows (float32 weights widen it).
    const Dtype type = type_;
    const std::int64_t keyWidth = keyWidth_, valueWidth = valueWidth_, channels = channels_, batch = batch_;
    const std::int64_t batchHeads = batch * n.valueHeads, partsPerRow = partsPerRow_, gatePart = gatePart_;
    const std::int64_t headGroups = headGroups_, headsPerPart = headsPerPart_, valueParts = valueParts_;
    const float* in = previous_.data<float>();
    float* out = next_.mutableData<float>();
    float* yData = y_.mutableData<float>();
    // Each thread's scratch is its own and kept from token to token: made anew for every part and head, it was
    // about a hundred allocations a step of a layer.
    t.forEach(batch * partsPerRow, 1, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<std::byte> stored;
        thread_local std::vector<float> squares, norms, rates, sum, gateInput, stepInput;
        stored.resize(static_cast<std::size_t>(n.keyDim) * sizeof(float));
        squares.resize(static_cast<std::size_t>(n.keyDim));
        norms.resize(static_cast<std::size_t>(headsPerPart));
        for (std::int64_t at = begin; at < end; ++at) {
            const std::int64_t r = at / partsPerRow, part = at % partsPerRow;
            if (part > gatePart) {
                const std::int64_t v = part - gatePart - 1;
                const std::int64_t values = 2 * keyWidth;
                convolve(r, values + v * valueWidth / valueParts, values + (v + 1) * valueWidth / valueParts);
                continue;
            }
            if (part == gatePart) {
                const auto own = static_cast<std::size_t>(n.valueHeads);
                const std::size_t from = static_cast<std::size_t>(r) * own;
                rates.resize(w.logRates.size());
                sum.resize(own);
                gateInput.resize(own);
                stepInput.resize(own);
                lm::loadAs(static_cast<const std::byte*>(a_.rawData()) + from * a_.itemsize(), own, a_.dtype(),
                           gateInput.data());
                lm::loadAs(static_cast<const std::byte*>(b_.rawData()) + from * b_.itemsize(), own, b_.dtype(),
                           stepInput.data());
                unary(UnaryOp::sigmoid, Dtype::float32, stepInput.data(), w.steps.data() + from, own);
                unary(UnaryOp::exp, Dtype::float32, w.logRates.data(), rates.data(), rates.size());
                for (std::size_t h = 0; h < own; ++h) {
                    const float x = gateInput[h] + w.biases[h];
                    const float softplus = std::max(x, 0.0f) + std::log1p(std::exp(-std::fabs(x)));
                    sum[h] = -(rates[h] * softplus);
                }
                unary(UnaryOp::exp, Dtype::float32, sum.data(), w.gates.data() + from, own);
                continue;
            }
            const bool queries = part < headGroups;
            const std::int64_t first = part % headGroups * headsPerPart;
            const std::int64_t count = std::min(n.keyHeads - first, headsPerPart);
            float* const sequence = w.row.data() + r * channels;
            float* heads = sequence + (queries ? 0 : keyWidth) + first * n.keyDim;
            const std::int64_t channel = heads - sequence;
            convolve(r, channel, channel + count * n.keyDim);
            // sum(square(x)) per head, + epsilon, rsqrt over the part's heads at once, each stored in the type.
            for (std::int64_t h = 0; h < count; ++h) {
                const float* x = heads + h * n.keyDim;
                for (std::int64_t i = 0; i < n.keyDim; ++i) {
                    squares[static_cast<std::size_t>(i)] = lm::roundTo(type, x[i] * x[i]);
                }
                lm::storeAs(squares.data(), squares.size(), type, stored.data());
                const float total = lm::roundTo(type, reduce(ReduceOp::sum, type, stored.data(), squares.size()));
                norms[static_cast<std::size_t>(h)] = lm::roundTo(type, total + epsilon_);
            }
            lm::token_step::applyStored(UnaryOp::rsqrt, type, norms.data(), count);
            for (std::int64_t h = 0; h < count; ++h) {
                float* x = heads + h * n.keyDim;
                for (std::int64_t i = 0; i < n.keyDim; ++i) {
                    x[i] = lm::roundTo(type, x[i] * norms[static_cast<std::size_t>(h)]);
                    if (queries) {
                        x[i] = lm::roundTo(type, x[i] * scale_);
                    }
                }
            }
        }
    });
    const auto rows = static_cast<std::size_t>(n.valueDim), width = static_cast<std::size_t>(n.keyDim);
    const std::int64_t ratio = n.valueHeads / n.keyHeads;
    // Head j of the batch is value head j % Hv of sequence j / Hv; the states, y and the gate are [B, Hv, ...].
    t.forEach(batchHeads, 1, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> scratch, activated, decayed, gate;
        scratch.resize(3 * rows);
        activated.resize(norm_ ? rows : 0);
        gate.resize(norm_ ? rows : 0);
        decayed.resize(rows * width);
        for (std::int64_t h = begin; h < end; ++h) {
            const float* sequence = w.row.data() + h / n.valueHeads * channels;
            const float* q = sequence + h % n.valueHeads / ratio * n.keyDim;
            const std::size_t at = static_cast<std::size_t>(h) * rows * width;
            lm::gatedDeltaHeadStep(in + at, out + at, rows, width, w.gates[static_cast<std::size_t>(h)],
                                   w.steps[static_cast<std::size_t>(h)], q, q + keyWidth,
                                   sequence + 2 * keyWidth + h % n.valueHeads * n.valueDim, yData + h * n.valueDim,
                                   scratch.data(), decayed.data());
            if (norm_) {
                // y in the type, normalised (times the scale, then the weight) and stored; times the gate.
                float* y = yData + h * n.valueDim;
                lm::token_step::roundInPlace(type, y, n.valueDim);
                const float rms = tensor::fast::rmsScale(y, n.valueDim, norm_->eps());
                for (std::size_t i = 0; i < rows; ++i) {
                    y[i] = y[i] * rms * w.normWeight[i];
                }
                lm::token_step::roundInPlace(type, y, n.valueDim);
                lm::loadAs(static_cast<const std::byte*>(gate_.rawData()) + h * n.valueDim * gate_.itemsize(), rows,
                           gate_.dtype(), gate.data());
                unary(norm_->gateActivation(), Dtype::float32, gate.data(), activated.data(), rows);
                for (std::size_t i = 0; i < rows; ++i) {
                    y[i] *= activated[i];
                }
            }
        }
    });
    if (!output_) {
        return;
    }
    // Each row of y stored as the projection's input is, and quantised, in parts.
    tensor::QuantizedRow& quantized = *w.outputRows.front();
    const std::int64_t part = std::min(valueWidth, t.sharesOf(batch * valueWidth, quantized.partUnit()));
    const std::int64_t outputParts = (valueWidth + part - 1) / part;
    t.forEach(batch * outputParts, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t c = begin; c < end; ++c) {
            const std::int64_t r = c / outputParts, first = c % outputParts * part;
            const std::int64_t last = std::min(valueWidth, first + part);
            float* values = yData + r * valueWidth;
            lm::token_step::roundInPlace(output_->type, values + first, last - first);
            t.quantize(values, quantized, first, last, r);
        }
    });
    const tensor::QuantizedRowProduct& product = output_->product;
    const std::int64_t outputs = product.outputs();
    const auto item = static_cast<std::int64_t>(tensor::sizeOf(output_->type));
    auto* stored = static_cast<std::byte*>(projected_->mutableRawData());
    t.forEach(outputs, t.rowsPerChunk(outputs), [&](std::int64_t begin, std::int64_t end) {
        t.multiply(product, quantized, batch, begin, end, w.projected.data(), outputs);
        for (std::int64_t r = 0; r < batch; ++r) {
            lm::storeAs(w.projected.data() + r * outputs + begin, static_cast<std::size_t>(end - begin), output_->type,
                        stored + (r * outputs + begin) * item);
        }
    });
}

// The recurrence in one region of the pool.
TokenStep tokenRecurrence(const TokenRecurrenceShape& n, const TokenConvolution& convolution, const Array& a,
                          const Array& b, const Array& aLog, const Array& dtBias, const std::optional<Array>& state,
                          float queryScale, const TokenGatedNorm* norm, const TokenOutputProjection* output) {
    TokenRecurrence recurrence(n, convolution, a, b, aLog, dtBias, state, queryScale, norm, output);
    // Set once a row of y to quantise for the output projection holds a value that is not finite.
    std::atomic<bool> nonFinite = false;
    tensor::ThreadPool::shared().parallelRegion([&](tensor::ThreadPool::Region& region) {
        lm::token_step::StepThread t(region, convolution.type, nonFinite);
        recurrence.phases(t);
    });
    return recurrence.result(!nonFinite.load());
}

}  // namespace

Qwen4ExpGatedDeltaNet::Qwen4ExpGatedDeltaNet(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps,
                                             const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                                             Qwen4ExpLayerBenchAblation ablation, Qwen4ExpFusionLevel fusionLevel)
    : hiddenSize_(configuration.hiddenSize), numValueHeads_(configuration.linearNumValueHeads),
      numKeyHeads_(configuration.linearNumKeyHeads), keyHeadDim_(configuration.linearKeyHeadDim),
      valueHeadDim_(configuration.linearValueHeadDim), keyDim_(checkedProduct(numKeyHeads_, keyHeadDim_)),
      valueDim_(checkedProduct(numValueHeads_, valueHeadDim_)), convKernelSize_(configuration.linearConvKernelDim),
      convDim_(checkedProduct(2, keyDim_) + valueDim_), dtBias_(tensor::ones({numValueHeads_})),
      aLog_(tensor::zeros({numValueHeads_})), ablation_(ablation), fusionLevel_(fusionLevel) {
    qwen4ExpPrecondition(convDim_ >= 2 * keyDim_, "Qwen4ExpGatedDeltaNet: the sizes overflow");
    qwen4ExpPrecondition(numKeyHeads_ != 0 && numValueHeads_ % numKeyHeads_ == 0,
                         "Qwen4ExpGatedDeltaNet: the key heads must divide the value heads");
    conv1d_ = std::make_shared<nn::Conv1d>(convDim_, convDim_, static_cast<int>(convKernelSize_), 1, 0, 1,
                                           static_cast<int>(convDim_), false);
    inProjQKV_ = qwen4ExpLinear(hiddenSize_, convDim_, false, quantization);
    inProjZ_ = qwen4ExpLinear(hiddenSize_, valueDim_, false, quantization);
    inProjB_ = qwen4ExpLinear(hiddenSize_, numValueHeads_, false, quantization);
    inProjA_ = qwen4ExpLinear(hiddenSize_, numValueHeads_, false, quantization);
    norm_ = std::make_shared<Qwen4ExpRMSNormGated>(
        valueHeadDim_, rmsNormEps, configuration.outputGateType.value_or(configuration.hiddenAct.value_or("silu")));
    outProj_ = qwen4ExpLinear(valueDim_, hiddenSize_, false, quantization);
    registerModule("conv1d", conv1d_);
    registerModule("in_proj_qkv", inProjQKV_);
    registerModule("in_proj_z", inProjZ_);
    registerModule("in_proj_b", inProjB_);
    registerModule("in_proj_a", inProjA_);
    registerParameter("dt_bias", dtBias_);
    registerParameter("A_log", aLog_);
    registerModule("norm", norm_);
    registerModule("out_proj", outProj_);
}

Qwen4ExpGatedDeltaNet::~Qwen4ExpGatedDeltaNet() = default;

Array Qwen4ExpGatedDeltaNet::project(const Array& y, const Array& gate) const {
    const std::int64_t batch = y.dim(0), length = y.dim(1);
    return (*outProj_)(tensor::reshape((*norm_)(y, gate), {batch, length, valueDim_}));
}

Array Qwen4ExpGatedDeltaNet::projectionsAblated(const Array& x, const std::optional<Array>& mask,
                                                lm::ArraysCache* cache) {
    const std::int64_t batch = x.dim(0), length = x.dim(1);
    const Array qk = tensor::zeros({batch, length, numKeyHeads_, keyHeadDim_}, x.dtype());
    const Array v = tensor::zeros({batch, length, numValueHeads_, valueHeadDim_}, x.dtype());
    const Array gates = tensor::zeros({batch, length, numValueHeads_}, x.dtype());
    auto result = lm::gatedDeltaUpdate(qk, qk, v, gates, gates, aLog_, dtBias_,
                                       cache ? (*cache)[1] : std::nullopt, mask);
    if (cache) {
        cache->set(1, result.state);
        cache->advance(static_cast<int>(length));
    }
    return project(result.y, v);
}

Array Qwen4ExpGatedDeltaNet::operator()(const Array& x, const std::optional<Array>& mask, lm::ArraysCache* cache,
                                        const Qwen4ExpVerificationSink* verificationSink) {
    qwen4ExpPrecondition(x.ndim() == 3, "Qwen4ExpGatedDeltaNet: the input must be [B, T, D]");
    if (ablation_ == Qwen4ExpLayerBenchAblation::gdnProjections) {
        return projectionsAblated(x, mask, cache);
    }
    const std::int64_t batch = x.dim(0), length = x.dim(1);

    Array mixedQKV, z, b, a;
    std::optional<std::vector<Array>> oneToken;
    // One token of each of a decode step's few sequences: its rows quantised once for the four products, in one
    // region of the pool.
    if (length == 1) {
        if (const auto* projections = tokenInputProjections(batch)) {
            oneToken = (*projections)(x);
        }
    }
    if (oneToken) {
        mixedQKV = (*oneToken)[0], z = (*oneToken)[1], b = (*oneToken)[2], a = (*oneToken)[3];
    } else if (fusedInProj_) {
        const auto parts = tensor::split(
            (*fusedInProj_)(x), {convDim_, convDim_ + valueDim_, convDim_ + valueDim_ + numValueHeads_}, -1);
        mixedQKV = parts[0], z = parts[1], b = parts[2], a = parts[3];
    } else {
        mixedQKV = (*inProjQKV_)(x), z = (*inProjZ_)(x), b = (*inProjB_)(x), a = (*inProjA_)(x);
    }
    z = tensor::reshape(z, {batch, length, numValueHeads_, valueHeadDim_});

    const std::int64_t windowLength = std::max<std::int64_t>(convKernelSize_ - 1, 0);
    const Array window = cache && (*cache)[0] ? *(*cache)[0] : tensor::zeros({batch, windowLength, convDim_}, x.dtype());
    if (mask) {
        mixedQKV = tensor::where(tensor::expandDims(*mask, -1), mixedQKV, tensor::scalarLike(0.0, mixedQKV));
    }
    const std::optional<Array> previous = cache ? (*cache)[1] : std::nullopt;
    const float queryScale = 1.0f / std::sqrt(static_cast<float>(keyHeadDim_));
    const Array& convWeight = conv1d_->weight();
    const Dtype convType = convolutionType(window.dtype(), mixedQKV.dtype());
    Array y, state;
    std::optional<Array> projected;  // the output, where the token step's region projected it
    bool normed = false;
    // One token of each sequence, as a decode step has it, convolved and stepped in one region.
    if (length == 1 && !mask && !verificationSink && takesTokenRecurrence(window, mixedQKV.dtype(), batch, previous)) {
        // The gated norm joins the heads' phase where it would take its one pass, and the output projection
        // follows in the same region where it takes the int8 row form: y is stored as x's type (in which the step
        // runs, or from float32), as the projection's input.
        normed = ablation_ != Qwen4ExpLayerBenchAblation::norms && lm::isStepType(z.dtype());
        const TokenGatedNorm gatedNorm{*norm_, z};
        const Dtype type = x.dtype();
        const lm::token_step::Projection* outProjection =
            normed && (convType == type || convType == Dtype::float32) && lm::isStepType(type) &&
                    batch <= lm::token_step::SharedInputProjections::maxRows
                ? tokenOutProjection()
                : nullptr;
        std::optional<TokenOutputProjection> output;
        if (outProjection && tensor::promoteTypes(type, outProjection->tableType()) == type) {
            output.emplace(TokenOutputProjection{*outProjection->product, type});
        }
        auto step = tokenRecurrence({numKeyHeads_, keyHeadDim_, numValueHeads_, valueHeadDim_},
                                    {tensor::contiguous(window), tensor::contiguous(mixedQKV), convWeight, convType},
                                    tensor::reshape(a, {batch * numValueHeads_}),
                                    tensor::reshape(b, {batch * numValueHeads_}), aLog_, dtBias_, previous, queryScale,
                                    normed ? &gatedNorm : nullptr, output ? &*output : nullptr);
        if (cache && convKernelSize_ >= 2) {
            cache->set(0, std::move(step.window));
        }
        y = std::move(step.y);
        state = std::move(step.state);
        projected = std::move(step.projected);
        if (!lastParityCapture_.empty()) {
            lastParityCapture_.clear();
        }
    } else {
        const Array convInput = tensor::concatenate({window, mixedQKV}, 1);
        if (cache && convKernelSize_ >= 2) {
            const std::int64_t total = convInput.dim(1);
            cache->set(0, tensor::contiguous(tensor::sliceAxis(convInput, 1, total - windowLength, total)));
        }
        const Array convolved = tensor::silu((*conv1d_)(convInput));
        const auto qkv = tensor::split(convolved, {keyDim_, 2 * keyDim_}, -1);
        Array q = tensor::reshape(qkv[0], {batch, length, numKeyHeads_, keyHeadDim_});
        Array k = tensor::reshape(qkv[1], {batch, length, numKeyHeads_, keyHeadDim_});
        const Array v = tensor::reshape(qkv[2], {batch, length, numValueHeads_, valueHeadDim_});
        q = tensor::multiply(l2Normalised(q), tensor::astype(Array(queryScale), q.dtype()));
        k = l2Normalised(k);
        if (ablation_ == Qwen4ExpLayerBenchAblation::gdnRecurrence) {
            y = v;
            state = previous ? *previous
                             : tensor::zeros({batch, numValueHeads_, valueHeadDim_, keyHeadDim_}, Dtype::float32);
        } else if (verificationSink) {
            auto recurrence = gatedDeltaUpdateWithStates(q, k, v, a, b, aLog_, dtBias_, previous, mask);
            y = recurrence.y;
            state = tensor::squeeze(tensor::sliceAxis(recurrence.states, 1, length - 1, length), {1});
            verificationSink->record(1, Qwen4ExpVerificationCapture::StateAtIndex{recurrence.states});
            if (convKernelSize_ >= 2) {
                verificationSink->record(0, Qwen4ExpVerificationCapture::Window{convInput, windowLength});
            }
        } else {
            auto recurrence = lm::gatedDeltaUpdate(q, k, v, a, b, aLog_, dtBias_, previous, mask);
            y = recurrence.y;
            state = recurrence.state;
        }
        if (captureParity_) {
            lastParityCapture_ = {{"q_normed", q}, {"k_normed", k}, {"v", v}, {"gdn_output", y}};
        } else if (!lastParityCapture_.empty()) {
            lastParityCapture_.clear();
        }
    }
    if (cache) {
        cache->set(1, state);
        cache->advance(static_cast<int>(length));
    }
    if (projected) {
        return *projected;
    }
    Array o = tensor::reshape(y, {batch, length, numValueHeads_, valueHeadDim_});
    if (ablation_ != Qwen4ExpLayerBenchAblation::norms && !normed) {
        o = (*norm_)(o, z);
    }
    o = tensor::astype(o, x.dtype());
    const Array result = oneTokenOutput_(outProj_, tensor::reshape(o, {batch, length, valueDim_}));
    if (captureParity_) {
        lastParityCapture_.insert_or_assign("norm_out", o);
        lastParityCapture_.insert_or_assign("attn_branch", result);
    }
    return result;
}

Dtype Qwen4ExpGatedDeltaNet::convolutionType(Dtype windowType, Dtype rowsType) const {
    return tensor::promoteTypes(tensor::promoteTypes(windowType, rowsType), conv1d_->weight().dtype());
}

bool Qwen4ExpGatedDeltaNet::takesTokenRecurrence(const Array& window, Dtype rowsType, std::int64_t batch,
                                                 const std::optional<Array>& previous) const {
    const Array& convWeight = conv1d_->weight();
    const Dtype rowType = tensor::promoteTypes(window.dtype(), rowsType);
    const Dtype convType = convolutionType(window.dtype(), rowsType);
    const std::int64_t windowLength = std::max<std::int64_t>(convKernelSize_ - 1, 0);
    return !captureParity_ && ablation_ != Qwen4ExpLayerBenchAblation::gdnRecurrence && lm::isStepType(convType) &&
           (convType == rowType || convType == Dtype::float32) && window.dtype() == rowsType &&
           tensor::fast::depthwiseRowFits(convType, convWeight) && convWeight.dim(0) == convDim_ &&
           convWeight.dim(1) == windowLength + 1 && window.dim(0) == batch &&
           (!previous || previous->shape() == tensor::Shape({batch, numValueHeads_, valueHeadDim_, keyHeadDim_}));
}

const lm::token_step::SharedInputProjections* Qwen4ExpGatedDeltaNet::tokenInputProjections(std::int64_t batch) {
    if (fusedInProj_ || batch > lm::token_step::SharedInputProjections::maxRows) {
        return nullptr;
    }
    return lm::token_step::SharedInputProjections::kept(oneTokenProjections_, oneTokenProjectionsDeclined_,
                                                        {inProjQKV_, inProjZ_, inProjB_, inProjA_});
}

struct Qwen4ExpGatedDeltaNet::TokenPhases {
    const lm::token_step::SharedInputProjections* projections = nullptr;
    std::optional<lm::token_step::SharedInputProjections::Call> inputs;
    std::optional<TokenRecurrence> recurrence;
};

bool Qwen4ExpGatedDeltaNet::tokenBegin(Dtype type, std::int64_t rows, lm::ArraysCache* cache) {
    if (!tokenPhases_) {
        tokenPhases_ = std::make_unique<TokenPhases>();
    }
    TokenPhases& p = *tokenPhases_;
    p.recurrence.reset();
    p.inputs.reset();
    // The input projections, the recurrence and the output projection each in the form operator() takes for them
    // in its own region; the recurrence then reads the projections' rows of `type`.
    if (cache == nullptr || ablation_ != Qwen4ExpLayerBenchAblation::none || captureParity_ || !lm::isStepType(type) ||
        !(p.projections = tokenInputProjections(rows)) ||
        !(p.inputs = p.projections->begin({rows, 1, hiddenSize_}, type))) {
        return false;
    }
    const std::int64_t windowLength = std::max<std::int64_t>(convKernelSize_ - 1, 0);
    const Array window = (*cache)[0] ? *(*cache)[0] : tensor::zeros({rows, windowLength, convDim_}, type);
    const std::optional<Array> previous = (*cache)[1];
    const Dtype convType = convolutionType(window.dtype(), type);
    const lm::token_step::Projection* outProjection = tokenOutProjection();
    if (!takesTokenRecurrence(window, type, rows, previous) || (convType != type && convType != Dtype::float32) ||
        outProjection == nullptr || tensor::promoteTypes(type, outProjection->tableType()) != type) {
        return false;
    }
    const std::vector<Array>& out = p.inputs->outputs;
    const TokenGatedNorm gatedNorm{*norm_, tensor::reshape(out[1], {rows, 1, numValueHeads_, valueHeadDim_})};
    const TokenOutputProjection output{*outProjection->product, type};
    p.recurrence.emplace(TokenRecurrenceShape{numKeyHeads_, keyHeadDim_, numValueHeads_, valueHeadDim_},
                         TokenConvolution{tensor::contiguous(window), out[0], conv1d_->weight(), convType},
                         tensor::reshape(out[3], {rows * numValueHeads_}),
                         tensor::reshape(out[2], {rows * numValueHeads_}), aLog_, dtBias_, previous,
                         1.0f / std::sqrt(static_cast<float>(keyHeadDim_)), &gatedNorm, &output);
    return true;
}

void Qwen4ExpGatedDeltaNet::tokenPhases(lm::token_step::StepThread& t, const float* input) {
    TokenPhases& p = *tokenPhases_;
    p.projections->phases(t, *p.inputs, input);
    p.recurrence->phases(t);
}

const Array& Qwen4ExpGatedDeltaNet::tokenOutput() const { return tokenPhases_->recurrence->projected(); }

void Qwen4ExpGatedDeltaNet::tokenFinish(lm::ArraysCache* cache) {
    TokenPhases& p = *tokenPhases_;
    if (convKernelSize_ >= 2) {
        cache->set(0, p.recurrence->window());
    }
    cache->set(1, p.recurrence->state());
    cache->advance(1);
    if (!lastParityCapture_.empty()) {
        lastParityCapture_.clear();
    }
    p.recurrence.reset();
    p.inputs.reset();
}

const lm::token_step::Projection* Qwen4ExpGatedDeltaNet::tokenOutProjection() {
    using lm::token_step::Projection;
    const auto make = [&] {
        std::optional<Projection> projection = Projection::of(outProj_);
        if (!projection || !projection->bias.values.empty() || projection->product->inputs() != valueDim_) {
            return false;
        }
        oneTokenOutProjection_ = std::make_unique<Projection>(std::move(*projection));
        return true;
    };
    return lm::token_step::keepPlan(
               oneTokenOutProjection_ && oneTokenOutProjection_->current(outProj_), oneTokenOutProjection_,
               oneTokenOutProjectionDeclined_, [&] { return lm::token_step::layerArrays({outProj_}); }, make)
               ? oneTokenOutProjection_.get()
               : nullptr;
}

void Qwen4ExpGatedDeltaNet::fuseInputProjections() {
    if (fusedInProj_) {
        return;
    }
    auto fused = qwen4ExpFuseLinear({inProjQKV_, inProjZ_, inProjB_, inProjA_});
    fused->weight().eval();
    if (const auto quantized = std::dynamic_pointer_cast<nn::QuantizedLinear>(fused)) {
        quantized->scales().eval();
        if (quantized->biases()) {
            quantized->biases()->eval();
        }
    }
    fusedInProj_ = std::move(fused);
}

void Qwen4ExpGatedDeltaNet::setParityCapture(bool on) {
    captureParity_ = on;
    if (!on && !lastParityCapture_.empty()) {
        lastParityCapture_.clear();
    }
}

}  // namespace ploven
