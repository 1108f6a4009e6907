#pragma once

// The gated delta rule of linear-attention layers. Per sequence and value head a state M [Dv, Dk] (float32)
// is, for each token, decayed by the gate g, corrected towards the token's value by the delta rule with step
// beta, and read with the query:
//
//   g = exp(−exp(aLog) · softplus(a + dtBias)),  beta = sigmoid(b)
//   M ← g · M;  M ← M + k ⊗ (v − M·k) · beta;  y = M·q
//
// Shapes: q, k [B, T, Hk, Dk]; v [B, T, Hv, Dv] with Hk dividing Hv (value head j reads key head j / (Hv / Hk));
// a, b [B, T, Hv] (a may also be [B, T, Hv, Dk], a gate per key channel); aLog, dtBias [Hv]; state
// [B, Hv, Dv, Dk] (zeros when absent); mask [B, T] (true where a token is), [B, T, Hv] or [B, T, Hv, Dv]: a masked step
// keeps the state as it was and still yields y from the updated state. Runs token by token, every head at once.

#include "Libraries/Tensor/Array.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace lm {

struct GatedDeltaResult {
    tensor::Array y;     // [B, T, Hv, Dv] in q's dtype
    tensor::Array state; // [B, Hv, Dv, Dk] float32, after the last token
};

// Throws tensor::InvalidArgument for mismatched shapes, "Unsupported gating shape …" and "Unsupported mask
// shape …" for a gate or mask of another rank.
GatedDeltaResult gatedDeltaUpdate(const tensor::Array& q, const tensor::Array& k, const tensor::Array& v,
                                  const tensor::Array& a, const tensor::Array& b, const tensor::Array& aLog,
                                  const tensor::Array& dtBias, const std::optional<tensor::Array>& state = std::nullopt,
                                  const std::optional<tensor::Array>& mask = std::nullopt);

// One token's delta rule for one value head's state of rows × width floats (Dv × Dk), on the vector kernels:
// out = g · in, corrected by k ⊗ (v − out·k) · beta, and y = out · q. `in` and `out` may be the same state.
// scratch: 3 · rows floats. With `decayed` (rows · width floats, which keeps the decayed state between the two
// passes), out is written once and past the caches: for a decode step's state, read again only at the next token.
void gatedDeltaHeadStep(const float* in, float* out, std::size_t rows, std::size_t width, float g, float beta,
                        const float* q, const float* k, const float* v, float* y, float* scratch,
                        float* decayed = nullptr);

} // namespace lm
