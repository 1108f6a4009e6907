/*
 * Checks how a model folder's configuration, weights and end tokens are read, and what is said
 * when they cannot be. The tests write small files into a temporary folder, call the loading
 * function on it and compare either the result or the text of the ModelLoadingError. Tables of
 * cases hold the bad inputs, and the message must name the file and the key or tensor at fault.
 * Weight files are made by one helper whose values follow from a tensor's place in its file, so a
 * loaded value shows where it was read from.
 */
#include "Libraries/LM/Loading/BaseConfiguration.hpp"
#include "Libraries/LM/Loading/ModelFiles.hpp"
#include "Libraries/LM/Loading/ModelLoadingError.hpp"
#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Libraries/Tensor/Safetensors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lm::modelFilesTests {

using lm::testing::TemporaryFolder;
using lm::testing::writeJSON;
using lm::testing::writeText;
using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Turns a refusal into text that can be matched. An action that passes gives "no error", which
// fails a substring check with a readable result; an exception of another type is not caught here
// and fails the test by itself.
std::string loadingMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const ModelLoadingError& error) {
        return error.what();
    }
    return "no error";
}

// Tensor number i of the file holds {i, 1}, so the second name in a shard reads back as {1, 1}
// whatever it is called. Two floats make 8 bytes per tensor.
void writeShard(const fs::path& path, const std::vector<std::string>& names) {
    std::map<std::string, tensor::Array> arrays;
    for (std::size_t i = 0; i < names.size(); ++i) {
        arrays[names[i]] = tensor::Array(std::vector<float>{float(i), 1.0f}, {2});
    }
    tensor::saveSafetensors(path, arrays);
}

TEST(BaseConfigurationTests, ReadsModelTypeQuantizationAndPerLayerOverrides) {
    // One block mixes the defaults with overrides keyed by layer path. An override replaces just
    // the values it gives: the first layer's down_proj sets 8 bits and keeps the group size of 64.
    // The value false leaves a layer unquantized, which is not the same as having no entry, since
    // that falls back to the defaults.
    const json configuration = {
        {"model_type", "llama"},
        {"quantization",
         {{"group_size", 64},
          {"bits", 4},
          {"model.layers.0.mlp.down_proj", {{"bits", 8}}},
          {"model.embed_tokens", {{"group_size", 32}, {"bits", 6}, {"mode", "affine"}}},
          {"lm_head", false}}}};
    const BaseConfiguration base = BaseConfiguration::fromJSON(configuration, "config.json");
    EXPECT_EQ(base.modelType, "llama");
    ASSERT_TRUE(base.quantization);
    EXPECT_EQ(base.quantization->forLayer("model.layers.1.mlp.down_proj"), (QuantizationParameters{64, 4}));
    EXPECT_EQ(base.quantization->forLayer("model.layers.0.mlp.down_proj"), (QuantizationParameters{64, 8}));
    // The override spells out the mode "affine" and still equals parameters built without a mode,
    // so affine is the default.
    EXPECT_EQ(base.quantization->forLayer("model.embed_tokens"), (QuantizationParameters{32, 6}));
    EXPECT_EQ(base.quantization->forLayer("lm_head"), std::nullopt);

    // Here the block stands under "quantization_config" alone, and it must be read as
    // "quantization" would be.
    const json copyOnly = {{"model_type", "qwen3"},
                           {"quantization_config", {{"group_size", 32}, {"bits", 4}, {"mode", "mxfp4"}}}};
    const BaseConfiguration fromCopy = BaseConfiguration::fromJSON(copyOnly, "config.json");
    ASSERT_TRUE(fromCopy.quantization);
    EXPECT_EQ(fromCopy.quantization->defaults, (QuantizationParameters{32, 4, tensor::QuantizationMode::mxfp4}));
    EXPECT_FALSE(BaseConfiguration::fromJSON({{"model_type", "qwen2"}}, "config.json").quantization);
}

TEST(BaseConfigurationTests, BadBlocksNameTheFileAndKey) {
    const struct {
        const char* name;
        json configuration;
        const char* key;
    } cases[] = {
        {"no model type", {{"hidden_size", 8}}, "\"model_type\" is missing"},
        {"model type not text", {{"model_type", 3}}, "\"model_type\" must be a non-empty text"},
        {"block not an object", {{"model_type", "llama"}, {"quantization", 4}}, "\"quantization\" must be an object"},
        {"no bits", {{"model_type", "llama"}, {"quantization", {{"group_size", 64}}}}, "needs \"group_size\" and \"bits\""},
        {"bits as text",
         {{"model_type", "llama"}, {"quantization", {{"group_size", 64}, {"bits", "4"}}}},
         "\"quantization.bits\" must be a positive integer"},
        {"unknown mode",
         {{"model_type", "llama"}, {"quantization_config", {{"group_size", 64}, {"bits", 4}, {"mode", "gptq"}}}},
         "\"quantization_config.mode\""},
        {"bad override",
         {{"model_type", "llama"}, {"quantization", {{"group_size", 64}, {"bits", 4}, {"lm_head", {{"bits", -2}}}}}},
         "\"quantization.lm_head.bits\""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The configuration is handed over already parsed; the path serves to name the file in the
        // message.
        const std::string message = loadingMessage([&] { BaseConfiguration::fromJSON(entry.configuration, "m/config.json"); });
        EXPECT_THAT(message, HasSubstr("m/config.json"));
        EXPECT_THAT(message, HasSubstr(entry.key));
    }
}

TEST(ModelFilesTests, JSONFilesMustExistWhenRequiredParseAndHoldAnObject) {
    TemporaryFolder folder;
    // A file that is not required may be absent, and that is an empty result rather than an error.
    EXPECT_EQ(readModelJSON(folder.path(), "generation_config.json", false), std::nullopt);
    EXPECT_THAT(loadingMessage([&] { readModelJSON(folder.path(), "config.json", true); }),
                HasSubstr("config.json is missing"));
    // The same file is written over twice: first with JSON that breaks off, then with JSON that
    // parses but is an array, so the two refusals are told apart.
    writeText(folder.path() / "config.json", "{\"model_type\": ");
    EXPECT_THAT(loadingMessage([&] { readModelJSON(folder.path(), "config.json", true); }),
                HasSubstr("config.json is not valid JSON"));
    writeText(folder.path() / "config.json", "[1]");
    EXPECT_THAT(loadingMessage([&] { readModelJSON(folder.path(), "config.json", true); }),
                HasSubstr("config.json does not hold a JSON object"));
}

TEST(ModelFilesTests, SingleFileWeightsLoadLazily) {
    TemporaryFolder folder;
    writeShard(folder.path() / "model.safetensors", {"a", "b"});
    const auto weights = loadModelWeights(folder.path());
    ASSERT_EQ(weights.size(), 2u);
    // Nothing is read until a tensor is used, so a load copies each weight once.
    EXPECT_FALSE(weights.at("b").isEvaluated());
    // Using the values forces the read. "b" is the second tensor of the file, hence {1, 1}.
    EXPECT_EQ(weights.at("b").toVector<float>(), (std::vector<float>{1, 1}));
}

TEST(ModelFilesTests, ShardedWeightsFollowTheIndex) {
    TemporaryFolder folder;
    writeShard(folder.path() / "model-00001-of-00002.safetensors", {"a"});
    writeShard(folder.path() / "model-00002-of-00002.safetensors", {"b", "c"});
    // The total of 24 bytes is three tensors of 8. "c" is second in its shard and "b" first, so
    // mixing the two up would give {0, 1} below.
    writeJSON(folder.path() / "model.safetensors.index.json",
              {{"metadata", {{"total_size", 24}}},
               {"weight_map",
                {{"a", "model-00001-of-00002.safetensors"},
                 {"b", "model-00002-of-00002.safetensors"},
                 {"c", "model-00002-of-00002.safetensors"}}}});
    const auto weights = loadModelWeights(folder.path());
    EXPECT_EQ(weights.size(), 3u);
    EXPECT_EQ(weights.at("c").toVector<float>(), (std::vector<float>{1, 1}));
}

TEST(ModelFilesTests, BadWeightFilesAreRefusedNamingFileAndTensor) {
    // Holds a valid weights file outside the model folder. The link cases capture this folder by
    // reference, so it has to outlive the loop; as the target itself could be loaded, the refusal
    // must come from the link.
    TemporaryFolder outside;
    writeShard(outside.path() / "stolen.safetensors", {"a"});
    const struct {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::vector<const char*> expected;
    } cases[] = {
        {"no weights", [](const fs::path&) {}, {"model.safetensors", "No such file"}},
        {"parent component in the index",
         [](const fs::path& dir) {
             writeJSON(dir / "model.safetensors.index.json", {{"weight_map", {{"a", "../x.safetensors"}}}});
         },
         {"\"../x.safetensors\"", "not a plain file name"}},
        {"folder in a shard name",
         [](const fs::path& dir) {
             // The shard exists and holds the tensor, so nothing but the folder in its name can be
             // the reason for the refusal.
             fs::create_directory(dir / "sub");
             writeShard(dir / "sub" / "x.safetensors", {"a"});
             writeJSON(dir / "model.safetensors.index.json", {{"weight_map", {{"a", "sub/x.safetensors"}}}});
         },
         {"\"sub/x.safetensors\""}},
        {"link pointing out",
         [&](const fs::path& dir) {
             fs::create_symlink(outside.path() / "stolen.safetensors", dir / "model-00001-of-00001.safetensors");
             writeJSON(dir / "model.safetensors.index.json",
                       {{"weight_map", {{"a", "model-00001-of-00001.safetensors"}}}});
         },
         {"model-00001-of-00001.safetensors is a symbolic link"}},
        {"single file as a link",
         [&](const fs::path& dir) {
             fs::create_symlink(outside.path() / "stolen.safetensors", dir / "model.safetensors");
         },
         {"model.safetensors is a symbolic link"}},
        {"shard missing",
         [](const fs::path& dir) {
             writeShard(dir / "model-00001-of-00002.safetensors", {"a"});
             // The index promises a second shard that was never written; the first one is in
             // order, and the load must still fail as a whole.
             writeJSON(dir / "model.safetensors.index.json",
                       {{"weight_map",
                         {{"a", "model-00001-of-00002.safetensors"}, {"b", "model-00002-of-00002.safetensors"}}}});
         },
         {"model-00002-of-00002.safetensors", "No such file"}},
        {"tensor missing from its shard",
         [](const fs::path& dir) {
             writeShard(dir / "model-00001-of-00001.safetensors", {"a"});
             // Both tensors point at a file that exists but stores "a" alone, so the check has to
             // look inside the shard and not stop at its presence.
             writeJSON(dir / "model.safetensors.index.json",
                       {{"weight_map",
                         {{"a", "model-00001-of-00001.safetensors"}, {"b", "model-00001-of-00001.safetensors"}}}});
         },
         {"model-00001-of-00001.safetensors does not hold the tensor \"b\""}},
        {"tensor in two shards",
         [](const fs::path& dir) {
             // The index places "b" in the second file, yet the first holds a "b" as well. Such a
             // duplicate is refused rather than settled by the index or by load order.
             writeShard(dir / "one.safetensors", {"a", "b"});
             writeShard(dir / "two.safetensors", {"b"});
             writeJSON(dir / "model.safetensors.index.json",
                       {{"weight_map", {{"a", "one.safetensors"}, {"b", "two.safetensors"}}}});
         },
         {"\"b\" is also stored in another weights file"}},
        {"index without a map",
         [](const fs::path& dir) { writeJSON(dir / "model.safetensors.index.json", {{"metadata", json::object()}}); },
         {"model.safetensors.index.json", "\"weight_map\""}},
        {"truncated file",
         [](const fs::path& dir) {
             // Cutting 3 bytes leaves the header and "a" whole and takes the end of "b", so the
             // message must name "b" in particular.
             writeShard(dir / "model.safetensors", {"a", "b"});
             fs::resize_file(dir / "model.safetensors", fs::file_size(dir / "model.safetensors") - 3);
         },
         {"model.safetensors", "\"b\"", "past the end of the file"}},
        {"directory in place of the file",
         [](const fs::path& dir) { fs::create_directory(dir / "model.safetensors"); },
         {"model.safetensors is not a regular file"}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A new folder for each case keeps one case's files from reaching the next.
        TemporaryFolder folder;
        entry.prepare(folder.path());
        const std::string message = loadingMessage([&] { loadModelWeights(folder.path()); });
        for (const char* part : entry.expected) {
            EXPECT_THAT(message, HasSubstr(part));
        }
        // The message should name the file in the model folder; a path through a process's own
        // descriptor table would tell the reader nothing.
        EXPECT_THAT(message, ::testing::Not(HasSubstr("/proc/self/fd")));
    }
}

TEST(ModelFilesTests, EOSTokenIdsJoinConfigurationAndGenerationConfiguration) {
    TemporaryFolder folder;
    // An id may be a single number or a list. The two files are joined as a set, so the 7 given in
    // both counts once.
    writeJSON(folder.path() / "config.json", {{"model_type", "llama"}, {"eos_token_id", 7}});
    writeJSON(folder.path() / "generation_config.json", {{"eos_token_id", {7, 9}}});
    EXPECT_EQ(configuredEOSTokenIds(folder.path()), (std::set<int>{7, 9}));
    // An id written as text is refused, and the message names the generation file although
    // config.json is valid.
    writeJSON(folder.path() / "generation_config.json", {{"eos_token_id", {"9"}}});
    EXPECT_THAT(loadingMessage([&] { configuredEOSTokenIds(folder.path()); }),
                HasSubstr("generation_config.json: \"eos_token_id\""));
}

TEST(ModelFilesTests, EOSTokenIdsGivenOnlyInsideTextConfigCount) {
    TemporaryFolder folder;
    // With no ids at the top level, those nested under "text_config" are used.
    writeJSON(folder.path() / "config.json",
              {{"model_type", "gemma4"}, {"text_config", {{"model_type", "gemma4_text"}, {"eos_token_id", {1, 106}}}}});
    EXPECT_EQ(configuredEOSTokenIds(folder.path()), (std::set<int>{1, 106}));
    // The top level speaks for the whole model where it gives the ids itself.
    writeJSON(folder.path() / "config.json", {{"model_type", "gemma4"}, {"eos_token_id", 1},
                                              {"text_config", {{"eos_token_id", {1, 106}}}}});
    // The nested 106 is dropped: the nested ids are a fallback and are not merged in.
    EXPECT_EQ(configuredEOSTokenIds(folder.path()), (std::set<int>{1}));
    // A bad nested value is an error too, and the message says in which block it stands.
    writeJSON(folder.path() / "config.json", {{"model_type", "gemma4"}, {"text_config", {{"eos_token_id", "x"}}}});
    EXPECT_THAT(loadingMessage([&] { configuredEOSTokenIds(folder.path()); }), HasSubstr("text_config"));
}

} // namespace lm::modelFilesTests
