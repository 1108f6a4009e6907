/*
 * Keeps two histories of one request in step: the main cache's keys and values, and the indexer's
 * raw keys and positions. update() feeds the first and updateIndexer() the second, so a caller
 * that uses the indexer must pass the same chunks to both. offset_ mirrors the main cache and is
 * refreshed after each call that changes it; indexer appends leave it alone. Trimming, restoring
 * and copying act on both histories.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"

#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <algorithm>

namespace ploven {

using tensor::Array;

Qwen4ExpQSAKVCache::Qwen4ExpQSAKVCache(std::int64_t blockSize, std::int64_t budget, std::int64_t compressRatio)
    : blockSize_(blockSize), budget_(budget), compressRatio_(compressRatio) {
    qwen4ExpPrecondition(blockSize > 0 && budget > 0 && compressRatio > 0,
                         "Qwen4ExpQSAKVCache: block size, budget and compress ratio must be positive");
}

std::pair<Array, Array> Qwen4ExpQSAKVCache::update(const Array& keys, const Array& values) {
    auto result = mainCache_.update(keys, values);
    offset_ = mainCache_.offset();
    return result;
}

void Qwen4ExpQSAKVCache::updateIndexer(const Array& keys, const Array& positions) {
    qwen4ExpPrecondition(keys.ndim() == 3 || (keys.ndim() == 4 && keys.dim(1) == 1),
                         "Qwen4ExpQSAKVCache: indexer keys must be [B, n, d] or [B, 1, n, d]");
    const Array newKeys = keys.ndim() == 4 ? tensor::squeeze(keys, {1}) : keys;
    qwen4ExpPrecondition((positions.ndim() == 2 || positions.ndim() == 3) && newKeys.dim(1) == positions.dim(-1),
                         "Qwen4ExpQSAKVCache: indexer positions must be [B, n] or [3, B, n] for the keys' n tokens");
    // The first chunk fixes the batch size, key width and position rank that later chunks must
    // match.
    if (!indexerKeys_) {
        indexerKeys_ = newKeys;
        indexerPositions_ = positions;
        return;
    }
    qwen4ExpPrecondition(indexerKeys_->dim(0) == newKeys.dim(0) && indexerKeys_->dim(2) == newKeys.dim(2) &&
                             indexerPositions_->ndim() == positions.ndim(),
                         "Qwen4ExpQSAKVCache: indexer keys or positions do not match those held");
    // Keys grow on axis 1, but positions on their last axis, since that is the token axis in both
    // [B, n] and [3, B, n].
    indexerKeys_ = tensor::concatenate({*indexerKeys_, newKeys}, 1);
    indexerPositions_ = tensor::concatenate({*indexerPositions_, positions}, -1);
}

std::vector<Array> Qwen4ExpQSAKVCache::state() const {
    std::vector<Array> arrays = mainCache_.state();
    // Keys and positions are set and cleared together, so testing the keys covers both.
    if (indexerKeys_) {
        arrays.push_back(*indexerKeys_);
        arrays.push_back(*indexerPositions_);
    }
    return arrays;
}

void Qwen4ExpQSAKVCache::setState(std::vector<Array> state) {
    qwen4ExpPrecondition(state.size() == 2 || state.size() == 4,
                         "Qwen4ExpQSAKVCache state doit contenir 2 ou 4 tableaux");
    if (state.size() == 4) {
        indexerKeys_ = state[2];
        indexerPositions_ = state[3];
    } else {
        indexerKeys_.reset();
        indexerPositions_.reset();
    }
    // The indexer arrays were taken out above, so the main cache receives just its own two.
    state.resize(2);
    mainCache_.setState(std::move(state));
    offset_ = mainCache_.offset();
}

std::vector<Array> Qwen4ExpQSAKVCache::innerState() const {
    std::vector<Array> arrays = mainCache_.innerState();
    if (indexerKeys_) {
        arrays.push_back(*indexerKeys_);
        arrays.push_back(*indexerPositions_);
    }
    return arrays;
}

int Qwen4ExpQSAKVCache::trim(int n) {
    const int trimmed = mainCache_.trim(n);
    offset_ = mainCache_.offset();
    if (indexerKeys_) {
        // The main cache decides how many tokens go, and the indexer drops the same number, capped
        // at what it holds: 10 held and 3 trimmed leave the first 7. Dropping them all leaves
        // zero-length arrays, so hasIndexerState() stays true.
        const std::int64_t held = indexerTokenCount();
        if (const std::int64_t k = std::min<std::int64_t>(trimmed, held); k > 0) {
            indexerKeys_ = tensor::sliceAxis(*indexerKeys_, -2, 0, held - k);
            indexerPositions_ = tensor::sliceAxis(*indexerPositions_, -1, 0, held - k);
        }
    }
    return trimmed;
}

std::unique_ptr<lm::KVCache> Qwen4ExpQSAKVCache::copy() const {
    auto result = std::make_unique<Qwen4ExpQSAKVCache>(blockSize_, budget_, compressRatio_);
    // setState() accepts only 2 or 4 arrays, so the copy of a cache without arrays stays as
    // constructed.
    if (auto arrays = state(); !arrays.empty()) {
        result->setState(std::move(arrays));
    }
    return result;
}

}  // namespace ploven
