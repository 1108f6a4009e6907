#pragma once

// The gated delta rule run token by token while keeping the state after every token, for callers that check
// the recurrent state position by position. The forward pass otherwise uses lm::gatedDeltaUpdate, which
// returns the final state only; both compute the same recurrence (shapes as there).

#include "Libraries/Tensor/Array.hpp"

#include <optional>

namespace ploven {

struct Qwen4ExpGatedDeltaStates {
    tensor::Array y;      // [B, T, Hv, Dv] in q's dtype
    tensor::Array states; // [B, T, Hv, Dv, Dk] float32, the state after each token
};

// Stops the process on a gate or mask of unsupported rank ("Unsupported gating shape …", "Unsupported mask
// shape …").
Qwen4ExpGatedDeltaStates gatedDeltaUpdateWithStates(const tensor::Array& q, const tensor::Array& k,
                                                    const tensor::Array& v, const tensor::Array& a,
                                                    const tensor::Array& b, const tensor::Array& aLog,
                                                    const tensor::Array& dtBias,
                                                    const std::optional<tensor::Array>& state,
                                                    const std::optional<tensor::Array>& mask);

}  // namespace ploven
