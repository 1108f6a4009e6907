/*
 * Turns a chunk of hidden states into the mask of keys each query may see. One projection carries
 * both the indexer queries and the raw keys; split() parts them, the raw keys join the cached
 * history, and that history is pooled into blocks afresh on each call that needs a mask. Only the
 * pooled keys are normalised and rotated, then Qwen4ExpQSAMask scores them against the rotated
 * queries. With a cache, the call must come before update() takes the same chunk's attention keys,
 * because the mask's rows are placed from the cache's offset.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAIndexer.hpp"

#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAMask.hpp"

namespace ploven {

using tensor::Array;
using tensor::Dtype;

Qwen4ExpQSAIndexer::Qwen4ExpQSAIndexer(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps,
                                       const std::optional<Qwen4ExpQuantizationSpec>& quantization)
    : nHeads_(configuration.indexerNHeads), kvHeads_(configuration.indexerKVHeads),
      headDim_(configuration.indexerHeadDim), rope_(std::make_shared<Qwen4ExpMRoPE>(64, 1e7f, std::vector<int>{11, 11, 10})) {
    // split() squeezes the key-head axis away, which works only while that axis has length 1.
    qwen4ExpPrecondition(kvHeads_ == 1, "Qwen4ExpQSAIndexer: one indexer key head is required");
    indexQKProj_ = qwen4ExpLinear(configuration.hiddenSize, (nHeads_ + kvHeads_) * headDim_, false, quantization);
    qLayerNorm_ = std::make_shared<Qwen4ExpRMSNorm>(headDim_, std::nullopt, rmsNormEps);
    kLayerNorm_ = std::make_shared<Qwen4ExpRMSNorm>(headDim_, std::nullopt, rmsNormEps);
    registerModule("index_qk_proj", indexQKProj_);
    registerModule("q_layernorm", qLayerNorm_);
    registerModule("k_layernorm", kLayerNorm_);
}

Qwen4ExpQSAIndexer::Split Qwen4ExpQSAIndexer::operator()(const Array& hiddenStates) const {
    qwen4ExpPrecondition(hiddenStates.ndim() == 3, "Qwen4ExpQSAIndexer: hidden states must be [B, L, hidden]");
    return split(tensor::reshape((*indexQKProj_)(hiddenStates),
                                 {hiddenStates.dim(0), hiddenStates.dim(1), nHeads_ + kvHeads_, headDim_}));
}

Qwen4ExpQSAIndexer::Split Qwen4ExpQSAIndexer::split(const Array& projected) const {
    qwen4ExpPrecondition(projected.ndim() == 4 && projected.dim(2) == nHeads_ + kvHeads_ && projected.dim(3) == headDim_,
                         "Qwen4ExpQSAIndexer: the projection must be [B, L, nHeads + 1, d]");
    const Array queries = (*qLayerNorm_)(tensor::sliceAxis(projected, 2, 0, nHeads_));
    // Raw keys leave without normalisation: k_layernorm is applied after pooling, so a block's key
    // is the normalised mean and not the mean of normalised keys.
    const Array rawKeys = tensor::squeeze(tensor::sliceAxis(projected, 2, nHeads_, nHeads_ + kvHeads_), {2});
    return {tensor::transpose(queries, {0, 2, 1, 3}), rawKeys};
}

Array Qwen4ExpQSAIndexer::poolCompleteKeys(const Array& keys, std::int64_t compressRatio) {
    qwen4ExpPrecondition(compressRatio > 0 && keys.ndim() == 3 && keys.dim(1) / compressRatio >= 1,
                         "Qwen4ExpQSAIndexer: pooling needs one complete block of keys [B, T, d]");
    // Tokens after the last whole block are left out: 14 keys at ratio 4 give 3 blocks, made from
    // the first 12 keys.
    const std::int64_t blocks = keys.dim(1) / compressRatio;
    // The mean is taken in float32 and cast back afterwards, so keys of a narrower type are not
    // summed at their own precision.
    const Array complete = tensor::astype(tensor::sliceAxis(keys, 1, 0, blocks * compressRatio), Dtype::float32);
    const Array pooled = tensor::mean(tensor::reshape(complete, {keys.dim(0), blocks, compressRatio, keys.dim(2)}), 2);
    return tensor::astype(pooled, keys.dtype());
}

Array Qwen4ExpQSAIndexer::pooledKeys(const Array& keys, std::int64_t compressRatio) const {
    return normalizePooledKeys(poolCompleteKeys(keys, compressRatio));
}

Array Qwen4ExpQSAIndexer::normalizePooledKeys(const Array& pooled) const {
    qwen4ExpPrecondition(pooled.ndim() == 3, "Qwen4ExpQSAIndexer: pooled keys must be [B, n, d]");
    // The new axis 1 stands where the queries have their head axis, so one set of block keys
    // broadcasts over all query heads.
    return tensor::expandDims((*kLayerNorm_)(pooled), 1);
}

std::optional<Array> Qwen4ExpQSAIndexer::makeMask(const Array& hiddenStates, const Array& positionIDs,
                                                  Qwen4ExpQSAKVCache* cache, std::int64_t compressRatio,
                                                  std::int64_t budget) const {
    return makeMaskFromProjection((*indexQKProj_)(hiddenStates), positionIDs, cache, compressRatio, budget);
}

std::optional<Array> Qwen4ExpQSAIndexer::makeMaskFromProjection(const Array& projection, const Array& positionIDs,
                                                                Qwen4ExpQSAKVCache* cache, std::int64_t compressRatio,
                                                                std::int64_t budget) const {
    return makeMaskFromProjected(
        tensor::reshape(projection, {projection.dim(0), projection.dim(1), nHeads_ + kvHeads_, headDim_}), positionIDs,
        cache, compressRatio, budget);
}

std::optional<Array> Qwen4ExpQSAIndexer::makeMaskFromProjected(const Array& projected, const Array& positionIDs,
                                                               Qwen4ExpQSAKVCache* cache, std::int64_t compressRatio,
                                                               std::int64_t budget) const {
    const auto [queries, rawKeys] = split(projected);
    const Array q = rope_->apply(queries, positionIDs);
    std::int64_t offset = 0;
    Array keys = rawKeys, positions = positionIDs;
    if (cache) {
        // Appending indexer keys does not move the offset, so this is the cache position of the
        // chunk's first query as long as update() has not yet taken the chunk.
        offset = cache->offset();
        cache->updateIndexer(rawKeys, positionIDs);
        keys = *cache->indexerKeysView();
        positions = *cache->indexerPositionsView();
    }
    const std::int64_t tokens = keys.dim(1), blocks = tokens / compressRatio;
    // At ratio 4 and budget 8, 11 tokens make 2 blocks and need no mask, while 12 make 3 and go
    // on. The append above has already run, so a short history is still recorded for later chunks.
    if (budget / compressRatio >= blocks) {
        return std::nullopt;
    }
    const Array pooled = pooledKeys(keys, compressRatio);
    // Each block sits at the position of its first token.
    const Array blockPositions =
        tensor::sliceAxis(positions, -1, 0, (blocks - 1) * compressRatio + 1, compressRatio);
    // Rotation needs one position per pooled key, which the slice's stop secures: 14 tokens at
    // ratio 4 give the positions of tokens 0, 4 and 8, and not of token 12, which opens the
    // unfinished block.
    const Array rotated = rope_->apply(pooled, blockPositions);
    return Qwen4ExpQSAMask::tokenMask(q, rotated, tokens, budget, compressRatio, offset);
}

}  // namespace ploven
