/*
 * Reads the tensor-to-shard map once and files each decoder-layer name under its layer number and
 * shard; selectedKeys then answers from that table without touching the files. Names without the
 * prefix or a decimal layer number followed by a dot are skipped, not refused.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointLayerIndex.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpWeightMap.hpp"

#include <charconv>
#include <optional>

namespace ploven {

namespace {

// A decimal integer with an optional sign, as the whole text.
std::optional<std::int64_t> decimal(std::string_view text) {
    // from_chars takes a minus sign but no plus, so one plus is removed here; a second one is
    // refused below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses "12a", where parsing stops early, and numbers beyond 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view Qwen4ExpCheckpointLayerIndex::layerPrefix(bool standardQwen4) {
    return standardQwen4 ? "model.layers." : "language_model.model.layers.";
}

Qwen4ExpCheckpointLayerIndex::Qwen4ExpCheckpointLayerIndex(const Qwen4ExpModelFiles& files, bool standardQwen4,
                                                           const Qwen4ExpApprovedDigests& digests)
    : standardQwen4(standardQwen4) {
    const Qwen4ExpWeightMap weightMap = Qwen4ExpWeightMap::read(files, standardQwen4, digests);
    const std::string_view prefix = layerPrefix(standardQwen4);
    // The weight map is in name order, so every list is built sorted.
    for (const auto& [name, shard] : weightMap.shardByTensor) {
        if (std::string_view(name).substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        // For "model.layers.12.mlp.weight" the rest is "12.mlp.weight" and the dot is at 2, so the
        // layer is 12.
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        const std::optional<std::int64_t> layer = decimal(rest.substr(0, dot));
        if (!layer) continue;
        keysByLayer[*layer][shard].push_back(name);
    }
}

std::map<std::string, std::vector<std::string>> Qwen4ExpCheckpointLayerIndex::selectedKeys(std::int64_t layer,
                                                                                          bool kind) const {
    // The stored names carry the prefix of the kind the index was built for, so a request for the
    // other kind gets nothing.
    if (kind != standardQwen4) return {};
    const auto found = keysByLayer.find(layer);
    return found == keysByLayer.end() ? std::map<std::string, std::vector<std::string>>{} : found->second;
}

}  // namespace ploven
