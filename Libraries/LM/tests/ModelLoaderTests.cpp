/*
 * Checks whole model folders from disk to a usable model. Tiny random checkpoints are written to a
 * temporary folder; the tests then damage one thing and read the error, build a context with a
 * tokenizer loader of their own, or load the same weights by two routes and compare them bit for
 * bit. The last test goes on to cut and replace the weights file under a loaded model. Seeds are
 * fixed, so a failing run can be repeated.
 */
#include "Libraries/LM/Loading/ModelFiles.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/Loading/ModelLoadingError.hpp"
#include "Libraries/LM/TextUserInputProcessor.hpp"
#include "Libraries/LM/tests/TinyCheckpoint.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace lm::modelLoaderTests {

using lm::testing::HostTensors;
using lm::testing::TemporaryFolder;
using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Loads the folder for its error text alone and drops the model. "no error" marks a folder that
// was wrongly accepted; exceptions of other types pass through and fail the test.
std::string loadingMessage(const fs::path& directory) {
    try {
        loadModel(directory);
    } catch (const ModelLoadingError& error) {
        return error.what();
    }
    return "no error";
}

// A folder whose config.json is edited, or whose stored tensors are changed, after the tiny Llama was written.
struct BrokenFolder {
    const char* name;
    // Chooses the stored form before any edit: plain floats, or packed 4-bit weights with a
    // matching quantization block.
    bool fourBit;
    // Either edit may be null, in which case that part of the folder stays as it was written.
    std::function<void(json&)> editConfiguration;
    std::function<void(std::map<std::string, tensor::Array>&)> editTensors;
    // Each of these must occur in the message, in any order.
    std::vector<std::string> expected;
};

TEST(ModelLoaderTests, BadFoldersFailWithTheFileAndKeyAndNoModel) {
    const std::string layer = "model.layers.1.mlp.up_proj";
    // The first cases break config.json alone, the next ones the tensors alone. The last three
    // start from packed weights, where configuration and stored tensors are each valid and merely
    // disagree, so the loader has to compare the two.
    const BrokenFolder cases[] = {
        {"unknown model type", false, [](json& c) { c["model_type"] = "gemma9"; }, nullptr,
         {"config.json", "\"model_type\" \"gemma9\" is not a supported model type"}},
        {"missing size", false, [](json& c) { c.erase("hidden_size"); }, nullptr, {"config.json", "\"hidden_size\" is missing"}},
        {"size of the wrong type", false, [](json& c) { c["num_hidden_layers"] = "2"; }, nullptr,
         {"config.json", "\"num_hidden_layers\" must be a positive integer"}},
        {"unknown rotary scaling", false, [](json& c) { c["rope_scaling"] = {{"rope_type", "spiral"}}; }, nullptr,
         {"config.json", "spiral"}},
        {"wrong shape", false, nullptr,
         [&](auto& t) { t[layer + ".weight"] = tensor::Array(std::vector<float>(64 * 8), {8, 64}); },
         {"the weights do not fit", layer + ".weight"}},
        {"wrong dtype", false, nullptr,
         [&](auto& t) { t[layer + ".weight"] = tensor::Array(std::vector<std::int32_t>(128 * 64), {128, 64}); },
         {layer + ".weight"}},
        {"missing tensor", false, nullptr, [](auto& t) { t.erase("model.norm.weight"); }, {"model.norm.weight"}},
        {"unexpected tensor", false, nullptr,
         [](auto& t) { t["model.layers.0.mlp.extra.weight"] = tensor::Array(std::vector<float>(4), {4}); },
         {"model.layers.0.mlp.extra.weight"}},
        {"packed weights without a quantization block", true, [](json& c) { c.erase("quantization"); }, nullptr,
         {"\"model.embed_tokens.weight\" has shape (96, 64)"}},
        {"quantization bits that do not match the weights", true,
         [](json& c) { c["quantization"]["bits"] = 8; }, nullptr,
         {"config.json", "quantization (group size 64, 8 bits, affine) does not match the stored"}},
        {"a per-layer override that does not match", true,
         [&](json& c) { c["quantization"][layer] = {{"group_size", 32}}; }, nullptr,
         {"config.json", "\"" + layer + "\""}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        TemporaryFolder folder;
        HostTensors tensors = lm::testing::randomTensors(lm::testing::tinyLlama, 3);
        lm::testing::writeTinyCheckpoint(folder.path(), lm::testing::tinyLlama, tensors, entry.fourBit);
        if (entry.editConfiguration) {
            // The written file is read back and edited, so a case states one change and the other
            // keys stay valid.
            json configuration = *readModelJSON(folder.path(), "config.json", true);
            entry.editConfiguration(configuration);
            lm::testing::writeJSON(folder.path() / "config.json", configuration);
        }
        if (entry.editTensors) {
            // The tensors are likewise read back, edited and saved over the same file, which
            // leaves one wrong, missing or extra tensor among otherwise fitting ones.
            auto stored = tensor::loadSafetensors(folder.path() / "model.safetensors").arrays;
            std::map<std::string, tensor::Array> copy;
            for (auto& [name, array] : stored) {
                copy[name] = tensor::contiguous(array);
            }
            entry.editTensors(copy);
            tensor::saveSafetensors(folder.path() / "model.safetensors", copy);
        }
        const std::string message = loadingMessage(folder.path());
        for (const std::string& part : entry.expected) {
            EXPECT_THAT(message, HasSubstr(part));
        }
    }
}

TEST(ModelLoaderTests, AContextCarriesTheConfiguredEndTokensAndTheInjectedTokenizer) {
    TemporaryFolder folder;
    HostTensors tensors = lm::testing::randomTensors(lm::testing::tinyQwen2, 3);
    lm::testing::writeTinyCheckpoint(folder.path(), lm::testing::tinyQwen2, tensors, false);
    // The expected set below has both ids, while the tokenizer knows a single end token, 95. A
    // context must carry the configured set and not derive it from the tokenizer.
    lm::testing::writeJSON(folder.path() / "generation_config.json", {{"eos_token_id", {94, 95}}});

    // Counts the calls and leaves the work to the folder loader, so the test sees that the loader
    // passed in is used, and used once. The count is mutable because `load` is const.
    struct CountingLoader : TokenizerLoader {
        std::shared_ptr<const tokenizers::Tokenizer> load(const fs::path& directory) const override {
            ++calls;
            return FolderTokenizerLoader().load(directory);
        }
        mutable int calls = 0;
    } loader;
    const ModelContext context = loadModelContext(folder.path(), loader);
    EXPECT_EQ(loader.calls, 1);
    EXPECT_EQ(context.configuration.directory, folder.path());
    EXPECT_EQ(context.configuration.eosTokenIds, (std::set<int>{94, 95}));
    ASSERT_TRUE(context.tokenizer);
    EXPECT_EQ(context.tokenizer->eosTokenID(), 95);
    ASSERT_TRUE(context.processor);
    // The processor must give the tokens that `promptTokens` makes from the text wrapped as one
    // user message.
    EXPECT_EQ(context.processor->prepare(UserInput("hi")).text.tokens.toVector<int>(),
              promptTokens(*context.tokenizer, nlohmann::ordered_json::array({{{"role", "user"}, {"content", "hi"}}}),
                           std::nullopt, std::nullopt));
    // The folder has no chat template, so asking for one directly throws. The same message was
    // still turned into tokens above: preparing a plain prompt must not depend on a template.
    EXPECT_THROW(context.tokenizer->applyChatTemplate(json::array({{{"role", "user"}, {"content", "hi"}}}),
                                                      std::nullopt, json::object(), true),
                 MissingChatTemplateError);
}

TEST(ModelLoaderTests, MappedWeightsEqualReadOnesAndOutliveTheFileBeingCutAndReplaced) {
    TemporaryFolder folder;
    HostTensors tensors = lm::testing::randomTensors(lm::testing::tinyLlama, 5);
    lm::testing::writeTinyCheckpoint(folder.path(), lm::testing::tinyLlama, tensors, true);
    const fs::path weights = folder.path() / "model.safetensors";
    // This load has to come before the file is opened for writing below, or both models would take
    // the reading route and the comparison would show nothing.
    const std::shared_ptr<LoadableModel> mapped = loadModel(folder.path());
    // Held open for writing, the file cannot be mapped safely and is read into buffers of the model's own.
    std::shared_ptr<LoadableModel> read;
    {
        const int writer = ::open(weights.c_str(), O_WRONLY | O_CLOEXEC);
        // Without a valid descriptor the second load would quietly be mapped as well, so the test
        // stops here.
        ASSERT_GE(writer, 0);
        read = loadModel(folder.path());
        ::close(writer);
    }
    const auto mappedParameters = mapped->parameters().flattened();
    const auto readParameters = read->parameters().flattened();
    ASSERT_EQ(mappedParameters.size(), readParameters.size());
    for (std::size_t i = 0; i < mappedParameters.size(); ++i) {
        const auto& [name, array] = mappedParameters[i];
        SCOPED_TRACE(name);
        ASSERT_EQ(name, readParameters[i].first);
        // `memcmp` walks the memory in one run, so both arrays are first brought into contiguous
        // form. Type and shape are checked before it, as they fix the number of bytes compared.
        const tensor::Array a = tensor::contiguous(array), b = tensor::contiguous(readParameters[i].second);
        ASSERT_EQ(a.dtype(), b.dtype());
        ASSERT_EQ(a.shape(), b.shape());
        EXPECT_EQ(std::memcmp(a.rawData(), b.rawData(), a.nbytes()), 0);
    }

    // Each call makes a new cache, so no run sees the tokens of an earlier one and the results can
    // be compared directly.
    const auto logits = [](LoadableModel& model) {
        return model(lm::testing::tokenRows({{3, 1, 4, 1, 5, 9}}, 0, 6), model.newCache(GenerateParameters{}))
            .logits.toVector<float>();
    };
    const std::vector<float> before = logits(*mapped);
    // Exact equality is meant: the same bytes go through the same computation.
    EXPECT_EQ(before, logits(*read));
    // Cut in place, then replaced by other weights: the loaded model computes what it did.
    fs::resize_file(weights, 0);
    // Another seed gives other weights of the same shapes, so reading the new file by mistake
    // would show as different logits and not as an error.
    HostTensors others = lm::testing::randomTensors(lm::testing::tinyLlama, 6);
    lm::testing::writeTinyCheckpoint(folder.path(), lm::testing::tinyLlama, others, true);
    EXPECT_EQ(logits(*mapped), before);
}

} // namespace lm::modelLoaderTests
