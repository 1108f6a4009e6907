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

// The convolution (then silu) of one token, the query and key heads, the gates and the delta rule in one region
// of the pool, rounded where conv1d, silu, l2Normalised and gatedDeltaUpdate store their values and through the
// same vector kernels, so that it gives their bits: a first phase convolves the queries, the keys and the values
// (in parts) and normalises every query head and every key head, and computes the gates; then each value head's
// state is passed twice on its thread. Each part lays out its channels of the K rows and of the next window
// itself. Each sequence's parts and heads are its own, so that a batch of sequences takes the same two phases and
// each row gets the bits it gets alone. a, b: [B · Hv] of the projections' type; state: [B, Hv, Dv, Dk] float32 or
// none (zeros). With a norm, y is the gated norm's output, rounded as rmsNorm and the norm's pass store it; with an
// output projection too, two more phases quantise each row of y stored as the projection's type, a part per thread,
// and multiply the projection's weight rows with every row in one call.
TokenStep tokenRecurrence(const TokenRecurrenceShape& n, const TokenConvolution& convolution, const Array& a,
                          const Array& b, const Array& aLog, const Array& dtBias, const std::optional<Array>& state,
                          float queryScale, const TokenGatedNorm* norm, const TokenOutputProjection* output) {
    using namespace tensor::kernels::simd;
    const Dtype type = convolution.type, rowType = convolution.row.dtype();
    const std::int64_t keyWidth = n.keyHeads * n.keyDim, valueWidth = n.valueHeads * n.valueDim;
    const std::int64_t channels = 2 * keyWidth + valueWidth, taps = convolution.window.dim(1) + 1;
    const std::int64_t batch = convolution.row.dim(0), batchHeads = batch * n.valueHeads;
    // A reference of its own, so that the region's threads, which name it, use the caller's.
    thread_local TokenStepWorkspace callers;
    TokenStepWorkspace& w = callers;
    std::vector<float>& row = w.row;
    std::vector<std::byte>& convolved = w.convolved;
    row.resize(static_cast<std::size_t>(batch * channels));
    convolved.resize(static_cast<std::size_t>(batch * channels) * tensor::sizeOf(type));
    // Each sequence's K rows side by side, as the convolution reads them, and its window after the token.
    Array rowsArray = Array::empty({batch, taps, channels}, rowType);
    Array nextWindow = Array::empty({batch, taps - 1, channels}, rowType);
    auto* allRows = static_cast<std::byte*>(rowsArray.mutableRawData());
    auto* windowsAfter = static_cast<std::byte*>(nextWindow.mutableRawData());
    const auto* windowsBefore = static_cast<const std::byte*>(convolution.window.rawData());
    const auto* tokenRows = static_cast<const std::byte*>(convolution.row.rawData());
    loadFloats(a, w.gateInput);
    loadFloats(b, w.stepInput);
    loadFloats(aLog, w.logRates);
    loadFloats(dtBias, w.biases);
    if (norm) {
        loadFloats(norm->norm.weight(), w.normWeight);
        loadFloats(norm->gate, w.normGate);
    }
    const Array previous = state ? tensor::contiguous(tensor::astype(*state, Dtype::float32))
                                 : tensor::zeros({batch, n.valueHeads, n.valueDim, n.keyDim});
    Array next = Array::empty(previous.shape(), Dtype::float32);
    Array y = Array::empty({batch, 1, n.valueHeads, n.valueDim}, Dtype::float32);
    const float epsilon = stepEpsilon(type);
    const float scale = lm::roundTo(type, queryScale);
    w.gates.resize(static_cast<std::size_t>(batchHeads));
    w.steps.resize(w.gates.size());
    const float* in = previous.data<float>();
    float* out = next.mutableData<float>();
    float* yData = y.mutableData<float>();
    // Set once a row of y to quantise for the output projection holds a value that is not finite.
    std::atomic<bool> nonFinite = false;
    std::optional<Array> projected;
    std::vector<std::unique_ptr<tensor::QuantizedRow>>& outputRows = w.outputRows;
    if (output) {
        lm::token_step::reusedRow(outputRows, 0, output->product.format(), valueWidth, batch);
        w.projected.resize(static_cast<std::size_t>(batch * output->product.outputs()));
        projected = Array::empty({batch, 1, output->product.outputs()}, output->type);
    }
    // silu(conv1d) of sequence r's channels [first, end) into its part of `row`; rows of another type are widened
    // first, as conv1d does.
    const auto convolve = [&](std::int64_t r, std::int64_t first, std::int64_t end) {
        const auto item = static_cast<std::int64_t>(tensor::sizeOf(rowType));
        const auto bytes = static_cast<std::size_t>((end - first) * item);
        std::byte* const rows = allRows + r * taps * channels * item;
        std::byte* const windowAfter = windowsAfter + r * (taps - 1) * channels * item;
        const std::byte* const windowBefore = windowsBefore + r * (taps - 1) * channels * item;
        const auto at = [&](std::byte* base, std::int64_t k) { return base + (k * channels + first) * item; };
        for (std::int64_t k = 0; k + 1 < taps; ++k) {
            std::memcpy(at(rows, k), windowBefore + (k * channels + first) * item, bytes);
        }
        std::memcpy(at(rows, taps - 1), tokenRows + (r * channels + first) * item, bytes);
        for (std::int64_t k = 0; k + 1 < taps; ++k) {
            std::memcpy(at(windowAfter, k), at(rows, k + 1), bytes);
        }
        const void* source = rows;
        if (rowType != type) {
            thread_local std::vector<float> wide;
            wide.resize(static_cast<std::size_t>(taps * channels));
            for (std::int64_t k = 0; k < taps; ++k) {
                lm::loadAs(rows + (k * channels + first) * item, static_cast<std::size_t>(end - first), rowType,
                           wide.data() + k * channels + first);
            }
            source = wide.data();
        }
        std::byte* const convolvedRow =
            convolved.data() + r * channels * static_cast<std::int64_t>(tensor::sizeOf(type));
        tensor::fast::depthwiseRowChannels(type, source, convolution.weight, first, end, convolvedRow);
        std::byte* stored = convolvedRow + first * static_cast<std::int64_t>(tensor::sizeOf(type));
        unary(UnaryOp::silu, type, stored, stored, static_cast<std::size_t>(end - first));
        lm::loadAs(stored, static_cast<std::size_t>(end - first), type, row.data() + r * channels + first);
    };
    // The first phase in parts of about 512 channels, so that it spreads over the threads: the query heads and the
    // key heads in groups of whole heads (each head is normalised on its own), the gates, the values.
    constexpr std::int64_t partChannels = 512;
    const std::int64_t headsPerPart = std::clamp<std::int64_t>(partChannels / n.keyDim, 1, n.keyHeads);
    const std::int64_t headGroups = (n.keyHeads + headsPerPart - 1) / headsPerPart;
    const std::int64_t gatePart = 2 * headGroups;
    const std::int64_t valueParts = std::max<std::int64_t>(1, (valueWidth + partChannels - 1) / partChannels);
    const std::int64_t partsPerRow = gatePart + 1 + valueParts;
    tensor::ThreadPool::shared().parallelRegion([&](tensor::ThreadPool::Region& region) {
        lm::token_step::StepThread t(region, type, nonFinite);
        // Each thread's scratch is its own and kept from token to token: made anew for every part and head, it
        // was about a hundred allocations a step of a layer.
        t.forEach(batch * partsPerRow, 1, [&](std::int64_t begin, std::int64_t end) {
            thread_local std::vector<std::byte> stored;
            thread_local std::vector<float> squares, norms, rates, sum;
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
                    unary(UnaryOp::sigmoid, Dtype::float32, w.stepInput.data() + from, w.steps.data() + from, own);
                    unary(UnaryOp::exp, Dtype::float32, w.logRates.data(), rates.data(), rates.size());
                    for (std::size_t h = 0; h < own; ++h) {
                        const float x = w.gateInput[from + h] + w.biases[h];
                        const float softplus = std::max(x, 0.0f) + std::log1p(std::exp(-std::fabs(x)));
                        sum[h] = -(rates[h] * softplus);
                    }
                    unary(UnaryOp::exp, Dtype::float32, sum.data(), w.gates.data() + from, own);
                    continue;
                }
                const bool queries = part < headGroups;
                const std::int64_t first = part % headGroups * headsPerPart;
                const std::int64_t count = std::min(n.keyHeads - first, headsPerPart);
                float* const sequence = row.data() + r * channels;
                float* heads = sequence + (queries ? 0 : keyWidth) + first * n.keyDim;
                const std::int64_t channel = heads - sequence;
                convolve(r, channel, channel + count * n.keyDim);
                // sum(square(x)) per head, + epsilon, rsqrt over the part's heads at once, each stored in the type.
                for (std::int64_t h = 0; h < count; ++h) {
                    const float* x = heads + h * n.keyDim;
                    for (std::int64_t i = 0; i < n.keyDim; ++i) {
                        squares[static_cast<std::size_t>(i)] = t.round(x[i] * x[i]);
                    }
                    lm::storeAs(squares.data(), squares.size(), type, stored.data());
                    const float total = t.round(reduce(ReduceOp::sum, type, stored.data(), squares.size()));
                    norms[static_cast<std::size_t>(h)] = t.round(total + epsilon);
                }
                lm::token_step::applyStored(UnaryOp::rsqrt, type, norms.data(), count);
                for (std::int64_t h = 0; h < count; ++h) {
                    float* x = heads + h * n.keyDim;
                    for (std::int64_t i = 0; i < n.keyDim; ++i) {
                        x[i] = t.round(x[i] * norms[static_cast<std::size_t>(h)]);
                        if (queries) {
                            x[i] = t.round(x[i] * scale);
                        }
                    }
                }
            }
        });
        const auto rows = static_cast<std::size_t>(n.valueDim), width = static_cast<std::size_t>(n.keyDim);
        const std::int64_t ratio = n.valueHeads / n.keyHeads;
        // Head j of the batch is value head j % Hv of sequence j / Hv; the states, y and the gate are [B, Hv, ...].
        t.forEach(batchHeads, 1, [&](std::int64_t begin, std::int64_t end) {
            thread_local std::vector<float> scratch, activated, decayed;
            scratch.resize(3 * rows);
            activated.resize(norm ? rows : 0);
            decayed.resize(rows * width);
            for (std::int64_t h = begin; h < end; ++h) {
                const float* sequence = row.data() + h / n.valueHeads * channels;
                const float* q = sequence + h % n.valueHeads / ratio * n.keyDim;
                const std::size_t at = static_cast<std::size_t>(h) * rows * width;
                lm::gatedDeltaHeadStep(in + at, out + at, rows, width, w.gates[static_cast<std::size_t>(h)],
                                       w.steps[static_cast<std::size_t>(h)], q, q + keyWidth,
                                       sequence + 2 * keyWidth + h % n.valueHeads * n.valueDim, yData + h * n.valueDim,
                                       scratch.data(), decayed.data());
                if (norm) {
                    // y in the type, normalised (times the scale, then the weight) and stored; times the gate.
                    float* y = yData + h * n.valueDim;
                    lm::token_step::roundInPlace(type, y, n.valueDim);
                    const float rms = tensor::fast::rmsScale(y, n.valueDim, norm->norm.eps());
                    for (std::size_t i = 0; i < rows; ++i) {
                        y[i] = y[i] * rms * w.normWeight[i];
                    }
                    lm::token_step::roundInPlace(type, y, n.valueDim);
                    unary(norm->norm.gateActivation(), Dtype::float32, w.normGate.data() + h * n.valueDim,
                          activated.data(), rows);
                    for (std::size_t i = 0; i < rows; ++i) {
                        y[i] *= activated[i];
                    }
                }
            }
        });
        if (!output) {
            return;
        }
        // Each row of y stored as the projection's input is, and quantised, in parts.
        tensor::QuantizedRow& quantized = *outputRows.front();
        const std::int64_t part = std::min(valueWidth, t.sharesOf(batch * valueWidth, quantized.partUnit()));
        const std::int64_t partsPerRow = (valueWidth + part - 1) / part;
        t.forEach(batch * partsPerRow, 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t c = begin; c < end; ++c) {
                const std::int64_t r = c / partsPerRow, first = c % partsPerRow * part;
                const std::int64_t last = std::min(valueWidth, first + part);
                float* values = yData + r * valueWidth;
                lm::token_step::roundInPlace(output->type, values + first, last - first);
                t.quantize(values, quantized, first, last, r);
            }
        });
        const tensor::QuantizedRowProduct& product = output->product;
        const std::int64_t outputs = product.outputs();
        const auto item = static_cast<std::int64_t>(tensor::sizeOf(output->type));
        auto* stored = static_cast<std::byte*>(projected->mutableRawData());
        t.forEach(outputs, t.rowsPerChunk(outputs), [&](std::int64_t begin, std::int64_t end) {
            t.multiply(product, quantized, batch, begin, end, w.projected.data(), outputs);
            for (std::int64_t r = 0; r < batch; ++r) {
                lm::storeAs(w.projected.data() + r * outputs + begin, static_cast<std::size_t>(end - begin),
                            output->type, stored + (r * outputs + begin) * item);
            }
        });
    });
    if (nonFinite.load()) {
        projected.reset();
    }
    return {tensor::astype(y, type), std::move(next), std::move(nextWindow), std::move(projected)};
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
    if (!fusedInProj_ && length == 1 && batch <= lm::token_step::SharedInputProjections::maxRows) {
        if (const auto* projections = lm::token_step::SharedInputProjections::kept(
                oneTokenProjections_, oneTokenProjectionsDeclined_, {inProjQKV_, inProjZ_, inProjB_, inProjA_})) {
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
    const Dtype rowType = tensor::promoteTypes(window.dtype(), mixedQKV.dtype());
    const Dtype convType = tensor::promoteTypes(rowType, convWeight.dtype());
    Array y, state;
    std::optional<Array> projected;  // the output, where the token step's region projected it
    bool normed = false;
    // One token of each sequence, as a decode step has it, convolved and stepped in one region.
    if (length == 1 && !mask && !verificationSink && !captureParity_ &&
        ablation_ != Qwen4ExpLayerBenchAblation::gdnRecurrence && lm::isStepType(convType) &&
        (convType == rowType || convType == Dtype::float32) && window.dtype() == mixedQKV.dtype() &&
        tensor::fast::depthwiseRowFits(convType, convWeight) && convWeight.dim(0) == convDim_ &&
        convWeight.dim(1) == windowLength + 1 && window.dim(0) == batch &&
        (!previous || previous->shape() == tensor::Shape({batch, numValueHeads_, valueHeadDim_, keyHeadDim_}))) {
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
