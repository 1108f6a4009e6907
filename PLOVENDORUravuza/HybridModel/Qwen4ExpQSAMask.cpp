/*
 * Scores pooled key blocks against the indexer queries and turns the scores into a per-token
 * boolean mask. tokenMask() calls blockScores(), works out for each query how many blocks are
 * complete at its position, and lets only those compete for the budget / r places. The selection
 * runs as tensor operations; the mask is then filled row by row from the chosen block indices.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAMask.hpp"

#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ploven {

using tensor::Array;
using tensor::Dtype;

Array Qwen4ExpQSAMask::blockScores(const Array& query, const Array& pooledKeys) {
    qwen4ExpPrecondition(query.ndim() == 4 && pooledKeys.ndim() == 4 && query.dim(0) == pooledKeys.dim(0) &&
                             query.dim(3) == pooledKeys.dim(3),
                         "Qwen4ExpQSAMask: query [B, H, L, d] and pooled keys [B, 1, n, d] expected");
    // The single key head broadcasts over the H query heads, giving [B, H, L, n].
    const Array scores = tensor::matmul(tensor::astype(query, Dtype::float32),
                                        tensor::transpose(tensor::astype(pooledKeys, Dtype::float32), {0, 1, 3, 2}));
    // Clamping before the sum keeps a head that dislikes a block from cancelling one that likes
    // it: products 3 and −5 add up to 3, not −2.
    const Array positive = tensor::sum(tensor::maximum(scores, tensor::scalarLike(0.0, scores)), 1);
    return tensor::divide(positive, Array(std::sqrt(static_cast<float>(query.dim(3)))));
}

Array Qwen4ExpQSAMask::tokenMask(const Array& query, const Array& pooledKeys, std::int64_t keyLength,
                                 std::int64_t budget, std::int64_t compressRatio, std::int64_t offset) {
    const std::int64_t length = query.dim(2), r = compressRatio, topK = budget / compressRatio;
    const Array scores = blockScores(query, pooledKeys);
    const std::int64_t blocks = scores.dim(2), batch = scores.dim(0);
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    // budget ≥ r makes topK at least 1, and the int32 bound lets the block counts be narrowed to
    // int32 further down.
    qwen4ExpPrecondition(keyLength >= 1 && budget >= 1 && r >= 1 && budget >= r && blocks == keyLength / r &&
                             keyLength <= int32Max && offset >= 0 && offset + length <= int32Max,
                         "Qwen4ExpQSAMask: key length, budget, compress ratio or offset out of range");

    // Row i is the query at cache position offset + i; past[i] = one past it, complete[i] its complete blocks.
    std::vector<std::int64_t> past(static_cast<std::size_t>(length)), complete(past.size());
    for (std::int64_t i = 0; i < length; ++i) {
        // With r = 4, the query at position 12 has 13 tokens up to itself and 3 complete blocks.
        // The query at position 11 closes the third block, which then counts as complete and has
        // to compete like the others.
        past[static_cast<std::size_t>(i)] = offset + i + 1;
        const float blocksBefore = std::floor(static_cast<float>(offset + i + 1) / static_cast<float>(r));
        complete[static_cast<std::size_t>(i)] = std::min(static_cast<std::int64_t>(blocksBefore), blocks);
    }

    // The indexer returns no mask in this case, so the branch serves direct callers. The rows do
    // not depend on the batch, hence the leading axis of 1.
    if (blocks <= topK) {
        Array mask = Array::empty({1, 1, length, keyLength}, Dtype::bool_);
        bool* out = mask.mutableData<bool>();
        for (std::int64_t i = 0; i < length; ++i) {
            for (std::int64_t k = 0; k < keyLength; ++k) {
                out[i * keyLength + k] = k < past[static_cast<std::size_t>(i)];
            }
        }
        return mask;
    }

    // Blocks not yet complete at a query never compete: their score is −∞ in its row.
    std::vector<std::int32_t> completeRow(complete.begin(), complete.end());
    const Array visible = tensor::less(tensor::reshape(tensor::arange(blocks), {1, 1, blocks}),
                                       tensor::reshape(Array(completeRow, {length}), {1, length, 1}));
    const Array masked = tensor::where(visible, scores, Array(-std::numeric_limits<float>::infinity()));
    // Partitioning at blocks − topK puts the topK largest scores last, in no set order: with 5
    // blocks and topK 2, entries 3 and 4 are taken.
    const Array chosen = tensor::astype(
        tensor::sliceAxis(tensor::argpartition(masked, static_cast<int>(blocks - topK), -1), -1, blocks - topK, blocks),
        Dtype::int32);
    const auto chosenBlocks = chosen.toVector<std::int32_t>();

    Array mask = Array::empty({batch, 1, length, keyLength}, Dtype::bool_);
    bool* out = mask.mutableData<bool>();
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t i = 0; i < length; ++i) {
            bool* row = out + (b * length + i) * keyLength;
            const std::int64_t p = past[static_cast<std::size_t>(i)], c = complete[static_cast<std::size_t>(i)];
            // Such a row may hold picks scored −∞, because fewer than topK blocks may be complete;
            // it takes the causal history and ignores its picks. Past this test more than topK
            // blocks are complete, so a −∞ block cannot win.
            if (c <= topK) {
                for (std::int64_t k = 0; k < keyLength; ++k) {
                    row[k] = k < p;
                }
                continue;
            }
            // The query's own unfinished block, up to itself, then its chosen blocks.
            for (std::int64_t k = 0; k < keyLength; ++k) {
                // This pass writes every key, false included, and the picks then only set true, so
                // it has to come first.
                row[k] = k >= c * r && k < p;
            }
            const std::int32_t* picks = chosenBlocks.data() + (b * length + i) * topK;
            for (std::int64_t j = 0; j < topK; ++j) {
                const std::int64_t first = picks[j] * r;
                for (std::int64_t k = first; k < std::min({first + r, keyLength, p}); ++k) {
                    row[k] = true;
                }
            }
        }
    }
    return mask;
}

}  // namespace ploven
