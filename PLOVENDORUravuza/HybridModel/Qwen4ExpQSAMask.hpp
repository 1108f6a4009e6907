#pragma once

// The two pure functions behind the indexer's mask.

#include "Libraries/Tensor/Array.hpp"

#include <cstdint>

namespace ploven {

struct Qwen4ExpQSAMask {
    // query [B, H, L, d], pooled keys [B, 1, n, d] → float32 [B, L, n]: the sum over heads of the positive
    // parts of q·k, divided by sqrt(d).
    static tensor::Array blockScores(const tensor::Array& query, const tensor::Array& pooledKeys);

    // Boolean [B, 1, L, T] (or [1, 1, L, T] when plain causal) for L queries at cache positions offset …
    // offset + L − 1 over T keys: a query with more than budget / r complete blocks before it sees its
    // best-scoring budget / r blocks and its own unfinished block; the others see their causal history.
    static tensor::Array tokenMask(const tensor::Array& query, const tensor::Array& pooledKeys,
                                   std::int64_t keyLength, std::int64_t budget, std::int64_t compressRatio,
                                   std::int64_t offset);
};

}  // namespace ploven
