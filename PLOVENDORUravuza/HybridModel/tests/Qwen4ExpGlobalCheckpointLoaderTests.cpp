#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalCheckpointLoader.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashStagedLoadGuard.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENQwen4Integrity.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/CheckpointTestSupport.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace ploven::qwen4ExpGlobalCheckpointLoaderTests {

using checkpointTest::AllocationLog;
using checkpointTest::CheckpointFolder;
using checkpointTest::expectParameters;
using checkpointTest::failure;
using tensor::Array;
using tensor::Dtype;

constexpr const char* firstShard = "model-00001-of-00002.safetensors";
constexpr const char* secondShard = "model-00002-of-00002.safetensors";

// A checkpoint of the global tensors of the small configuration, quantised 4-bit in groups of 32, in the
// naming of its kind, and the parameters the model must end up with.
struct GlobalCheckpoint {
    bool standard;
    CheckpointFolder folder;
    std::map<std::string, Array> expected;
    Qwen4ExpApprovedDigests digests;

    explicit GlobalCheckpoint(bool standardQwen4, const std::function<void(GlobalCheckpoint&)>& change = {})
        : standard(standardQwen4) {
        const Json config = hybridModelTest::smallConfigJSON(standard);
        const Qwen4ExpConfiguration c = decodeJSON<Qwen4ExpConfiguration>(config);
        const Qwen4ExpGlobalTextModel layout(c.textConfiguration, Qwen4ExpQuantizationSpec::modelWide(c.quantization));
        const std::string modelPrefix = standard ? "model." : "language_model.model.";
        const std::string headPrefix = standard ? "" : "language_model.";
        for (auto [name, value] : checkpointTest::randomParameters(layout, "", 11)) {
            expected.emplace(name, value);
            if (standard && name == "hyper_connection_mixer.hc_norm.weight") {
                // The standard checkpoint stores zero-centred norm weights shifted by one.
                value = tensor::add(tensor::astype(value, Dtype::float32), Array(1.0f));
                expected.at(name) = tensor::subtract(value, Array(1.0f));
            }
            const bool head = name.rfind("lm_head.", 0) == 0;
            folder.add(head || name.rfind("hyper", 0) == 0 ? secondShard : firstShard,
                       {{(head ? headPrefix : modelPrefix) + name, value}});
        }
        // Selected, read, and left out: a rotary table, and a layer tensor that is not selected at all.
        folder.add(secondShard, {{modelPrefix + "hyper_connection_mixer.rotary_emb.inv_freq", tensor::zeros({8})},
                                 {modelPrefix + "layers.0.mlp.gate.weight", tensor::zeros({4, 64})}});
        if (change) change(*this);
        digests = folder.write(config);
    }

    std::shared_ptr<Qwen4ExpLoadedGlobalTextModel> load(const Qwen4ExpAllocationHook& hook, bool uncached = true,
                                                        bool materialize = true,
                                                        const std::optional<Qwen4ExpModelFiles>& files = {}) const {
        return Qwen4ExpGlobalCheckpointLoader::load(files.value_or(Qwen4ExpModelFiles(folder.path())), standard,
                                                    materialize, hook, uncached, digests);
    }
};

TEST(Qwen4ExpGlobalCheckpointLoader, LoadsEitherCheckpointKindUncachedAndAnnouncesEveryRead) {
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "standard" : "alternative");
        const GlobalCheckpoint checkpoint(standard);
        AllocationLog log;
        const auto loaded = checkpoint.load(log.hook());
        expectParameters(*loaded->model(), checkpoint.expected);

        // Twice every selected tensor's bytes, shard after shard, name after name.
        std::vector<std::uint64_t> announced;
        std::int64_t bytes = 0;
        for (const auto& [shard, tensors] : checkpoint.folder.shards) {
            for (const auto& [name, tensor] : tensors) {
                if (name.find("layers.") == std::string::npos) announced.push_back(2 * tensor.nbytes());
            }
        }
        for (const auto& [name, value] : checkpoint.expected) bytes += static_cast<std::int64_t>(value.nbytes());
        EXPECT_EQ(log.bytes, announced);
        EXPECT_EQ(loaded->report(),
                  (Qwen4ExpGlobalLoadReport{static_cast<std::int64_t>(checkpoint.expected.size()), 2, bytes}));

        const Qwen4ExpGlobalTextModel& model = *loaded->model();
        EXPECT_EQ(model.embed(Array(std::vector<std::int32_t>{1, 2, 3}, {1, 3})).shape(), (tensor::Shape{1, 3, 64}));
        const Array hidden = model.reduceHyperStreams(tensor::random::normal({1, 5, 4 * 64}));
        EXPECT_EQ(hidden.shape(), (tensor::Shape{1, 5, 64}));
        EXPECT_EQ(model.logits(hidden).shape(), (tensor::Shape{1, 5, 128}));
    }
}

TEST(Qwen4ExpGlobalCheckpointLoader, MappedLoadGivesTheSameModelWithoutTheHook) {
    const GlobalCheckpoint checkpoint(true);
    AllocationLog log;
    const auto loaded = checkpoint.load(log.hook(), false, false);
    EXPECT_TRUE(log.bytes.empty());
    EXPECT_EQ(loaded->report().materializedBytes, 0);
    EXPECT_EQ(loaded->report().shardCount, 2);
    expectParameters(*loaded->model(), checkpoint.expected);
}

TEST(Qwen4ExpGlobalCheckpointLoader, DamagedCheckpointsFailWithAnErrorNamingTheFileOrTensor) {
    {
        AllocationLog refusing;
        refusing.limit = 100;
        EXPECT_EQ(failure([&] { GlobalCheckpoint(true).load(refusing.hook()); }), "allocation refused");
    }
    {
        const GlobalCheckpoint listedNotWritten(true, [](GlobalCheckpoint& c) {
            c.folder.extraIndexEntries["lm_head.bias"] = secondShard;
        });
        EXPECT_EQ(failure([&] { listedNotWritten.load({}); }),
                  "Tenseur Zuvoz-Evor absent du shard sélectionné : lm_head.bias");
    }
    {
        const GlobalCheckpoint wrongDtype(true, [](GlobalCheckpoint& c) {
            c.folder.shards[secondShard].insert_or_assign("lm_head.weight", tensor::zeros({128, 8}, Dtype::int32));
        });
        EXPECT_THROW(wrongDtype.load({}), nn::UpdateError);
        const GlobalCheckpoint wrongShape(true, [](GlobalCheckpoint& c) {
            c.folder.shards[secondShard].insert_or_assign("lm_head.weight", tensor::zeros({64, 8}, Dtype::uint32));
        });
        EXPECT_NE(failure([&] { wrongShape.load({}); }).find("lm_head.weight"), std::string::npos);
    }
    {
        const GlobalCheckpoint truncated(true);
        const auto shard = truncated.folder / secondShard;
        std::filesystem::resize_file(shard, std::filesystem::file_size(shard) - 1);
        EXPECT_EQ(failure([&] { truncated.load({}); }), "En-tête safetensors invalide : " + shard.string());
    }
}

TEST(Qwen4ExpGlobalCheckpointLoader, ShardsAreOpenedBeneathTheFolderWithoutFollowingLinks) {
    const GlobalCheckpoint linked(true);
    const auto shard = linked.folder / secondShard;
    const auto elsewhere = linked.folder / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::rename(shard, elsewhere / secondShard);
    std::filesystem::create_symlink(elsewhere / secondShard, shard);
    EXPECT_EQ(failure([&] { linked.load({}); }),
              "Impossible d'ouvrir " + shard.string() + " sans cache (errno " + std::to_string(ELOOP) + ").");
    EXPECT_EQ(failure([&] { linked.load({}, false); }),
              "Impossible d'ouvrir " + shard.string() + " sans cache (errno " + std::to_string(ELOOP) + ").");

    // A FIFO in a shard's place is not a file: refused, never waited on.
    std::filesystem::remove(shard);
    ASSERT_EQ(::mkfifo(shard.c_str(), 0600), 0);
    EXPECT_EQ(failure([&] { linked.load({}); }),
              "Impossible d'ouvrir " + shard.string() + " sans cache (errno " + std::to_string(EINVAL) + ").");
}

TEST(Qwen4ExpGlobalCheckpointLoader, VerifiedFilesChangedAfterTheCheckAreRefused) {
    const GlobalCheckpoint checkpoint(true);
    std::map<std::string, PLOVENBoundedFileHashSession::Identity, std::less<>> identities;
    for (const auto& entry : std::filesystem::directory_iterator(checkpoint.folder.path())) {
        struct stat status {};
        ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
        identities.emplace(entry.path().filename().string(), PLOVENBoundedFileHashSession::Identity::of(status));
    }
    const PLOVENQwen4Integrity::VerifiedFiles verified(checkpoint.folder.path(), identities);
    const Qwen4ExpModelFiles files(checkpoint.folder.path(),
                                   [&](std::string_view name) { return verified.open(name); });
    EXPECT_NO_THROW(checkpoint.load({}, true, true, files));

    // The same bytes, but another file than the one that was hashed.
    const auto shard = checkpoint.folder / secondShard;
    std::filesystem::copy_file(shard, checkpoint.folder / "copy");
    std::filesystem::rename(checkpoint.folder / "copy", shard);
    try {
        checkpoint.load({}, true, true, files);
        FAIL();
    } catch (const PLOVENFlashError& error) {
        EXPECT_EQ(error.code(), "model_file_integrity");
    }
}

TEST(Qwen4ExpGlobalCheckpointLoader, StagedLoadGuardBoundsTheLoad) {
    const GlobalCheckpoint checkpoint(true);
    flashhost::FakeHost host;
    host.samples = {flashhost::Sample{LocalMemoryPressure::normal, 0}};
    const PLOVENFlashHostEnvironment environment = host.environment();
    PLOVENFlashStagedLoadGuard guard{.initialSwapBytes = 0,
                                     .remainingRetries = 2,
                                     .warningWaitUsed = 0,
                                     .stage = PLOVENFlashLoadStage::globalWeights(),
                                     .status = std::make_shared<PLOVENFlashLoadStatus>()};
    int asked = 0;
    EXPECT_THROW(checkpoint.load([&](std::uint64_t bytes) {
        ++asked;
        guard.require(bytes, environment);
    }),
                 PLOVENFlashLoadMemoryError);
    EXPECT_EQ(asked, 1) << "the first tensor is refused before it is read";
}

}  // namespace ploven::qwen4ExpGlobalCheckpointLoaderTests
