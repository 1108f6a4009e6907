/*
 * Computes gated attention in which an indexer helps choose the keys each query may see. The input
 * is projected to queries, an output gate, keys and values by one of three routes: shared products
 * for a single token, one fused layer, or separate layers. Queries and keys are normalised and
 * rotated, the indexer makes its mask, and only then does the cache take the new keys and values.
 * The attended values are scaled by the sigmoid of the gate and projected back to the hidden size.
 * Ablation settings switch off the norms, or the indexer and the attention together.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAAttention.hpp"

#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <cmath>
#include <limits>

namespace ploven {
namespace {

using tensor::Array;
using tensor::Dtype;

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// The first n key columns of a mask.
Array keyColumns(const Array& mask, std::int64_t n) {
    qwen4ExpPrecondition(n >= 0, "Qwen4ExpQSAAttention: negative key count");
    // A mask with fewer than n columns comes back whole; it is not widened.
    return tensor::sliceAxis(mask, -1, 0, std::min(n, mask.dim(-1)));
}

}  // namespace

Qwen4ExpQSAAttention::Qwen4ExpQSAAttention(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps,
                                           const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                                           Qwen4ExpLayerBenchAblation ablation, Qwen4ExpFusionLevel fusionLevel)
    : numAttentionHeads_(configuration.numAttentionHeads), numKeyValueHeads_(configuration.numKeyValueHeads),
      headDim_(configuration.headDim), scale_(1.0f / std::sqrt(static_cast<float>(configuration.headDim))),
      ablation_(ablation), fusionLevel_(fusionLevel) {
    // The rotary embedding below is built for 64 dimensions whatever the head size, so a head must
    // have at least that many.
    qwen4ExpPrecondition(headDim_ >= 64, "Qwen4ExpQSAAttention: the head dimension must be at least 64");
    // The test for zero comes first, which keeps the remainder from dividing by zero.
    qwen4ExpPrecondition(numKeyValueHeads_ > 0 && numAttentionHeads_ % numKeyValueHeads_ == 0,
                         "Qwen4ExpQSAAttention: the key-value heads must divide the heads");
    // The sections add up to 32, half of 64, because a rotation turns values in pairs.
    rotaryEmbedding_ = std::make_shared<Qwen4ExpMRoPE>(64, 1e7f, std::vector<int>{11, 11, 10});
    indexer_ = std::make_shared<Qwen4ExpQSAIndexer>(configuration, rmsNormEps, quantization);
    const std::int64_t hidden = configuration.hiddenSize;
    // Twice the query width, since each head's output gate comes from the same projection: 8 heads
    // of 128 give 2048 outputs, 1024 for queries and 1024 for the gate.
    qProj_ = qwen4ExpLinear(hidden, 2 * numAttentionHeads_ * headDim_, false, quantization);
    kProj_ = qwen4ExpLinear(hidden, numKeyValueHeads_ * headDim_, false, quantization);
    vProj_ = qwen4ExpLinear(hidden, numKeyValueHeads_ * headDim_, false, quantization);
    oProj_ = qwen4ExpLinear(numAttentionHeads_ * headDim_, hidden, false, quantization);
    qNorm_ = std::make_shared<Qwen4ExpRMSNorm>(headDim_, std::nullopt, rmsNormEps);
    kNorm_ = std::make_shared<Qwen4ExpRMSNorm>(headDim_, std::nullopt, rmsNormEps);
    registerModule("indexer", indexer_);
    registerModule("q_proj", qProj_);
    registerModule("k_proj", kProj_);
    registerModule("v_proj", vProj_);
    registerModule("o_proj", oProj_);
    registerModule("q_norm", qNorm_);
    registerModule("k_norm", kNorm_);
}

Array Qwen4ExpQSAAttention::operator()(const Array& x, Qwen4ExpQSAKVCache* cache,
                                       const std::optional<Array>& positionIDs, const std::optional<Array>& mask) {
    qwen4ExpPrecondition(x.ndim() == 3, "Qwen4ExpQSAAttention: the input must be [B, L, hidden]");
    const std::int64_t batch = x.dim(0), length = x.dim(1);
    const std::int64_t heads = numAttentionHeads_, kvHeads = numKeyValueHeads_, dim = headDim_;
    // Must be read before the cache update below, so that default positions start where the cached
    // tokens end.
    const Array positions = positionIDs ? *positionIDs
                                        : Qwen4ExpMRoPE::textPositionIDs(length, cache ? cache->offset() : 0);

    const bool indexes = ablation_ != Qwen4ExpLayerBenchAblation::qsaAttn;
    Array qg, k, v;
    std::optional<std::vector<Array>> oneToken;
    // One token of each of a decode step's few sequences: its rows quantised once for every product, in one region
    // of the pool. The indexer projects the same rows, so its product joins the others.
    if (!fusedQKV_ && length == 1 && batch <= lm::token_step::SharedInputProjections::maxRows) {
        // The order fixes the indices used below: 0 queries with gate, 1 keys, 2 values and, only
        // when the indexer runs, 3 its projection.
        lm::token_step::SharedInputProjections::Linears linears{qProj_, kProj_, vProj_};
        if (indexes) {
            linears.push_back(indexer_->indexQKProj());
        }
        // Without a usable set of shared products oneToken stays empty, and the separate layers
        // below do the work.
        if (const auto* projections = lm::token_step::SharedInputProjections::kept(
                oneTokenProjections_, oneTokenProjectionsDeclined_, linears)) {
            oneToken = (*projections)(x);
        }
    }
    if (oneToken) {
        qg = (*oneToken)[0], k = (*oneToken)[1], v = (*oneToken)[2];
    } else if (fusedQKV_) {
        // The numbers are cut positions, not sizes. With 8 heads, 2 key-value heads and a
        // dimension of 128 the cuts fall at 2048 and 2304, leaving 256 columns each for keys and
        // values.
        const auto parts = tensor::split((*fusedQKV_)(x), {2 * heads * dim, 2 * heads * dim + kvHeads * dim}, -1);
        qwen4ExpPrecondition(parts.size() >= 3, "Qwen4ExpQSAAttention: the fused projection has too few parts");
        qg = parts[0], k = parts[1], v = parts[2];
    } else {
        qg = (*qProj_)(x), k = (*kProj_)(x), v = (*vProj_)(x);
    }
    // Query and gate alternate head by head in the projection: each head's 2 · dim values hold its
    // query first and its gate second. Splitting before the reshape would mix the heads.
    const auto halves = tensor::split(tensor::reshape(qg, {batch, length, heads, 2 * dim}), 2, -1);
    const bool norms = ablation_ != Qwen4ExpLayerBenchAblation::norms;
    const Array qNormed = norms ? (*qNorm_)(halves[0]) : halves[0];
    // Flattened in the same head order as the attended values, so the two multiply element by
    // element.
    const Array gate = tensor::reshape(halves[1], {batch, length, heads * dim});
    const Array kNormed = norms ? (*kNorm_)(tensor::reshape(k, {batch, length, kvHeads, dim}))
                                : tensor::reshape(k, {batch, length, kvHeads, dim});
    const Array values = tensor::transpose(tensor::reshape(v, {batch, length, kvHeads, dim}), {0, 2, 1, 3});
    // The cast brings the rotated queries back to the input's type, whatever type the rotation
    // works in.
    const Array queries =
        tensor::astype(rotaryEmbedding_->apply(tensor::transpose(qNormed, {0, 2, 1, 3}), positions), x.dtype());
    const Array keys =
        tensor::astype(rotaryEmbedding_->apply(tensor::transpose(kNormed, {0, 2, 1, 3}), positions), x.dtype());

    // A capture starts afresh on each call; the entries known only after attention are added at
    // the end.
    if (captureParity_) {
        lastParityCapture_ = {{"q_normed", qNormed}, {"k_normed", kNormed}, {"v", values},
                              {"q_rope", queries},   {"k_rope", keys},     {"output_gate", gate}};
    } else if (!lastParityCapture_.empty()) {
        lastParityCapture_.clear();
    }

    std::optional<Array> indexerMask;
    if (indexes) {
        // Before the cache takes this chunk's keys: the indexer reads the pre-chunk offset.
        const std::int64_t ratio = cache ? cache->compressRatio() : 4, budget = cache ? cache->budget() : 2048;
        // Index 3 exists whenever oneToken is set here, because the same flag added the indexer's
        // layer to the shared products.
        indexerMask = oneToken ? indexer_->makeMaskFromProjection((*oneToken)[3], positions, cache, ratio, budget)
                               : indexer_->makeMask(x, positions, cache, ratio, budget);
    }
    Array allKeys = keys, allValues = values;
    if (cache) {
        std::tie(allKeys, allValues) = cache->update(keys, values);
    }
    // Counts cached and new keys together; both masks are cut to this many columns.
    const std::int64_t n = allKeys.dim(-2);

    std::optional<Array> chosen;
    // A key stays visible only where both masks allow it. With neither mask, attention gets a
    // default one: no causal mask is added here, so a caller that needs one must pass it.
    if (indexerMask && mask) {
        chosen = tensor::logicalAnd(keyColumns(*indexerMask, n), keyColumns(*mask, n));
    } else if (indexerMask) {
        chosen = keyColumns(*indexerMask, n);
    } else if (mask) {
        chosen = keyColumns(*mask, n);
    }

    Array attended;
    if (ablation_ == Qwen4ExpLayerBenchAblation::qsaAttn) {
        // Zeros of the usual shape let the gate and the output projection still run, and the cache
        // has already taken the keys and values.
        attended = tensor::zeros({batch, length, heads * dim}, queries.dtype());
    } else {
        const Array output = tensor::fast::scaledDotProductAttention(
            queries, allKeys, allValues, scale_, chosen ? tensor::fast::AttentionMask(*chosen) : tensor::fast::AttentionMask());
        attended = tensor::reshape(tensor::transpose(output, {0, 2, 1, 3}), {batch, length, heads * dim});
    }
    // A gate value of 0 halves the attended value, as sigmoid(0) = 0.5.
    const Array gated = tensor::multiply(attended, tensor::sigmoid(gate));
    const Array result = oneTokenOutput_(oProj_, gated);
    if (captureParity_) {
        lastParityCapture_.insert_or_assign("attended", attended);
        lastParityCapture_.insert_or_assign("gated_attended", gated);
        lastParityCapture_.insert_or_assign("output", result);
    }
    return result;
}

Array Qwen4ExpQSAAttention::causalMask(std::int64_t batch, std::int64_t queryLength, std::int64_t keyLength,
                                       std::int64_t offset) {
    // Keys and bounds are compared as 32-bit integers, so the largest bound, offset + queryLength,
    // has to fit as well.
    qwen4ExpPrecondition(keyLength >= 0 && keyLength < (std::int64_t{1} << 31) && fitsInt32(offset) &&
                             fitsInt32(offset + queryLength),
                         "Qwen4ExpQSAAttention: mask extents out of the 32-bit range");
    const Array keys = tensor::reshape(tensor::arange(keyLength), {1, 1, keyLength});
    // Query i may see the keys below offset + i + 1, itself included. With an offset of 3 and two
    // queries the bounds are 4 and 5: the first sees keys 0 to 3, the second 0 to 4.
    const Array bounds = tensor::reshape(
        tensor::arange(static_cast<double>(offset + 1), static_cast<double>(offset + queryLength + 1), 1, Dtype::int32),
        {1, queryLength, 1});
    return tensor::broadcastTo(tensor::expandDims(tensor::less(keys, bounds), 0), {batch, 1, queryLength, keyLength});
}

Array Qwen4ExpQSAAttention::causalMask(std::int64_t batch, std::int64_t queryLength, std::int64_t keyLength,
                                       std::int64_t offset, const std::vector<std::int64_t>& leftPadding) {
    qwen4ExpPrecondition(static_cast<std::int64_t>(leftPadding.size()) == batch,
                         "Qwen4ExpQSAAttention: one left padding per row is needed");
    std::vector<std::int32_t> padding;
    for (const auto pad : leftPadding) {
        qwen4ExpPrecondition(fitsInt32(pad), "Qwen4ExpQSAAttention: left padding out of the 32-bit range");
        padding.push_back(static_cast<std::int32_t>(pad));
    }
    const Array keys = tensor::reshape(tensor::arange(keyLength), {1, 1, 1, keyLength});
    // A row with a left padding of 2 sees keys from 2 on. At offset 0 its queries 0 and 1 lie in
    // the padding and see no key at all.
    const Array unpadded = tensor::greaterEqual(keys, tensor::reshape(Array(padding, {batch}), {batch, 1, 1, 1}));
    return tensor::logicalAnd(causalMask(batch, queryLength, keyLength, offset), unpadded);
}

// Once the fused layer is set, operator() takes neither the single-token route nor the separate
// layers, and the indexer projects the input itself. A second call changes nothing.
void Qwen4ExpQSAAttention::fuseInputProjections() {
    if (fusedQKV_) {
        return;
    }
    // The order must match the cuts made in operator(): queries with gate, then keys, then values.
    auto fused = qwen4ExpFuseLinear({qProj_, kProj_, vProj_});
    // Evaluating here does the joining now instead of during the first forward call.
    fused->weight().eval();
    if (const auto quantized = std::dynamic_pointer_cast<nn::QuantizedLinear>(fused)) {
        quantized->scales().eval();
        // Only some packings carry biases, so they may be absent.
        if (quantized->biases()) {
            quantized->biases()->eval();
        }
    }
    fusedQKV_ = std::move(fused);
}

void Qwen4ExpQSAAttention::setParityCapture(bool on) {
    captureParity_ = on;
    // Drops the arrays of the last capture, which would otherwise stay alive until the next call.
    if (!on) {
        lastParityCapture_.clear();
    }
}

}  // namespace ploven
