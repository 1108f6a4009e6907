#pragma once

// The runtime tests' small community checkpoint, widened to the model's real vocabulary of 248,320
// ids and given a byte-level tokenizer whose first tokens script a conversation. Its output head is
// zero, so every score ties: with temperature 0 and a presence penalty the executor takes the lowest
// id it has not used yet that the step allows, and a test knows the output from the token list.

#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashVocabularySupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ploven::flashcheckpoint {

inline constexpr std::int64_t contextTokens = 320;
inline constexpr const char* repository = "tests/tiny-zuvoz-evor";
inline const std::string revision(40, 'b');

// Byte strings by id, in the order a tie-broken greedy decode takes them.
inline const std::vector<std::string>& scriptedTokens() {
    static const std::vector<std::string> tokens{
        "Weighing", "</think>", "Sunny", ".", R"({"city":"Oslo"})",
        R"({"tool_calls":[{"arguments":{"city":"Oslo"},"name":"get"}]})", "1", "2"};
    return tokens;
}

inline Json byteLevelTokenizer() {
    Json vocab = Json::object();
    const auto& tokens = scriptedTokens();
    for (std::size_t id = 0; id < tokens.size(); ++id) vocab[flashvocabulary::byteLevelText(tokens[id])] = id;
    return Json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}},
                {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
                {"decoder", {{"type", "ByteLevel"}}}};
}

struct FlashCheckpoint {
    zuvozEvorRuntimeTest::TinyCheckpoint tiny{
        [](zuvozEvorRuntimeTest::TinyCheckpoint& c) {
            auto& text = c.folder.shards[zuvozEvorRuntimeTest::TinyCheckpoint::textShard];
            for (const char* part : {"scales", "biases"}) {
                auto& tensor = text.at(std::string("language_model.lm_head.") + part);
                tensor = tensor::zeros(tensor.shape(), tensor.dtype());
            }
            lm::testing::writeJSON(c.folder.path() / "tokenizer.json", byteLevelTokenizer());
        },
        [](Json& text) {
            text["vocab_size"] = PLOVENFlashExecutor::vocabularySize;
            text["max_position_embeddings"] = contextTokens;
        }};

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
