/*
 * Derives one attention kind per decoder layer from the configuration, in layer order, so a
 * position in the list is the layer number. The kind and index queries read that list, and two
 * functions translate kinds to and from their text names.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCachePlan.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

namespace ploven {
namespace {

// Indices come out ascending: for linear, sparse, linear the linear kind gives {0, 2}.
std::vector<std::int64_t> indicesOf(const std::vector<Qwen4ExpAttentionKind>& kinds, Qwen4ExpAttentionKind kind) {
    std::vector<std::int64_t> indices;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == kind) {
            indices.push_back(static_cast<std::int64_t>(i));
        }
    }
    return indices;
}

}  // namespace

std::string_view rawValue(Qwen4ExpAttentionKind kind) {
    // The sparse kind is written "full_attention". The parser below must keep the same pairing, or
    // a kind would not survive a round trip.
    return kind == Qwen4ExpAttentionKind::linearAttention ? "linear_attention" : "full_attention";
}

std::optional<Qwen4ExpAttentionKind> qwen4ExpAttentionKind(std::string_view rawValue) {
    if (rawValue == "linear_attention") {
        return Qwen4ExpAttentionKind::linearAttention;
    }
    if (rawValue == "full_attention") {
        return Qwen4ExpAttentionKind::sparseAttention;
    }
    return std::nullopt;
}

Qwen4ExpCachePlan::Qwen4ExpCachePlan(const Qwen4ExpTextConfiguration& configuration) {
    for (const auto type : configuration.layerTypes) {
        // Only fullAttention is tested, so any other layer type becomes the linear kind.
        attentionKinds.push_back(type == Qwen4ExpTextConfiguration::LayerType::fullAttention
                                     ? Qwen4ExpAttentionKind::sparseAttention
                                     : Qwen4ExpAttentionKind::linearAttention);
    }
}

Qwen4ExpAttentionKind Qwen4ExpCachePlan::kind(std::int64_t i) const {
    // Checked while still signed; a negative index cast to size_t would become a huge one.
    qwen4ExpPrecondition(i >= 0 && i < count(), "Qwen4ExpCachePlan: no such layer");
    return attentionKinds[static_cast<std::size_t>(i)];
}

std::vector<std::int64_t> Qwen4ExpCachePlan::linearLayerIndices() const {
    return indicesOf(attentionKinds, Qwen4ExpAttentionKind::linearAttention);
}

std::vector<std::int64_t> Qwen4ExpCachePlan::sparseLayerIndices() const {
    return indicesOf(attentionKinds, Qwen4ExpAttentionKind::sparseAttention);
}

}  // namespace ploven
