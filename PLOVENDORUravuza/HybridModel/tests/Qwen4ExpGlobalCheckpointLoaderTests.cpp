/*
 * Loads small two-shard checkpoints through the global loader and checks the parameters, the load
 * report and the allocation hook against what the GlobalCheckpoint fixture expects. A fixture is
 * built as one of two checkpoint kinds, can be altered by a lambda, and is then loaded, so a test
 * edits either the tensors and index entries or the shard files themselves. The remaining tests
 * pin the errors for refused allocations, damaged contents and shard paths that are links or
 * FIFOs, mostly by their exact text.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalCheckpointLoader.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/GlobalCheckpointTestSupport.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace ploven::qwen4ExpGlobalCheckpointLoaderTests {

using checkpointTest::AllocationLog;
using checkpointTest::CheckpointFolder;
using checkpointTest::expectParameters;
using checkpointTest::failure;
using checkpointTest::firstShard;
using checkpointTest::GlobalCheckpoint;
using checkpointTest::secondShard;
using tensor::Array;
using tensor::Dtype;

TEST(Qwen4ExpGlobalCheckpointLoader, LoadsEitherCheckpointKindUncachedAndAnnouncesEveryRead) {
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "standard" : "alternative");
        const GlobalCheckpoint checkpoint(standard);
        AllocationLog log;
        const auto loaded = checkpoint.load(log.hook());
        expectParameters(*loaded->model(), checkpoint.expected);

        // Twice every selected tensor's bytes, shard after shard, name after name.
        std::vector<std::uint64_t> announced;
        // Names containing "layers." are left out because the global model does not take the
        // decoder layers' tensors. A 128 by 8 tensor of four-byte values holds 4096 bytes, so it
        // is announced as 8192.
        std::int64_t bytes = 0;
        for (const auto& [shard, tensors] : checkpoint.folder.shards) {
            for (const auto& [name, tensor] : tensors) {
                if (name.find("layers.") == std::string::npos) announced.push_back(2 * tensor.nbytes());
            }
        }
        // The report counts a tensor's bytes once, unlike the doubled announcements, so the two
        // sums must not be compared with each other.
        for (const auto& [name, value] : checkpoint.expected) bytes += static_cast<std::int64_t>(value.nbytes());
        EXPECT_EQ(log.bytes, announced);
        EXPECT_EQ(loaded->report(),
                  (Qwen4ExpGlobalLoadReport{static_cast<std::int64_t>(checkpoint.expected.size()), 2, bytes}));

        // A short run through the loaded model shows that the parameters fit together: ids become
        // 64 values, four streams side by side (4 * 64) are reduced to 64, and the logits cover a
        // vocabulary of 128.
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
    // With both flags false nothing is materialized, so the hook stays silent and the byte count
    // is zero, yet the parameters must equal those of the uncached load.
    const auto loaded = checkpoint.load(log.hook(), false, false);
    EXPECT_TRUE(log.bytes.empty());
    EXPECT_EQ(loaded->report().materializedBytes, 0);
    EXPECT_EQ(loaded->report().shardCount, 2);
    expectParameters(*loaded->model(), checkpoint.expected);
}

TEST(Qwen4ExpGlobalCheckpointLoader, DamagedCheckpointsFailWithAnErrorNamingTheFileOrTensor) {
    {
        AllocationLog refusing;
        // The refusal has to leave load() with its own text, not wrapped in a loader error.
        refusing.limit = 100;
        EXPECT_EQ(failure([&] { GlobalCheckpoint(true).load(refusing.hook()); }), "allocation refused");
    }
    {
        const GlobalCheckpoint listedNotWritten(true, [](GlobalCheckpoint& c) {
            // The index promises a tensor that its shard does not hold, so the index alone looks
            // complete and the mismatch shows when the shard is consulted.
            c.folder.extraIndexEntries["lm_head.bias"] = secondShard;
        });
        EXPECT_EQ(failure([&] { listedNotWritten.load({}); }),
                  "Tenseur Zuvoz-Evor absent du shard sélectionné : lm_head.bias");
    }
    {
        const GlobalCheckpoint wrongDtype(true, [](GlobalCheckpoint& c) {
            // int32 is as wide as uint32, so the byte count stays right and just the dtype can
            // give the tensor away. insert_or_assign is needed because the name already exists and
            // a plain insert would keep the old tensor.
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
        // Losing one byte is enough: the extents in the header no longer match the file's length,
        // so the shard is refused at its header instead of giving a short last tensor.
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
    // The link leads to an intact shard that still lies beneath the folder, so the refusal can
    // come from the link alone and not from its target.
    std::filesystem::create_symlink(elsewhere / secondShard, shard);
    EXPECT_EQ(failure([&] { linked.load({}); }),
              "Impossible d'ouvrir " + shard.string() + " sans cache (errno " + std::to_string(ELOOP) + ").");
    // The other load mode must refuse the link in the same way, with the same text.
    EXPECT_EQ(failure([&] { linked.load({}, false); }),
              "Impossible d'ouvrir " + shard.string() + " sans cache (errno " + std::to_string(ELOOP) + ").");

    // A FIFO in a shard's place is not a file: refused, never waited on.
    std::filesystem::remove(shard);
    // An assertion that stops the test is needed here: without the FIFO the path would not exist,
    // and the load would fail for another reason.
    ASSERT_EQ(::mkfifo(shard.c_str(), 0600), 0);
    // EINVAL tells a path that is no regular file apart from the ELOOP of a link.
    EXPECT_EQ(failure([&] { linked.load({}); }),
              "Impossible d'ouvrir " + shard.string() + " sans cache (errno " + std::to_string(EINVAL) + ").");
}

}  // namespace ploven::qwen4ExpGlobalCheckpointLoaderTests
