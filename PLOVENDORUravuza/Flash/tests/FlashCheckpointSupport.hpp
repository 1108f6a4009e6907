#pragma once

// The runtime tests' small checkpoint (community format, or standard in the pinned layout), widened to the
// model's real vocabulary of 248,320 ids and given a byte-level tokenizer whose first tokens script a
// conversation. Its output head is
// zero, so every score ties: with temperature 0 and a presence penalty the executor takes the lowest
// id it has not used yet that the step allows, and a test knows the output from the token list.

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashVocabularySupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ploven::flashcheckpoint {

inline constexpr std::int64_t contextTokens = 1024;
inline constexpr const char* repository = "tests/tiny-zuvoz-evor";
inline const std::string revision(40, 'b');

// Byte strings by id, in the order a tie-broken greedy decode takes them.
inline const std::vector<std::string>& scriptedTokens() {
    static const std::vector<std::string> tokens{
        "Weighing", "</think>", "Sunny", ".", R"({"city":"Oslo"})",
        R"({"tool_calls":[{"arguments":{"city":"Oslo"},"name":"get"}]})", "1", "2"};
    return tokens;
}

// Letters and a little punctuation for prompts follow the scripted tokens. No digit, space or JSON
// punctuation among them, so that none competes with the scripted values in a constrained step.
inline constexpr std::string_view promptCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ:?!";

// The standard checkpoint's prompt is written by the executor, in words, spaces, lines and the tools' JSON:
// every other printable character but the digits follows, after the scripted tokens still.
inline std::string standardPromptCharacters() {
    std::string characters(promptCharacters);
    characters += '\n';
    for (char c = ' '; c <= '~'; ++c) {
        if ((c < '0' || c > '9') && characters.find(c) == std::string::npos) characters += c;
    }
    return characters;
}

inline Json byteLevelTokenizer(std::string_view characters = promptCharacters) {
    Json vocab = Json::object();
    std::size_t id = 0;
    for (const std::string& token : scriptedTokens()) vocab[flashvocabulary::byteLevelText(token)] = id++;
    for (const char c : characters) vocab.emplace(flashvocabulary::byteLevelText(std::string(1, c)), id++);
    Json added = Json::array();
    for (const auto& [content, special] : std::vector<std::pair<std::string, int>>{
             {"<|im_start|>", 248045}, {"<|im_end|>", 248046}, {"<|vision_start|>", 248053},
             {"<|vision_end|>", 248054}, {"<|image_pad|>", 248056}}) {
        added.push_back(Json{{"id", special}, {"content", content}, {"special", true}});
    }
    return Json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}},
                {"added_tokens", added},
                {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
                {"decoder", {{"type", "ByteLevel"}}}};
}

// Renders each message as "<|im_start|>role:content<|im_end|>", pictures as the vision placeholder.
inline const std::string chatTemplate =
    "{%- for m in messages -%}<|im_start|>{{ m.role }}:"
    "{%- if m.content is string -%}{{ m.content }}{%- else -%}{%- for item in m.content -%}"
    "{%- if item.type == 'image' -%}<|vision_start|><|image_pad|><|vision_end|>{%- else -%}{{ item.text }}{%- endif -%}"
    "{%- endfor -%}{%- endif -%}<|im_end|>{%- endfor -%}"
    "{%- if add_generation_prompt -%}<|im_start|>assistant:{%- endif -%}";

struct FlashCheckpoint {
    using Format = zuvozEvorRuntimeTest::TinyCheckpoint::Format;

    enum class Layout {
        // The community format in two shards, with both preprocessor configurations.
        compact,
        // The pinned checkpoint's standard format and thirteen files: seven weight shards and its six metadata files.
        pinned,
    };

    // `widths` edits the text configuration first (the benchmarks' real widths). Every file's bytes are
    // the same on every run, so that a test build can name their digests as the pinned identity.
    explicit FlashCheckpoint(const std::function<void(Json&)>& widths = {}, Layout layout = Layout::compact)
        : tiny(
              [layout](zuvozEvorRuntimeTest::TinyCheckpoint& c) {
                  scripted(c);
                  if (layout == Layout::pinned) spreadOverPinnedLayout(c);
              },
              [widths](Json& text) {
                  if (widths) widths(text);
                  flashWidths(text);
              },
              layout == Layout::pinned ? Format::standard : Format::community) {}

    static void flashWidths(Json& text) {
        text["vocab_size"] = PLOVENFlashExecutor::vocabularySize;
        text["max_position_embeddings"] = contextTokens;
    }

    // How the executor takes the pinned layout (of the tests' own widths) under the pinned model's identity:
    // as the standard checkpoint, with its sizes in place of the pinned model's and the configuration and
    // index digests this build pins.
    static PLOVENFlashExecutor::Checkpoint pinnedStandIn() {
        return {.repository = std::string(PLOVENQwen4Policy::repository),
                .revision = std::string(PLOVENQwen4Policy::revision),
                .configurationSHA256 = std::string(PLOVENQwen4Policy::configurationSHA256),
                .standardQwen4 = true,
                .residentLimit = std::int64_t{1} << 34,
                .contextLimit = contextTokens,
                .acceptance = zuvozEvorRuntimeTest::TinyCheckpoint::acceptance(
                    zuvozEvorRuntimeTest::TinyCheckpoint::configJSON(flashWidths, Format::standard),
                    Qwen4ExpApprovedDigests::pinned())};
    }

    static void scripted(zuvozEvorRuntimeTest::TinyCheckpoint& c) {
        auto& text = c.folder.shards[zuvozEvorRuntimeTest::TinyCheckpoint::textShard];
        for (const char* part : {"scales", "biases"}) {
            auto& tensor = text.at(c.headPrefix() + "lm_head." + part);
            tensor = tensor::zeros(tensor.shape(), tensor.dtype());
        }
        const bool standard = c.format == Format::standard;
        lm::testing::writeJSON(c.folder.path() / "tokenizer.json",
                               standard ? byteLevelTokenizer(standardPromptCharacters()) : byteLevelTokenizer());
        lm::testing::writeJSON(c.folder.path() / "tokenizer_config.json",
                               {{"eos_token", "<|im_end|>"}, {"chat_template", chatTemplate}});
    }

    // Deals the tensors out over seven shards in name order; drops the video configuration, which the
    // pinned checkpoint does not carry, and adds its generation configuration.
    static void spreadOverPinnedLayout(zuvozEvorRuntimeTest::TinyCheckpoint& c) {
        constexpr int shardCount = 7;
        std::map<std::string, tensor::Array> tensors;
        for (const auto& [shard, named] : c.folder.shards) tensors.insert(named.begin(), named.end());
        c.folder.shards.clear();
        std::size_t position = 0;
        for (const auto& [name, value] : tensors) {
            const int shard = static_cast<int>(position++ * shardCount / tensors.size()) + 1;
            char file[40];
            std::snprintf(file, sizeof file, "model-%05d-of-%05d.safetensors", shard, shardCount);
            c.folder.add(file, {{name, value}});
        }
        std::filesystem::remove(c.folder.path() / "video_preprocessor_config.json");
        lm::testing::writeJSON(c.folder.path() / "generation_config.json", {{"eos_token_id", 248046}});
    }

    zuvozEvorRuntimeTest::TinyCheckpoint tiny;

    const std::filesystem::path& path() const { return tiny.folder.path(); }

    PLOVENFlashExecutor::Checkpoint checkpoint() const {
        return {.repository = repository,
                .revision = revision,
                .configurationSHA256 = tiny.digests.configuration,
                .standardQwen4 = false,
                .residentLimit = std::int64_t{1} << 34,
                .contextLimit = contextTokens,
                .acceptance = tiny.acceptance()};
    }
    PLOVENFlashExecutor::Options options(const PLOVENFlashHostEnvironment& environment =
                                             PLOVENFlashHostEnvironment::system()) const {
        return {.checkpoints = {checkpoint()}, .environment = &environment, .residencyDevice = {}};
    }
};

// One folder for the tests that only read it.
inline const FlashCheckpoint& sharedCheckpoint() {
    static const FlashCheckpoint instance;
    return instance;
}

}  // namespace ploven::flashcheckpoint
