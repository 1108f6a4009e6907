#pragma once

// Which decoder layers mix tokens with the gated delta network and which with sparse attention.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

enum class Qwen4ExpAttentionKind { linearAttention, sparseAttention };

// "linear_attention" and "full_attention".
std::string_view rawValue(Qwen4ExpAttentionKind kind);
std::optional<Qwen4ExpAttentionKind> qwen4ExpAttentionKind(std::string_view rawValue);

struct Qwen4ExpCachePlan {
    std::vector<Qwen4ExpAttentionKind> attentionKinds;

    explicit Qwen4ExpCachePlan(const Qwen4ExpTextConfiguration& configuration);

    std::int64_t count() const { return static_cast<std::int64_t>(attentionKinds.size()); }
    // i in 0 … count − 1 (precondition).
    Qwen4ExpAttentionKind kind(std::int64_t i) const;
    std::vector<std::int64_t> linearLayerIndices() const;
    std::vector<std::int64_t> sparseLayerIndices() const;

    friend bool operator==(const Qwen4ExpCachePlan&, const Qwen4ExpCachePlan&) = default;
};

}  // namespace ploven
