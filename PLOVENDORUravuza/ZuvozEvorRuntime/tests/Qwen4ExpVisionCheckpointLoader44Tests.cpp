/*
 * Loads small vision towers from checkpoint folders written on the spot and compares the resulting
 * parameters with the tensors that went in. Two layouts are covered: the community one, with a
 * five-dimensional patch kernel, and the standard one, with another name prefix and a flat kernel.
 * Both must end as the same channels-last kernel in the encoder. The other tests change one thing
 * in a folder, such as a configuration value, a shard path, a file type, a tensor or a digest, and
 * expect the load to fail. Changes are made before the folder is written where the digests have to
 * match it.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionCheckpointLoader44.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfigurationError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ploven::qwen4ExpVisionCheckpointLoader44Tests {

using zuvozEvorRuntimeTest::TinyCheckpoint;

// Loads with the flag for the community layout; StandardTower passes true for the other one. Rules
// and digests come from the same fixture, so a changed checkpoint is not refused merely for a
// stale digest.
std::shared_ptr<Qwen4ExpLoadedVisionEncoder44> load(const TinyCheckpoint& checkpoint,
                                                    const ZuvozEvorAllocationHook44& hook = {}) {
    return Qwen4ExpVisionCheckpointLoader44::load(checkpoint.folder.path(), false, hook, {},
                                                  checkpoint.acceptance().visionRules, checkpoint.digests);
}

// True only for a vision error with the invalidConfiguration code. A load that succeeds gives
// false, and an exception of another type escapes and fails the test.
bool refusedAsConfiguration(const TinyCheckpoint& checkpoint) {
    try {
        load(checkpoint);
    } catch (const ZuvozEvorVisionError44& error) {
        return error.code() == ZuvozEvorVisionError44::Code::invalidConfiguration;
    }
    return false;
}

TEST(Qwen4ExpVisionCheckpointLoader44, LoadsTheCommunityTowerWithItsKernelChannelsLast) {
    const TinyCheckpoint checkpoint;
    std::vector<std::uint64_t> announced;
    const auto loaded = load(checkpoint, [&](std::uint64_t bytes) { announced.push_back(bytes); });
    // The patch kernel, its bias and the position table make 3; a block has weight and bias for
    // two norms, qkv, proj and two linear layers, 12 in all, times two blocks; the merger adds 6.
    // The sum is 33.
    EXPECT_EQ(loaded->tensorCount(), 3 + 12 * 2 + 6);
    std::uint64_t bytes = 0;
    for (const auto& [name, value] : loaded->model()->parameters().flattened()) {
        bytes += value.nbytes();
        // The position table is a bare parameter in the encoder but is stored with a .weight
        // suffix; the other names differ only by the prefix.
        std::string stored = "vision_tower." + (name == "pos_embed" ? std::string("pos_embed.weight") : name);
        tensor::Array expected = checkpoint.visionTensors.at(stored);
        // The file has the kernel as [out, colour, frame, row, column] and the encoder wants
        // colour last, so 32 × 3 × 2 × 16 × 16 becomes 32 × 2 × 16 × 16 × 3.
        if (name == "patch_embed.proj.weight") expected = tensor::transpose(expected, {0, 2, 3, 4, 1});
        EXPECT_EQ(value.shape(), expected.shape()) << name;
        EXPECT_EQ(hybridModelTest::values(value), hybridModelTest::values(expected)) << name;
    }
    EXPECT_EQ(loaded->materializedBytes(), bytes);
    // A pure check before each tensor, and twice each tensor's bytes before reading it.
    EXPECT_EQ(announced.size(), 2u * 33u);
    // The first call asks for 0 bytes: it lets the hook refuse before any tensor is read.
    EXPECT_EQ(announced[0], 0u);
}

TEST(Qwen4ExpVisionCheckpointLoader44, RefusesEveryTowerButTheAdmittedOne) {
    // The numeric changes move away from a tower with 48 × 48 = 2304 positions, 3 colour channels
    // and output width 64. The two path rows expect a configuration error and not the reader's
    // error, so the shard name itself has to be judged, not the result of opening it.
    const std::vector<std::pair<const char*, std::function<void(TinyCheckpoint&)>>> changes{
        {"deepstack indexes", [](TinyCheckpoint& c) { c.config["vision_config"]["deepstack_visual_indexes"] = {8, 16, 24}; }},
        {"1024 positions", [](TinyCheckpoint& c) { c.config["vision_config"]["num_position_embeddings"] = 1024; }},
        {"4 channels", [](TinyCheckpoint& c) { c.config["vision_config"]["in_channels"] = 4; }},
        {"another output width", [](TinyCheckpoint& c) { c.config["vision_config"]["out_hidden_size"] = 128; }},
        {"no vision tensor", [](TinyCheckpoint& c) { c.folder.shards.erase(TinyCheckpoint::visionShard); }},
        {"a shard in a parent folder", [](TinyCheckpoint& c) { c.folder.extraIndexEntries["vision_tower.extra"] = "../x.safetensors"; }},
        {"a shard in a subfolder", [](TinyCheckpoint& c) { c.folder.extraIndexEntries["vision_tower.extra"] = "sub/x.safetensors"; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(refusedAsConfiguration(TinyCheckpoint(change)));
    }
    // An empty list of deepstack indexes is no deepstack.
    EXPECT_NO_THROW(load(TinyCheckpoint([](TinyCheckpoint& c) {
        c.config["vision_config"]["deepstack_visual_indexes"] = Json::array();
    })));
}

TEST(Qwen4ExpVisionCheckpointLoader44, ShardsMustBeRegularFilesBeneathTheFolderReachedWithoutLinks) {
    const TinyCheckpoint checkpoint;
    const auto shard = checkpoint.folder / TinyCheckpoint::visionShard;
    const auto elsewhere = checkpoint.folder / "elsewhere.bin";
    std::filesystem::rename(shard, elsewhere);
    // The link leads to the untouched shard, so its content is right and only the link can be the
    // reason for refusal.
    std::filesystem::create_symlink(elsewhere, shard);
    try {
        load(checkpoint);
        FAIL() << "followed a link";
    } catch (const Qwen4ExpUncachedTensorReaderError& error) {
        EXPECT_EQ(error.kind(), Qwen4ExpUncachedTensorReaderError::Kind::cannotOpen);
        // ELOOP is what open reports for a symbolic link when told not to follow one, which sets
        // this case apart from a missing file.
        EXPECT_EQ(error.error(), ELOOP);
    }
    // Removes the link, not its target, which frees the name for a directory. A directory can be
    // opened for reading on POSIX systems, so a successful open does not prove a regular file.
    std::filesystem::remove(shard);
    std::filesystem::create_directory(shard);
    EXPECT_THROW(load(checkpoint), Qwen4ExpUncachedTensorReaderError);
}

TEST(Qwen4ExpVisionCheckpointLoader44, WeightSetsThatDoNotMatchTheEncoderAndRefusingHooksFail) {
    // The tower has blocks 0 and 1 only, so a weight for block 9 has no place to go. Extra tensors
    // must fail just as a missing one does, instead of being dropped silently.
    const TinyCheckpoint extra([](TinyCheckpoint& c) {
        c.folder.add(TinyCheckpoint::visionShard, {{"vision_tower.blocks.9.norm1.weight", tensor::zeros({32})}});
    });
    EXPECT_THROW(load(extra), std::exception);
    const TinyCheckpoint missing([](TinyCheckpoint& c) {
        c.folder.shards.at(TinyCheckpoint::visionShard).erase("vision_tower.merger.norm.bias");
    });
    EXPECT_THROW(load(missing), std::exception);
    const TinyCheckpoint fine;
    int calls = 0;
    const std::runtime_error refusal("worker_allocation_limit");
    EXPECT_THROW(load(fine, [&](std::uint64_t) { ++calls; throw refusal; }), std::runtime_error);
    // One call shows that the load stops at the first refusal and neither goes on to the next
    // tensor nor tries again.
    EXPECT_EQ(calls, 1);
}

// The standard checkpoint's tower: prefix "model.vision_tower.", the patch kernel stored as a flat
// [d, 3 · T · p · p] matrix in (colour, frame, row, column) order, and the index approved by digest.
struct StandardTower {
    Json config = hybridModelTest::smallConfigJSON(true);
    checkpointTest::CheckpointFolder folder;
    std::map<std::string, tensor::Array> expected;
    Qwen4ExpApprovedDigests digests;

    // Writes the folder last, after change has run, so the digests always describe the altered
    // files. A test that alters a tensor thus gets past the digest check and reaches the one it is
    // about.
    explicit StandardTower(const std::function<void(StandardTower&)>& change = {}) {
        config["vision_config"] = zuvozEvorRuntimeTest::tinyVisionConfigJSON();
        const Qwen4ExpVisionEncoder44 tower(zuvozEvorRuntimeTest::tinyVisionConfiguration());
        for (auto [name, value] : checkpointTest::randomParameters(tower, "", 300)) {
            value = tensor::astype(value, tensor::Dtype::float32);
            // Recorded before the kernel is flattened, so expected holds what the encoder should
            // contain, not what the file contains.
            expected.emplace(name, value);
            if (name == "patch_embed.proj.weight") {
                // Moves colour in front of frame, row and column and then joins the four axes,
                // giving 32 rows of 3 · 2 · 16 · 16 = 1536 values. A reshape without the transpose
                // would have the same size but the wrong order.
                value = tensor::reshape(tensor::transpose(value, {0, 4, 1, 2, 3}), {32, 3 * 2 * 16 * 16});
            }
            folder.add("model-00001-of-00001.safetensors", {{"model.vision_tower." + name, value}});
        }
        if (change) change(*this);
        digests = folder.write(config);
    }

    // The approved digests are an argument so that a test can pass others than the folder's own.
    std::shared_ptr<Qwen4ExpLoadedVisionEncoder44> load(const Qwen4ExpApprovedDigests& approved) const {
        return Qwen4ExpVisionCheckpointLoader44::load(folder.path(), true, {}, {},
                                                      Qwen4ExpVisionTowerRules44{32, 2, 64}, approved);
    }
};

TEST(Qwen4ExpVisionCheckpointLoader44, ReLaysTheStandardFlatKernelAndChecksTheIndexDigest) {
    const StandardTower tower;
    const auto loaded = tower.load(tower.digests);
    for (const auto& [name, value] : loaded->model()->parameters().flattened()) {
        EXPECT_EQ(hybridModelTest::values(value), hybridModelTest::values(tower.expected.at(name))) << name;
    }
    // Only the index digest differs; the rest still match, so the failure must come from the
    // index.
    Qwen4ExpApprovedDigests otherIndex = tower.digests;
    otherIndex.index = std::string(64, '0');
    try {
        tower.load(otherIndex);
        FAIL() << "an index of another revision was read";
    } catch (const Qwen4ExpConfigurationError& error) {
        // The whole message is compared, so any change to its wording has to be made here too.
        EXPECT_STREQ(error.what(), "Invariant Zuvoz-Evor invalide : Qwen4 metadata differs from the approved revision.");
    }
    // A standard checkpoint's kernel is the flat matrix; a convolution kernel is not its layout.
    const StandardTower fiveDimensional([](StandardTower& t) {
        // This kernel has as many values as the flat one, 32 × 1536, so counting elements would
        // not tell them apart; the number of axes has to be checked.
        t.folder.shards.begin()->second.at("model.vision_tower.patch_embed.proj.weight") =
            tensor::zeros({32, 3, 2, 16, 16});
    });
    try {
        fiveDimensional.load(fiveDimensional.digests);
        FAIL() << "accepted";
    } catch (const ZuvozEvorVisionError44& error) {
        EXPECT_EQ(error.code(), ZuvozEvorVisionError44::Code::invalidConfiguration);
    }
}

}  // namespace ploven::qwen4ExpVisionCheckpointLoader44Tests
