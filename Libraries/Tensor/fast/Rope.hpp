#pragma once

// Rotary position embedding of x [B, ..., T, D] (at least three axes): the first `dims` channels of the last
// axis are rotated by position-dependent angles and the rest pass unchanged. Token t of batch entry b sits at
// position offset(b) + t; channel pair i turns by position · scale · θᵢ with θᵢ = base^(−2i/dims), or
// θᵢ = 1 / freqs[i] when frequencies are given (exactly one of base and freqs). `traditional` pairs channels
// 2i and 2i + 1; otherwise channel i pairs with i + dims/2. The result has x's shape and dtype; angles are
// computed in double precision and the rotation in float32.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <optional>
#include <vector>

namespace tensor::fast {

Array rope(const Array& x, int dims, bool traditional, std::optional<float> base, float scale, std::int64_t offset,
           const std::optional<Array>& freqs = std::nullopt, StreamOrDevice stream = {});

// `offset` is an integer scalar array or one offset per batch entry, shape [B].
Array rope(const Array& x, int dims, bool traditional, std::optional<float> base, float scale, const Array& offset,
           const std::optional<Array>& freqs = std::nullopt, StreamOrDevice stream = {});

// θᵢ of each channel pair (dims / 2 of them) as rope computes them; throws as rope does for bad arguments.
std::vector<double> ropeInverseFrequencies(int dims, std::optional<float> base, const std::optional<Array>& freqs);

} // namespace tensor::fast
