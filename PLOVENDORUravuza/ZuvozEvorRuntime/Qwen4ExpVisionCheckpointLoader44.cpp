/*
 * Loads a vision tower in stages, each of which must pass before the next starts. The
 * configuration is parsed and compared with the admitted sizes, then the weight index is filtered
 * to the tower's tensors and grouped by shard, so each shard is opened once. Tensors are renamed
 * and, for the patch kernel, re-laid as they are read into one map. That map is installed into a
 * newly built encoder in a single verified update, and the evaluated parameters are measured for
 * the returned record.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionCheckpointLoader44.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpWeightMap.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <map>
#include <system_error>
#include <vector>

namespace ploven {

namespace {

[[noreturn]] void refuse() { throw ZuvozEvorVisionError44(ZuvozEvorVisionError44::Code::invalidConfiguration); }

std::string readFile(const Qwen4ExpModelFiles& files, std::string_view name) {
    std::optional<std::string> text = files.read(name);
    if (!text) throw std::system_error(errno, std::generic_category(), files.location(name).string());
    return std::move(*text);
}

// Strict about type: a missing key, a string "3" or a float 3.0 all fail, not only a different
// number.
bool holdsInteger(const nlohmann::json& object, const char* key, std::int64_t expected) {
    return object.contains(key) && object[key].is_number_integer() && object[key].get<std::int64_t>() == expected;
}

// A non-empty list of integers; anything else counts as none.
bool hasDeepstackIndexes(const nlohmann::json& vision) {
    if (!vision.contains("deepstack_visual_indexes")) return false;
    const nlohmann::json& list = vision["deepstack_visual_indexes"];
    if (!list.is_array() || list.empty()) return false;
    for (const auto& entry : list) {
        if (!entry.is_number_integer()) return false;
    }
    return true;
}

// Some fields are tested in the raw JSON and others in the parsed configuration; both sets must
// match before any tensor is read.
void checkTower(const Qwen4ExpModelFiles& files, const Qwen4ExpVisionConfiguration& vision,
                const Qwen4ExpVisionTowerRules44& rules) {
    const nlohmann::json root = nlohmann::json::parse(readFile(files, Qwen4ExpConfiguration::fileName));
    if (!root.is_object() || !root.contains("vision_config") || !root["vision_config"].is_object()) refuse();
    const nlohmann::json& raw = root["vision_config"];
    // The encoder has a single merger after its last block and no outputs from earlier ones, so a
    // configuration that names such layers is refused. An empty list passes.
    if (!holdsInteger(raw, "num_position_embeddings", Qwen4ExpVisionEncoder44::numPositions) ||
        !holdsInteger(raw, "in_channels", 3) || hasDeepstackIndexes(raw)) {
        refuse();
    }
    if (vision.hiddenSize != rules.hiddenSize || vision.depth != rules.depth || vision.spatialMergeSize != 2 ||
        vision.temporalPatchSize != 2 || vision.outHiddenSize != rules.outHiddenSize) {
        refuse();
    }
}

// Shard file → tensor names, both in ascending order.
std::map<std::string, std::vector<std::string>> visionTensors(const Qwen4ExpModelFiles& files, bool standardQwen4,
                                                               const std::string& prefix,
                                                               const Qwen4ExpApprovedDigests& digests) {
    const std::string indexText = readFile(files, Qwen4ExpWeightMap::fileName);
    // The digest is checked on the same string that is parsed next, so the index in use is exactly
    // the text that was verified.
    if (standardQwen4) Qwen4ExpConfiguration::verifyStandardMetadata(indexText, digests.index);
    const nlohmann::json root = nlohmann::json::parse(indexText);
    const auto invalid = [&] {
        return Qwen4ExpCheckpointSliceLoaderError::invalidIndex(files.location(Qwen4ExpWeightMap::fileName));
    };
    if (!root.is_object() || !root.contains("weight_map") || !root["weight_map"].is_object()) throw invalid();
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& [name, shard] : root["weight_map"].items()) {
        if (!shard.is_string()) throw invalid();
        // The match is anchored at position 0, so "model.vision_tower.x" does not count under the
        // prefix "vision_tower.". Tensors of other parts of the model are skipped here.
        if (name.rfind(prefix, 0) == 0) groups[shard.get<std::string>()].push_back(name);
    }
    if (groups.empty()) refuse();
    for (auto& [shard, names] : groups) std::sort(names.begin(), names.end());
    return groups;
}

// The checkpoint's patch kernel in the encoder's channels-last layout [d, T, p, p, 3].
tensor::Array patchKernel(const tensor::Array& stored, bool standardQwen4, const Qwen4ExpVisionConfiguration& vision) {
    const std::int64_t d = vision.hiddenSize;
    const std::int64_t t = vision.temporalPatchSize;
    const std::int64_t p = vision.patchSize;
    if (standardQwen4) {
        // The standard kernel stores each output channel as one flat row, colour first. With t = 2
        // and p = 16 a row holds 3 × 2 × 16 × 16 = 1536 values; it is unfolded to [d, 3, t, p, p]
        // before the colour axis moves last.
        if (stored.shape() != tensor::Shape{d, 3 * t * p * p}) refuse();
        return tensor::transpose(tensor::reshape(stored, {d, 3, t, p, p}), {0, 2, 3, 4, 1});
    }
    // A last side other than 3 is taken to mean colour-first, so [1152, 3, 2, 16, 16] becomes
    // [1152, 2, 16, 16, 3]. Any other shape passes unchanged and is left to the verified update.
    if (stored.ndim() == 5 && stored.dim(4) != 3) return tensor::transpose(stored, {0, 2, 3, 4, 1});
    return stored;
}

}  // namespace

// The two flavours differ only in output width.
Qwen4ExpVisionTowerRules44 Qwen4ExpVisionTowerRules44::pinned(bool standardQwen4) {
    return {.hiddenSize = 1152, .depth = 27, .outHiddenSize = standardQwen4 ? 2048 : 2560};
}

std::shared_ptr<Qwen4ExpLoadedVisionEncoder44> Qwen4ExpVisionCheckpointLoader44::load(
    const Qwen4ExpModelFiles& files, bool standardQwen4, const ZuvozEvorAllocationHook44& beforeAllocation,
    const std::stop_token& cancellation, const std::optional<Qwen4ExpVisionTowerRules44>& rules,
    const Qwen4ExpApprovedDigests& digests) {
    const Qwen4ExpVisionConfiguration vision =
        Qwen4ExpConfiguration::load(files, standardQwen4, digests).visionConfiguration;
    checkTower(files, vision, rules.value_or(Qwen4ExpVisionTowerRules44::pinned(standardQwen4)));
    const std::string prefix = standardQwen4 ? "model.vision_tower." : "vision_tower.";
    const auto groups = visionTensors(files, standardQwen4, prefix, digests);

    std::map<std::string, tensor::Array> collected;
    for (const auto& [shard, names] : groups) {
        // Shard names come from the index file, so each must be a plain name inside the folder.
        // Two dots anywhere in it are refused, even in the middle.
        if (!Qwen4ExpModelFiles::isSingleComponent(shard) || shard.find("..") != std::string::npos) refuse();
        // Opened beneath the folder, never through a link, and only a regular file.
        const Qwen4ExpUncachedTensorReader reader(files.open(shard), files.location(shard));
        for (const std::string& name : names) {
            zuvozEvorCheckCancellation(cancellation);
            // Announcing zero bytes gives the hook a chance to stop the load before each tensor;
            // the reader also receives the hook itself.
            zuvozEvorAnnounceAllocation(beforeAllocation, 0);
            tensor::Array array = reader.array(name, beforeAllocation ? beforeAllocation : [](std::uint64_t) {});
            std::string path = name.substr(prefix.size());
            // The checkpoint stores the position table as an embedding's weight, while the encoder
            // registers it as a bare parameter.
            if (path == "pos_embed.weight") path = "pos_embed";
            if (path == "patch_embed.proj.weight") array = patchKernel(array, standardQwen4, vision);
            // Two names that reduce to the same path leave one entry, the later one, so the
            // reported tensor count is of paths rather than of reads.
            collected.insert_or_assign(path, array);
        }
    }

    auto encoder = std::make_shared<Qwen4ExpVisionEncoder44>(vision);
    encoder->update(nn::ModuleParameters::unflattened(collected), nn::VerifyUpdate::all);
    std::vector<tensor::Array> parameters;
    // Sizes are summed over the encoder's own parameters after installation and evaluation, so the
    // byte count describes what the encoder holds.
    for (const auto& [path, parameter] : encoder->parameters().flattened()) parameters.push_back(parameter);
    tensor::eval(parameters);
    std::uint64_t bytes = 0;
    for (const tensor::Array& parameter : parameters) bytes += parameter.nbytes();
    return std::make_shared<Qwen4ExpLoadedVisionEncoder44>(std::move(encoder), bytes,
                                                           static_cast<std::int64_t>(collected.size()));
}

}  // namespace ploven
