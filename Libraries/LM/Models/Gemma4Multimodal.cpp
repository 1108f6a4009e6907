#include "Libraries/LM/Models/Gemma4Multimodal.hpp"

#include "Libraries/LM/Loading/ModelLoadingError.hpp"
#include "Libraries/LM/Models/DecoderConfiguration.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <stdexcept>

namespace lm {
namespace gemma4_multimodal {

using Json = nlohmann::json;

// The sub-configuration `key` when it is an object; nothing when absent or null.
const Json* subConfiguration(const Json& configuration, const char* key, const std::string& fileName) {
    const auto found = configuration.find(key);
    if (found == configuration.end() || found->is_null()) {
        return nullptr;
    }
    if (!found->is_object()) {
        failKey(fileName, key, "must be an object");
    }
    return &*found;
}

std::string modelTypeOf(const Json& sub) {
    const auto found = sub.find("model_type");
    return found != sub.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Tower names of the original release, under "model." like the language model's.
constexpr const char* towerPrefixes[] = {"vision_tower.", "vision_embedder.", "embed_vision.", "embed_audio."};

bool isTowerName(const std::string& name) {
    return std::any_of(std::begin(towerPrefixes), std::end(towerPrefixes),
                       [&](const char* prefix) { return name.starts_with(prefix); });
}

// The published checkpoints wrap each projection of the picture encoder's layers in a module of its own:
// "vision_tower.encoder.layers.N.self_attn.q_proj.linear.weight" is the plain layer's "….q_proj.weight".
std::string towerName(std::string name) {
    static constexpr std::string_view encoderLayers = "vision_tower.encoder.layers.";
    static constexpr std::string_view wrapper = "_proj.linear";
    if (!name.starts_with(encoderLayers)) {
        return name;
    }
    const auto at = name.find(wrapper, encoderLayers.size());
    const auto end = at == std::string::npos ? at : at + wrapper.size();
    if (at != std::string::npos && (end == name.size() || name[end] == '.')) {
        name.erase(at + std::string_view("_proj").size(), std::string_view(".linear").size());
    }
    return name;
}

} // namespace gemma4_multimodal

Gemma4MultimodalConfiguration Gemma4MultimodalConfiguration::fromJSON(const nlohmann::json& configuration,
                                                                      const std::string& fileName) {
    using namespace gemma4_multimodal;
    Gemma4MultimodalConfiguration c;
    c.text = Gemma4TextConfiguration::fromJSON(configuration, fileName);
    c.imageTokenID = requiredPositiveKey(configuration, "image_token_id", fileName);
    c.videoTokenID = positiveKey(configuration, "video_token_id", fileName);
    const std::string visionFile = fileName + " (vision_config)";
    const Json* vision = subConfiguration(configuration, "vision_config", fileName);
    if (!vision) {
        failKey(fileName, "vision_config", "is missing");
    }
    const std::string visionType = modelTypeOf(*vision);
    if (visionType == "gemma4_vision") {
        c.visionTower = Gemma4VisionConfiguration::fromJSON(*vision, visionFile);
    } else if (visionType == "gemma4_unified_vision") {
        c.visionEmbedder = Gemma4VisionEmbedderConfiguration::fromJSON(*vision, c.text.hiddenSize, visionFile);
    } else {
        failKey(visionFile, "model_type", "must be \"gemma4_vision\" or \"gemma4_unified_vision\"");
    }
    if (const Json* audio = subConfiguration(configuration, "audio_config", fileName)) {
        const std::string audioFile = fileName + " (audio_config)";
        if (modelTypeOf(*audio) != "gemma4_unified_audio") {
            // The conformer audio encoder of the small checkpoints is not built.
            failKey(audioFile, "model_type", "must be \"gemma4_unified_audio\"");
        }
        c.audio = Gemma4AudioConfiguration::fromJSON(*audio, audioFile);
        c.audioTokenID = requiredPositiveKey(configuration, "audio_token_id", fileName);
    }
    return c;
}

Gemma4MultimodalModel::Gemma4MultimodalModel(const Gemma4MultimodalConfiguration& configuration)
    : configuration_(configuration), languageModel_(std::make_shared<Gemma4TextModel>(configuration.text)) {
    registerModule("language_model", languageModel_);
    const int textWidth = configuration.text.hiddenSize;
    if (configuration.visionTower) {
        visionTower_ = std::make_shared<Gemma4VisionTower>(*configuration.visionTower);
        embedVision_ = std::make_shared<Gemma4MultimodalEmbedder>(configuration.visionTower->hiddenSize, textWidth,
                                                                  configuration.visionTower->rmsNormEps);
    } else {
        visionEmbedder_ = std::make_shared<Gemma4VisionEmbedder>(*configuration.visionEmbedder);
        embedVision_ = std::make_shared<Gemma4MultimodalEmbedder>(configuration.visionEmbedder->hiddenSize, textWidth,
                                                                  configuration.visionEmbedder->rmsNormEps);
    }
    registerModule("vision_tower", visionTower_);
    registerModule("vision_embedder", visionEmbedder_);
    registerModule("embed_vision", embedVision_);
    if (configuration.audio) {
        embedAudio_ = std::make_shared<Gemma4AudioTower>(*configuration.audio, textWidth);
    }
    registerModule("embed_audio", embedAudio_);
}

LMOutput Gemma4MultimodalModel::operator()(const LMInput::Text& input, const KVCacheList& cache) {
    return (*languageModel_)(input, cache);
}

Array Gemma4MultimodalModel::inputEmbeddings(const LMInput& input) const {
    const Array tokens = input.text.batched().tokens;
    if (tokens.dim(0) != 1) {
        throw std::invalid_argument("Gemma 4: media go with one sequence, not a batch of " +
                                    std::to_string(tokens.dim(0)) + ".");
    }
    const auto pictures = [&](const Array& pixels, const std::vector<LMInput::THW>& grids) {
        return (*embedVision_)(visionTower_ ? (*visionTower_)(pixels, grids) : (*visionEmbedder_)(pixels, grids));
    };
    Array embeddings = languageModel_->embedTokens(tokens);
    if (input.image) {
        embeddings = mergeGemma4SoftTokens(embeddings, tokens, pictures(input.image->pixels, input.image->frames),
                                           configuration_.imageTokenID, "image");
    }
    if (input.video) {
        if (!configuration_.videoTokenID) {
            throw std::invalid_argument("Gemma 4: this checkpoint has no \"video_token_id\" to place video frames.");
        }
        embeddings = mergeGemma4SoftTokens(embeddings, tokens, pictures(input.video->pixels, input.video->frames),
                                           *configuration_.videoTokenID, "video");
    }
    if (input.audio) {
        if (!embedAudio_) {
            throw std::invalid_argument("Gemma 4: this checkpoint takes no audio.");
        }
        embeddings =
            mergeGemma4SoftTokens(embeddings, tokens, (*embedAudio_)(*input.audio), *configuration_.audioTokenID, "audio");
    }
    return embeddings;
}

PrepareResult Gemma4MultimodalModel::prepare(const LMInput& input, const KVCacheList& cache, int windowSize) {
    if (!input.image && !input.video && !input.audio) {
        return languageModel_->prepare(input, cache, windowSize);
    }
    if (windowSize < 1) {
        throw std::invalid_argument("prepare: the prefill step must be at least one token, not " +
                                    std::to_string(windowSize) + ".");
    }
    const LMInput::Text text = input.text.batched();
    const Array embeddings = inputEmbeddings(input);
    const std::vector<int> blocks = visionBlocks(text.tokens);
    const std::int64_t length = text.length();
    LMOutput output;
    for (std::int64_t start = 0, stop = 0; start < length; start = stop) {
        stop = std::min(length, start + windowSize);
        if (!blocks.empty() && stop < length && blocks[std::size_t(stop)] > 0 &&
            blocks[std::size_t(stop)] == blocks[std::size_t(stop - 1)]) {
            const int cut = blocks[std::size_t(stop)];
            const auto first = std::find(blocks.begin(), blocks.end(), cut) - blocks.begin();
            if (first > start) {
                stop = first;
            } else {
                while (stop < length && blocks[std::size_t(stop)] == cut) {
                    ++stop;
                }
            }
        }
        const std::vector<int> stepBlocks =
            blocks.empty() ? blocks : std::vector<int>(blocks.begin() + start, blocks.begin() + stop);
        // Only the last step's logits are returned; the earlier steps' would be thrown away.
        output = languageModel_->forward(text.slice(start, stop), cache, tensor::sliceAxis(embeddings, 1, start, stop),
                                         std::nullopt, stepBlocks, stop < length);
    }
    return output;
}

std::vector<int> Gemma4MultimodalModel::visionBlocks(const Array& tokens) const {
    if (!configuration_.text.bidirectionalVision) {
        return {};
    }
    const std::vector<std::int32_t> ids =
        tensor::astype(tensor::reshape(tokens, {-1}), tensor::Dtype::int32).toVector<std::int32_t>();
    const auto isVision = [&](std::int32_t id) {
        return id == configuration_.imageTokenID || (configuration_.videoTokenID && id == *configuration_.videoTokenID);
    };
    std::vector<int> blocks(ids.size(), 0);
    int block = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (isVision(ids[i])) {
            block += i == 0 || ids[i - 1] != ids[i] ? 1 : 0;
            blocks[i] = block;
        }
    }
    return blocks;
}

KVCacheList Gemma4MultimodalModel::newCache(const GenerateParameters& parameters) const {
    return languageModel_->newCache(parameters);
}

namespace {

// A tower's name under this model's names, or nullopt for a name of the language model.
std::optional<std::string> towerModelName(const std::string& stored) {
    const std::string name = stored.starts_with("model.") && gemma4_multimodal::isTowerName(stored.substr(6))
                                 ? stored.substr(6)
                                 : stored;
    if (!gemma4_multimodal::isTowerName(name)) {
        return std::nullopt;
    }
    return gemma4_multimodal::towerName(name);
}

} // namespace

std::optional<std::string> Gemma4MultimodalModel::sanitizedName(const std::string& stored) const {
    if (auto tower = towerModelName(stored)) {
        return tower;
    }
    auto text = languageModel_->sanitizedName(stored);
    return text ? std::optional("language_model." + *text) : std::nullopt;
}

Weights Gemma4MultimodalModel::sanitize(Weights weights) const {
    Weights towers, text;
    for (auto& [stored, array] : weights) {
        if (auto tower = towerModelName(stored)) {
            towers.emplace(std::move(*tower), std::move(array));
        } else {
            text.emplace(stored, std::move(array));
        }
    }
    for (auto& [name, array] : languageModel_->sanitize(std::move(text))) {
        towers.emplace("language_model." + name, std::move(array));
    }
    return towers;
}

Array mergeGemma4SoftTokens(const Array& embeddings, const Array& tokens, const Array& softTokens, int placeholderID,
                            const std::string& kind) {
    const std::vector<std::int32_t> ids =
        tensor::astype(tensor::reshape(tokens, {-1}), tensor::Dtype::int32).toVector<std::int32_t>();
    const auto length = static_cast<std::int64_t>(ids.size());
    std::vector<std::int32_t> rows(ids.size(), 0);
    std::vector<std::uint8_t> placed(ids.size(), 0);
    std::int64_t placeholders = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == placeholderID) {
            rows[i] = static_cast<std::int32_t>(placeholders++);
            placed[i] = 1;
        }
    }
    if (softTokens.ndim() != 2 || softTokens.dim(0) != placeholders) {
        throw std::invalid_argument("Gemma 4: " + std::to_string(softTokens.ndim() == 2 ? softTokens.dim(0) : 0) + " " +
                                    kind + " soft tokens do not fit the " + std::to_string(placeholders) + " " + kind +
                                    " placeholder tokens of the prompt.");
    }
    if (embeddings.ndim() != 3 || embeddings.dim(0) != 1 || embeddings.dim(1) != length ||
        embeddings.dim(2) != softTokens.dim(1)) {
        throw std::invalid_argument("Gemma 4: " + kind + " soft tokens of shape " + tensor::shapeText(softTokens.shape()) +
                                    " do not fit input embeddings of shape " + tensor::shapeText(embeddings.shape()) + ".");
    }
    if (placeholders == 0) {
        return embeddings;
    }
    const Array gathered = tensor::take(tensor::astype(softTokens, embeddings.dtype()), Array(rows, {length}), 0);
    const Array mask = tensor::astype(Array(placed, {1, length, 1}), tensor::Dtype::bool_);
    return tensor::where(mask, tensor::reshape(gathered, {1, length, embeddings.dim(2)}), embeddings);
}

std::shared_ptr<LoadableModel> makeGemma4MultimodalModel(const nlohmann::json& configuration,
                                                         const std::string& fileName) {
    return std::make_shared<Gemma4MultimodalModel>(Gemma4MultimodalConfiguration::fromJSON(configuration, fileName));
}

} // namespace lm
