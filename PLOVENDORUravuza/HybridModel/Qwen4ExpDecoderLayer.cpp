/*
 * Runs one decoder layer either block by block or, for a decode step's few rows, as phases inside
 * a single region of the thread pool. operator() tries tokenStep for the whole layer, then falls
 * back to tokenMixing followed by channelStep, and last to channelMixing; each shortcut returns
 * nothing when it does not apply, and the next path takes over. Both halves have the same shape: a
 * hyper-connection mixer reads the streams, a block computes a branch, and the branch is injected
 * back into every stream. The region steps share the buffers in tokenStep_, which channelBegin
 * creates and which must be prepared before a region starts.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <atomic>
#include <optional>
#include <typeinfo>
#include <vector>

namespace ploven {

using tensor::Array;

namespace {

// Rows up to which the injection runs on the calling thread: a decode step's.
constexpr std::int64_t injectRowsOnCaller = 8;

// Both operations are needed, because inject() multiplies into a scratch row and then adds that
// row to the stream.
bool injectsOnCaller(tensor::Dtype type) {
    using tensor::kernels::simd::BinaryOp;
    return tensor::kernels::simd::supportsBinary(BinaryOp::multiply, type) &&
           tensor::kernels::simd::supportsBinary(BinaryOp::add, type);
}

// Rows of `type` side by side: the streams [rows, S·H], the branch [rows, H] and the weights [rows, S].
struct InjectedRows {
    tensor::Dtype type;
    std::int64_t streams, hidden;
    // Borrowed pointers: whoever builds the struct keeps the buffers alive. The data is read only
    // when inject() runs, so the struct can be built before the phases that fill the branch and
    // the weights.
    const std::byte* branch;
    const std::byte* hyperInput;
    const std::byte* weights;
    std::byte* out;

    // Stream s of row r, through the vector kernels the operations run on the same values.
    void inject(std::int64_t r, std::int64_t s) const {
        using tensor::kernels::simd::BinaryOp;
        const auto item = static_cast<std::int64_t>(tensor::sizeOf(type));
        // Byte offset of the stream's slice, the same in hyperInput and out. With 4 streams,
        // hidden 8 and float32, row 1 stream 2 starts at (1·4 + 2)·8·4 = 192, its branch row at
        // 1·8·4 = 32 and its weight at 6·4 = 24.
        const std::int64_t at = (r * streams + s) * hidden * item;
        // One scratch row per thread, since the threads of a region inject different streams at
        // the same time. It keeps its storage between calls, so repeated rows of one size do not
        // allocate again.
        thread_local std::vector<std::byte> product;
        product.resize(static_cast<std::size_t>(hidden * item));
        // The flag after each operand marks a single value applied to the whole row: the weight is
        // one item, the branch a full row of hidden items.
        tensor::kernels::simd::binary(BinaryOp::multiply, type, branch + r * hidden * item, false,
                                      weights + (r * streams + s) * item, true, product.data(),
                                      static_cast<std::size_t>(hidden));
        tensor::kernels::simd::binary(BinaryOp::add, type, hyperInput + at, false, product.data(), false, out + at,
                                      static_cast<std::size_t>(hidden));
    }
};

// The injection of a few rows of one type through the vector kernels the operations run on the same values,
// without their intermediate arrays; nothing where the operations would broadcast or those kernels do not take
// the type.
std::optional<Array> injectOnCaller(const Array& branch, const Array& hyperInput, const Array& weights) {
    const tensor::Dtype type = hyperInput.dtype();
    const std::int64_t batch = hyperInput.dim(0), tokens = hyperInput.dim(1);
    const std::int64_t hidden = branch.dim(2), streams = weights.dim(2);
    // The limit is on batch × tokens: 2 × 4 = 8 rows are taken, 3 × 3 = 9 are not. The shapes must
    // match exactly because inject() computes offsets from one set of sizes and would read outside
    // an operand that needed broadcasting.
    if (batch * tokens > injectRowsOnCaller || branch.dtype() != type || weights.dtype() != type ||
        branch.dim(0) != batch || branch.dim(1) != tokens || weights.dim(0) != batch || weights.dim(1) != tokens ||
        hyperInput.dim(2) != streams * hidden || !injectsOnCaller(type)) {
        return std::nullopt;
    }
    // inject() steps through packed rows, so a strided view has to be made contiguous first. The
    // named arrays also keep the storage alive while the raw pointers below are in use.
    const Array b = tensor::contiguous(branch), h = tensor::contiguous(hyperInput), g = tensor::contiguous(weights);
    // Needs no initial values: the loops write each row's S slices of H items, which together
    // cover its full S·H width.
    Array out = Array::empty(hyperInput.shape(), type);
    const InjectedRows rows{type,
                            streams,
                            hidden,
                            static_cast<const std::byte*>(b.rawData()),
                            static_cast<const std::byte*>(h.rawData()),
                            static_cast<const std::byte*>(g.rawData()),
                            static_cast<std::byte*>(out.mutableRawData())};
    for (std::int64_t r = 0; r < batch * tokens; ++r) {
        for (std::int64_t s = 0; s < streams; ++s) {
            rows.inject(r, s);
        }
    }
    return out;
}

// A phase: every stream of every row injected, a stream a chunk.
void injectInRegion(lm::token_step::StepThread& t, const InjectedRows& rows, std::int64_t count) {
    // Chunk c counts streams across rows: with 4 streams, c = 6 is row 6 / 4 = 1, stream 6 % 4 =
    // 2. Chunks write separate slices of the output, so they need no lock between them.
    t.forEach(count * rows.streams, 1,
              [&](std::int64_t c, std::int64_t) { rows.inject(c / rows.streams, c % rows.streams); });
}

} // namespace

Array qwen4ExpInject(const Array& branch, const Array& hyperInput, const Array& weights) {
    // Comes first because injectOnCaller reads the third dimension of its operands without
    // checking the rank.
    qwen4ExpPrecondition(branch.ndim() == 3 && hyperInput.ndim() == 3 && weights.ndim() == 3,
                         "qwen4ExpInject: branch, streams and weights must have rank 3");
    if (std::optional<Array> out = injectOnCaller(branch, hyperInput, weights)) {
        return *out;
    }
    // Broadcasts [B, T, 1, H] against [B, T, S, 1] to [B, T, S, H]; the reshape then lays the S
    // streams side by side. For S = 4 and H = 8 the last two dimensions become 32, the width of
    // hyperInput.
    const Array product = tensor::multiply(tensor::expandDims(branch, -2), tensor::expandDims(weights, -1));
    return tensor::add(hyperInput, tensor::reshape(product, hyperInput.shape()));
}

Qwen4ExpDecoderLayer::Qwen4ExpDecoderLayer(const Qwen4ExpTextConfiguration& configuration, std::int64_t layerIndex,
                                           const Options& options)
    : layerIndex_(layerIndex) {
    // The pointers are still null when registered, and the code below fills those this layer uses.
    // The unused token mixer stays null, as does ple_ without an index, so later code must test
    // these three before calling them.
    registerModule("self_attn", selfAttn_);
    registerModule("linear_attn", linearAttn_);
    registerModule("mlp", mlp_);
    registerModule("attn_hyper_connection", attnHyperConnection_);
    registerModule("mlp_hyper_connection", mlpHyperConnection_);
    registerModule("ple", ple_);
    // Must precede the lookup below, which indexes layerTypes without a bounds check.
    qwen4ExpPrecondition(layerIndex >= 0 && layerIndex < static_cast<std::int64_t>(configuration.layerTypes.size()),
                         "Qwen4ExpDecoderLayer: no such layer in layer_types");
    isLinear_ = configuration.layerTypes[static_cast<std::size_t>(layerIndex)] ==
                Qwen4ExpTextConfiguration::LayerType::linearAttention;
    // Exactly one token mixer is created; a layer type other than linearAttention gets the QSA
    // attention.
    if (isLinear_) {
        linearAttn_ = std::make_shared<Qwen4ExpGatedDeltaNet>(configuration, options.rmsNormEps, options.quantization,
                                                              options.ablation, options.fusionLevel);
    } else {
        selfAttn_ = std::make_shared<Qwen4ExpQSAAttention>(configuration, options.rmsNormEps, options.quantization,
                                                           options.ablation, options.fusionLevel);
    }
    mlp_ = std::make_shared<Qwen4ExpSparseMoE>(configuration, true, options.quantization, options.expertsQuantization,
                                               options.fusionLevel, options.ablation, options.moeStageProfiler,
                                               options.routedExpertCount, options.standardQwen4);
    attnHyperConnection_ = std::make_shared<Qwen4ExpGatedResidual>(configuration, options.rmsNormEps, true,
                                                                   options.quantization, "attn_", options.ablation);
    mlpHyperConnection_ = std::make_shared<Qwen4ExpGatedResidual>(configuration, options.rmsNormEps, true,
                                                                  options.quantization, "mlp_", options.ablation);
    // A layer with this block never takes tokenStep, which has no phase for the embedding.
    if (options.pleLayerIndex) {
        ple_ = std::make_shared<Qwen4ExpPLELayer>(configuration, layerIndex, *options.pleLayerIndex,
                                                  options.standardQwen4 ? 1234u : 0u, options.quantization,
                                                  options.lazyNGramStorage);
    }
}

// Defaulted in this file and not in the header, where TokenStep is only declared: unique_ptr needs
// the full type to delete it.
Qwen4ExpDecoderLayer::~Qwen4ExpDecoderLayer() = default;

// Created by the first channelBegin and reused afterwards. There is one per layer, so two
// overlapping steps would write into the same buffers.
struct Qwen4ExpDecoderLayer::TokenStep {
    // tokenStep uses both; channelStep uses only mlp.
    Qwen4ExpGatedResidual::TokenPhases attn, mlp;
    std::vector<std::byte> experts;  // the mixture's output rows
};

// Tests the row count and the kernels first, then lets the mixer and the mixture prepare their own
// buffers. A false result may come after some of them have been prepared, so a caller must not run
// channelPhases then.
bool Qwen4ExpDecoderLayer::channelBegin(tensor::Dtype type, std::int64_t rows) {
    if (!tokenStep_) {
        tokenStep_ = std::make_unique<TokenStep>();
    }
    TokenStep& step = *tokenStep_;
    const std::int64_t hidden = mlpHyperConnection_->hiddenSize();
    if (rows > injectRowsOnCaller || !injectsOnCaller(type) || !mlpHyperConnection_->takesOneTokenStep() ||
        !mlpHyperConnection_->tokenBegin(step.mlp, type, rows, true) || !mlp_->tokenBegin(type, rows, hidden)) {
        return false;
    }
    // One hidden-wide row per token: 2 rows of 1024 float32 values take 2·1024·4 = 8192 bytes.
    // Sized here because the region's threads all take data() from it, and a resize among them
    // could move the buffer.
    step.experts.resize(static_cast<std::size_t>(rows * hidden) * tensor::sizeOf(type));
    return true;
}

// Called by each thread of the region, after channelBegin has returned true for the same rows and
// type.
void Qwen4ExpDecoderLayer::channelPhases(lm::token_step::StepThread& t, std::int64_t rows, tensor::Dtype type,
                                         const std::byte* streams, std::byte* out, std::atomic<bool>& failed) {
    TokenStep& step = *tokenStep_;
    // Only pointers are taken here; the experts' rows and the injection weights are filled by the
    // two phases that follow and read by the last one.
    const InjectedRows afterExperts{type,
                                    mlpHyperConnection_->streamCount(),
                                    mlpHyperConnection_->hiddenSize(),
                                    step.experts.data(),
                                    streams,
                                    step.mlp.injection(),
                                    out};
    // The order is the data flow: the mixer turns the streams into the mixed input and the
    // weights, the mixture turns the mixed input into the experts' rows, and the injection adds
    // those to the original streams.
    mlpHyperConnection_->tokenPhases(step.mlp, t, streams);
    mlp_->tokenPhases(t.region(), step.mlp.mixed(), step.experts.data(), failed);
    injectInRegion(t, afterExperts, rows);
}

std::optional<Array> Qwen4ExpDecoderLayer::tokenStep(const Array& x, lm::KVCache* cache) {
    const tensor::Dtype type = x.dtype();
    // Relies on x having rank 3, which operator() has already checked.
    const std::int64_t rows = x.dim(0), hidden = attnHyperConnection_->hiddenSize();
    // A null cache or one of another kind gives null here, so the step declines and tokenMixing is
    // left to enforce the cache's kind.
    auto* arrays = dynamic_cast<lm::ArraysCache*>(cache);
    // channelBegin stands last because it is the test that prepares buffers; the cheaper ones rule
    // out unsuitable layers and shapes before it.
    if (!isLinear_ || ple_ || !linearAttn_ || arrays == nullptr || x.dim(1) != 1 ||
        !attnHyperConnection_->takesOneTokenStep() || !channelBegin(type, rows)) {
        return std::nullopt;
    }
    TokenStep& step = *tokenStep_;
    if (!attnHyperConnection_->tokenBegin(step.attn, type, rows, true) ||
        !linearAttn_->tokenBegin(type, rows, arrays)) {
        return std::nullopt;
    }
    // Held by name so that the packed storage outlives the region, whose threads read it through a
    // raw pointer.
    const Array input = tensor::contiguous(x);
    // afterMixer joins the halves: the first injection writes it and channelPhases reads it as its
    // streams.
    Array afterMixer = Array::empty(x.shape(), type), out = Array::empty(x.shape(), type);
    const auto* in = static_cast<const std::byte*>(input.rawData());
    auto* between = static_cast<std::byte*>(afterMixer.mutableRawData());
    // Taken after tokenBegin but before the values exist; the injection reads them once the
    // network's phases have run.
    const auto* branch = static_cast<const std::byte*>(linearAttn_->tokenOutput().rawData());
    const InjectedRows afterTokenMixer{
        type, attnHyperConnection_->streamCount(), hidden, branch, in, step.attn.injection(), between};
    std::atomic<bool> failed = false;
    // The body runs on every participating thread, each with its own StepThread, while the buffers
    // and the failed flag are shared. All threads must go through the phases in the same order,
    // since each phase reads what the one before wrote.
    tensor::ThreadPool::shared().parallelRegion([&](tensor::ThreadPool::Region& region) {
        lm::token_step::StepThread t(region, type, failed);
        attnHyperConnection_->tokenPhases(step.attn, t, in);
        linearAttn_->tokenPhases(t, step.attn.mixed());
        injectInRegion(t, afterTokenMixer, rows);
        channelPhases(t, rows, type, between, static_cast<std::byte*>(out.mutableRawData()), failed);
    });
    // Returning before tokenFinish leaves the cache as it was, so operator() can compute the same
    // token again through tokenMixing without advancing the state twice.
    if (failed.load()) {
        return std::nullopt;
    }
    linearAttn_->tokenFinish(arrays);
    return out;
}

std::optional<Array> Qwen4ExpDecoderLayer::channelStep(const Array& streams) {
    const tensor::Dtype type = streams.dtype();
    const std::int64_t rows = streams.dim(0);
    // Unlike tokenStep, this depends on neither the layer type nor a cache, so full-attention
    // layers and those with a per-layer embedding can use it too.
    if (streams.ndim() != 3 || streams.dim(1) != 1 || !channelBegin(type, rows)) {
        return std::nullopt;
    }
    const Array input = tensor::contiguous(streams);
    Array out = Array::empty(streams.shape(), type);
    std::atomic<bool> failed = false;
    tensor::ThreadPool::shared().parallelRegion([&](tensor::ThreadPool::Region& region) {
        lm::token_step::StepThread t(region, type, failed);
        channelPhases(t, rows, type, static_cast<const std::byte*>(input.rawData()),
                      static_cast<std::byte*>(out.mutableRawData()), failed);
    });
    // The input streams were only read, so the caller can pass the same array to channelMixing.
    if (failed.load()) {
        return std::nullopt;
    }
    return out;
}

Array Qwen4ExpDecoderLayer::operator()(const Array& x, const Array& inputIDs, const std::optional<Array>& mask,
                                       lm::KVCache* cache, const std::optional<Array>& positionIDs,
                                       const Qwen4ExpVerificationSink* verificationSink) {
    // The last dimension must split evenly into streams: with 4 streams a width of 32 passes and
    // 34 does not.
    qwen4ExpPrecondition(x.ndim() == 3 && x.dim(2) % attnHyperConnection_->streamCount() == 0,
                         "Qwen4ExpDecoderLayer: streams must be [B, T, S·H]");
    // The region steps have no way to apply a mask or feed a sink, so either one forces the
    // block-by-block token mixer and channelMixing.
    const bool decodeStep = !mask && verificationSink == nullptr;
    if (decodeStep) {
        if (std::optional<Array> out = tokenStep(x, cache)) {
            return *out;
        }
    }
    // This may advance the cache, so from here on a declined shortcut must continue from
    // afterMixer and never run the token mixer again.
    const Array afterMixer = tokenMixing(x, inputIDs, mask, cache, positionIDs, verificationSink);
    if (decodeStep) {
        if (std::optional<Array> out = channelStep(afterMixer)) {
            return *out;
        }
    }
    return channelMixing(afterMixer);
}

Array Qwen4ExpDecoderLayer::layerByLayer(const Array& x, const Array& inputIDs, const std::optional<Array>& mask,
                                         lm::KVCache* cache, const std::optional<Array>& positionIDs,
                                         const Qwen4ExpVerificationSink* verificationSink) {
    qwen4ExpPrecondition(x.ndim() == 3 && x.dim(2) % attnHyperConnection_->streamCount() == 0,
                         "Qwen4ExpDecoderLayer: streams must be [B, T, S·H]");
    // Takes no shortcut even for a single token, which makes it the reference to compare
    // operator() against.
    return channelMixing(tokenMixing(x, inputIDs, mask, cache, positionIDs, verificationSink));
}

Array Qwen4ExpDecoderLayer::tokenMixing(const Array& x, const Array& inputIDs, const std::optional<Array>& mask,
                                        lm::KVCache* cache, const std::optional<Array>& positionIDs,
                                        const Qwen4ExpVerificationSink* verificationSink) {
    Array streams = x;
    // Before the first mixer, so that its norm already sees the embedding's part.
    if (ple_) {
        // The embedding and the gated delta network share this one cache object, in different
        // slots.
        auto* arrays = dynamic_cast<lm::ArraysCache*>(cache);
        qwen4ExpPrecondition(arrays != nullptr, "Qwen4ExpDecoderLayer: the per-layer embedding needs an array cache");
        streams = tensor::add(streams, (*ple_)(streams, inputIDs, arrays, mask, verificationSink));
    }
    // Yields the mixed input for the block, the streams to add to and one weight per stream for
    // the injection.
    const auto attn = (*attnHyperConnection_)(streams);
    Array out;
    if (isLinear_) {
        auto* arrays = dynamic_cast<lm::ArraysCache*>(cache);
        // Checked before the call because the cast gives null for a cache of another kind as well
        // as for none.
        qwen4ExpPrecondition(linearAttn_ && arrays != nullptr, "Qwen4ExpDecoderLayer: a linear layer needs an array cache");
        out = (*linearAttn_)(attn.mixedInput, mask, arrays, verificationSink);
    } else {
        auto* qsa = dynamic_cast<Qwen4ExpQSAKVCache*>(cache);
        qwen4ExpPrecondition(selfAttn_ && qsa != nullptr, "Qwen4ExpDecoderLayer: a full-attention layer needs a QSA cache");
        out = (*selfAttn_)(attn.mixedInput, qsa, positionIDs, mask);
    }
    // Adds to attn.original and not to the mixed input, so the residual streams carry on through
    // the layer.
    return qwen4ExpInject(out, attn.original, attn.injectionWeights);
}

// Uses no cache, so it can run after a channelStep that gave up partway.
Array Qwen4ExpDecoderLayer::channelMixing(const Array& streams) {
    const auto moe = (*mlpHyperConnection_)(streams);
    return qwen4ExpInject((*mlp_)(moe.mixedInput), moe.original, moe.injectionWeights);
}

// Reaches every child except the per-layer embedding; only the mixer this layer has is non-null.
void Qwen4ExpDecoderLayer::setParityCapture(bool on) {
    captureParity_ = on;
    if (selfAttn_) selfAttn_->setParityCapture(on);
    if (linearAttn_) linearAttn_->setParityCapture(on);
    attnHyperConnection_->setParityCapture(on);
    mlpHyperConnection_->setParityCapture(on);
    mlp_->setParityCapture(on);
}

void Qwen4ExpDecoderLayer::setRoutedExpertCount(std::int64_t count) {
    mlp_->setRoutedExpertCount(count);
}

void Qwen4ExpDecoderLayer::setAblation(Qwen4ExpLayerBenchAblation ablation) {
    if (selfAttn_) selfAttn_->setAblation(ablation);
    if (linearAttn_) linearAttn_->setAblation(ablation);
    mlp_->setAblation(ablation);
    attnHyperConnection_->setAblation(ablation);
    mlpHyperConnection_->setAblation(ablation);
}

void Qwen4ExpDecoderLayer::prepareFusion(Qwen4ExpFusionLevel level) {
    // Levels are cumulative and each return stops at the first one not reached: f8 fuses the
    // projections, precomputes the norms and prepares both hyper-connection mixers, but leaves the
    // shared expert alone.
    if (level < Qwen4ExpFusionLevel::f1InputProjections) {
        return;
    }
    if (linearAttn_) linearAttn_->fuseInputProjections();
    if (selfAttn_) selfAttn_->fuseInputProjections();
    if (level < Qwen4ExpFusionLevel::f2PrecomputedNorms) {
        return;
    }
    // Exactly the zero-centred norms; the gated delta network's gated norm is another class.
    for (const auto& [path, module] : namedModules()) {
        // typeid compares the exact dynamic type, where a dynamic_cast would also accept derived
        // classes; the exact match is what makes the static_cast below valid.
        if (nn::Module& child = *module; typeid(child) == typeid(Qwen4ExpRMSNorm)) {
            static_cast<Qwen4ExpRMSNorm&>(child).precomputeEffectiveWeight();
        }
    }
    if (level < Qwen4ExpFusionLevel::f8HyperConnectionsCompiled) {
        return;
    }
    attnHyperConnection_->prepareCompiledPath();
    mlpHyperConnection_->prepareCompiledPath();
    if (level >= Qwen4ExpFusionLevel::f9SharedExpertCompiled) {
        mlp_->sharedExpert()->prepareCompiledActivation();
    }
}

std::optional<Qwen4ExpNGramCacheStats> Qwen4ExpDecoderLayer::ngramCacheStats() const {
    // An empty result can also come from the embedding itself, so it does not prove that the layer
    // has none.
    return ple_ ? ple_->ngramCacheStats() : std::nullopt;
}

std::optional<Qwen4ExpPLELookupStats> Qwen4ExpDecoderLayer::ngramLookupStats() const {
    return ple_ ? ple_->ngramLookupStats() : std::nullopt;
}

void Qwen4ExpDecoderLayer::resetNgramLookupStats() {
    if (ple_) {
        ple_->resetNgramLookupStats();
    }
}

}  // namespace ploven
