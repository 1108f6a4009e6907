/*
 * Gathers the tensors that belong to no decoder layer and installs them in a freshly built model.
 * Raw index names first pick what to read; each tensor read is then renamed, cut down to its
 * part's name and kept in one map shared by the three parts. The model is built only after the
 * last shard, so an error while reading leaves no half-filled model. Each submodule then takes its
 * own slice of the map, and evaluation, if asked for, comes last.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalCheckpointLoader.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointShards.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpWeightMap.hpp"

#include <array>
#include <string_view>

namespace ploven {

namespace {

// load pairs these by index with its `submodules` array, so both must keep the same order. The
// closing dot makes a match end at a whole name component.
constexpr std::array<std::string_view, 3> parts{"embed_tokens.", "hyper_connection_mixer.", "lm_head."};

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::array<std::string, 3> selectedPrefixes(bool standardQwen4) {
    if (standardQwen4) return {"model.embed_tokens.", "model.hyper_connection_mixer.", "lm_head."};
    return {"language_model.model.embed_tokens.", "language_model.model.hyper_connection_mixer.",
            "language_model.lm_head."};
}

// With the prefix "lm_head.", an entry "lm_head.weight" joins the group as "weight", the name
// relative to its submodule. Where no entry matches, the group is empty.
nn::ModuleParameters withoutPrefix(const std::map<std::string, tensor::Array>& parameters, std::string_view prefix) {
    std::vector<std::pair<std::string, tensor::Array>> group;
    for (const auto& [name, value] : parameters) {
        if (startsWith(name, prefix)) group.emplace_back(name.substr(prefix.size()), value);
    }
    return nn::ModuleParameters::unflattened(group);
}

}  // namespace

std::shared_ptr<Qwen4ExpLoadedGlobalTextModel> Qwen4ExpGlobalCheckpointLoader::load(
    const Qwen4ExpModelFiles& files, bool standardQwen4, bool materialize,
    const Qwen4ExpAllocationHook& beforeAllocation, bool uncachedIO, const Qwen4ExpApprovedDigests& digests) {
    const Qwen4ExpConfiguration configuration = Qwen4ExpConfiguration::load(files, standardQwen4, digests);
    const std::array<std::string, 3> prefixes = selectedPrefixes(standardQwen4);
    // The filter sees names as the index spells them, hence prefixes that depend on the layout;
    // renaming happens only once a tensor is read.
    const auto namesByShard =
        Qwen4ExpWeightMap::read(files, standardQwen4, digests).namesByShard([&](const std::string& name) {
            return std::any_of(prefixes.begin(), prefixes.end(),
                               [&](const std::string& p) { return startsWith(name, p); });
        });

    std::map<std::string, tensor::Array> parameters;
    Qwen4ExpCheckpointShards(files, uncachedIO, beforeAllocation)
        .forEach(namesByShard, [&](const std::string&, const std::string& rawName,
                                   const std::function<tensor::Array()>& read) {
            const tensor::Array tensor = read();
            const std::optional<std::string> name = Qwen4ExpCheckpointShards::modelName(rawName, standardQwen4);
            if (!name) return;
            for (const std::string_view part : parts) {
                // Both layouts are matched under this one prefix after renaming, the head
                // included: "language_model.model.lm_head.weight" is stored as "lm_head.weight".
                const std::string modelPrefix = "language_model.model." + std::string(part);
                if (startsWith(*name, modelPrefix)) {
                    Qwen4ExpCheckpointShards::store(parameters, std::string(part) + name->substr(modelPrefix.size()),
                                                    tensor, standardQwen4);
                    return;
                }
            }
        });

    auto model = std::make_shared<Qwen4ExpGlobalTextModel>(
        configuration.textConfiguration, Qwen4ExpQuantizationSpec::modelWide(configuration.quantization));
    const std::array<nn::Module*, 3> submodules{model->embedTokens().get(), model->hyperConnectionMixer().get(),
                                                model->lmHead().get()};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Drops the closing dot, so "lm_head." gives the key "lm_head".
        const std::string key(parts[i].substr(0, parts[i].size() - 1));
        submodules[i]->update(withoutPrefix(parameters, parts[i]), nn::VerifyUpdate::all, key, key);
    }

    Qwen4ExpGlobalLoadReport report{static_cast<std::int64_t>(parameters.size()),
                                    static_cast<std::int64_t>(namesByShard.size()), 0};
    if (materialize) {
        std::vector<tensor::Array> arrays;
        // Walks the model's own parameters rather than the map, so the byte count covers what the
        // model holds.
        for (const auto& [name, array] : model->parameters().flattened()) arrays.push_back(array);
        tensor::eval(arrays);
        for (const tensor::Array& array : arrays) report.materializedBytes += static_cast<std::int64_t>(array.nbytes());
    }
    return std::make_shared<Qwen4ExpLoadedGlobalTextModel>(std::move(model), report);
}

}  // namespace ploven
