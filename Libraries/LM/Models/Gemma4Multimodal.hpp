#pragma once

// The Gemma 4 multimodal checkpoints: the language model (Gemma4Text.hpp) under "language_model" beside the
// picture encoder and, in the encoder-free checkpoints, the audio input:
//
//   "model_type" "gemma4" (26B-A4B, 31B):   vision_tower (Gemma4Vision.hpp) → embed_vision
//   "model_type" "gemma4_unified" (12B):    vision_embedder (Gemma4VisionEmbedder.hpp) → embed_vision,
//                                           embed_audio (Gemma4Audio.hpp)
//
// The soft tokens of a prompt's pictures, video frames and audio clips take the places of their placeholder tokens
// ("image_token_id", "video_token_id", "audio_token_id") in the language model's input embeddings, in order; the
// prompt is then run through the language model from those embeddings. Checkpoints may keep everything under
// "model." as the original release does.

#include "Libraries/LM/Loading/LoadableModel.hpp"
#include "Libraries/LM/Models/Gemma4Audio.hpp"
#include "Libraries/LM/Models/Gemma4Text.hpp"
#include "Libraries/LM/Models/Gemma4Vision.hpp"
#include "Libraries/LM/Models/Gemma4VisionEmbedder.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lm {

struct Gemma4MultimodalConfiguration {
    int imageTokenID = 0;              // "image_token_id"
    std::optional<int> videoTokenID;   // "video_token_id"
    std::optional<int> audioTokenID;   // "audio_token_id", with an "audio_config"
    // One of the two picture encoders, by "vision_config" → "model_type".
    std::optional<Gemma4VisionConfiguration> visionTower;         // "gemma4_vision"
    std::optional<Gemma4VisionEmbedderConfiguration> visionEmbedder; // "gemma4_unified_vision"
    std::optional<Gemma4AudioConfiguration> audio;                // "audio_config" "gemma4_unified_audio"
    Gemma4TextConfiguration text;

    // Throws ModelLoadingError naming `fileName` and the key.
    static Gemma4MultimodalConfiguration fromJSON(const nlohmann::json& configuration, const std::string& fileName);
};

class Gemma4MultimodalModel : public LoadableModel {
public:
    explicit Gemma4MultimodalModel(const Gemma4MultimodalConfiguration& configuration);

    // Text alone, as the language model runs it.
    LMOutput operator()(const LMInput::Text& input, const KVCacheList& cache) override;
    // A prompt with media runs from its merged input embeddings in steps of `windowSize` tokens and returns the
    // logits of its last step; a prompt without media prefills as the language model does. Where the language
    // model's configuration opens pictures both ways, each picture's and video frame's run of soft tokens is one
    // attention block and a step ends before a run it would cut (or, for a run longer than a step, after it). Throws
    // std::invalid_argument for media the prompt has no place for (see mergeGemma4SoftTokens) or that the
    // checkpoint does not take.
    PrepareResult prepare(const LMInput& input, const KVCacheList& cache, int windowSize) override;
    KVCacheList newCache(const GenerateParameters& parameters) const override;
    // The towers' tensors under their own names, the rest as the language model keeps it, under "language_model.".
    Weights sanitize(Weights weights) const override;
    std::optional<std::string> sanitizedName(const std::string& stored) const override;

private:
    // tokens [1, L] and the input's media → the language model's input embeddings [1, L, hiddenSize].
    Array inputEmbeddings(const LMInput& input) const;
    // One attention block per token of `tokens` [1, L]: each run of picture or video placeholders numbered from 1,
    // the other tokens 0; empty when the configuration keeps pictures causal.
    std::vector<int> visionBlocks(const Array& tokens) const;

    Gemma4MultimodalConfiguration configuration_;
    std::shared_ptr<Gemma4TextModel> languageModel_;
    std::shared_ptr<Gemma4VisionTower> visionTower_;
    std::shared_ptr<Gemma4VisionEmbedder> visionEmbedder_;
    std::shared_ptr<Gemma4MultimodalEmbedder> embedVision_;
    std::shared_ptr<Gemma4AudioTower> embedAudio_;
};

// `embeddings` [1, L, width] with `softTokens` [N, width] written, in order, into the rows whose token in `tokens`
// [1, L] is `placeholderID`. Throws std::invalid_argument naming `kind` ("image", "video", "audio") and both counts
// when N differs from the number of placeholders.
Array mergeGemma4SoftTokens(const Array& embeddings, const Array& tokens, const Array& softTokens, int placeholderID,
                            const std::string& kind);

// The registry's creator for "gemma4" and "gemma4_unified" multimodal checkpoints.
std::shared_ptr<LoadableModel> makeGemma4MultimodalModel(const nlohmann::json& configuration,
                                                         const std::string& fileName);

} // namespace lm
