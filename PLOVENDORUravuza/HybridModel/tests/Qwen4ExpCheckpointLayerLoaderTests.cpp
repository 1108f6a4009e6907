/*
 * Builds small checkpoints on disk from random layer parameters and checks that loading a layer
 * gives those parameters back. Each fixture derives two things from one set of arrays: the tensors
 * as the files store them and the parameters expected after loading. It then writes the shards and
 * keeps the resulting digests for the load options. The tests compare loaded layers with the
 * expectation, check the announced reads and the counters, and pin the messages for tensors that
 * do not fit. The second fixture does the same for a layer whose n-gram tables stay on disk.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointLayerLoader.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/CheckpointTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpWeightSanitizer.hpp"

#include <gtest/gtest.h>

namespace ploven::qwen4ExpCheckpointLayerLoaderTests {

using checkpointTest::AllocationLog;
using checkpointTest::CheckpointFolder;
using checkpointTest::expectParameters;
using checkpointTest::failure;
using tensor::Array;
using tensor::Dtype;
using Parameters = std::map<std::string, Array>;

// Layers 1 (linear attention) and 3 (full attention) of the small configuration, quantised 4-bit in
// groups of 32, every parameter the layer has written in the checkpoint layout of its kind: the standard
// checkpoint stores norm weights plus one and each mixer's block-inject rows under its input-mix rows.
// Token-mixer tensors go to one shard, the rest to another.
struct LayerCheckpoint {
    bool standard;
    Qwen4ExpConfiguration configuration;
    CheckpointFolder folder;
    // Expected parameters by layer number, under the layer's own names without the checkpoint
    // prefix.
    std::map<std::int64_t, Parameters> expected;
    // Taken from the files as finally written, so a checkpoint altered by a test still passes the
    // digest comparison and fails for the reason under test.
    Qwen4ExpApprovedDigests digests;

    explicit LayerCheckpoint(bool standardQwen4, const std::function<void(LayerCheckpoint&)>& change = {})
        : standard(standardQwen4),
          configuration(decodeJSON<Qwen4ExpConfiguration>(hybridModelTest::smallConfigJSON(standardQwen4))) {
        const auto spec = Qwen4ExpQuantizationSpec::modelWide(configuration.quantization);
        for (const std::int64_t layer : {1, 3}) {
            Qwen4ExpDecoderLayer::Options options;
            options.quantization = spec;
            options.expertsQuantization = spec;
            options.standardQwen4 = standard;
            const Qwen4ExpDecoderLayer layout(configuration.textConfiguration, layer, options);
            Parameters stored = checkpointTest::randomParameters(layout, "", 100 * static_cast<std::uint64_t>(layer));
            Parameters& want = expected[layer];
            // Copied before the layout changes below, so the expectation keeps the down and inject
            // rows as separate parameters.
            want = stored;
            if (standard) {
                for (auto& [name, value] : stored) {
                    if (!Qwen4ExpWeightSanitizer::isShiftedZeroCenteredNormKey(name)) continue;
                    value = tensor::add(tensor::astype(value, Dtype::float32), Array(1.0f));
                    // The expectation repeats the float32 round trip instead of keeping the random
                    // value, because adding one loses low bits: 1e-9 + 1 rounds to 1, and
                    // subtracting 1 gives 0. Comparing with the original value could fail on
                    // rounding alone.
                    want.at(name) = tensor::subtract(value, Array(1.0f));
                }
                for (const std::string mixer : {"attn_hyper_connection.", "mlp_hyper_connection."}) {
                    for (const std::string suffix : {"weight", "scales", "biases"}) {
                        const std::string down = mixer + "input_mix_weight_down." + suffix;
                        const std::string inject = mixer + "block_inject_weight." + suffix;
                        // The inject rows go below the down rows on axis 0. Weight, scales and
                        // biases are joined alike, so row n of each part still describes the same
                        // quantised row.
                        stored.at(down) = tensor::concatenate({stored.at(down), stored.at(inject)}, 0);
                        stored.erase(inject);
                    }
                }
            }
            const std::string prefix = prefixOf(layer);
            for (const auto& [name, value] : stored) {
                // rfind with position 0 is a prefix test. Both layers have tensors of both sorts,
                // so loading either one has to open two shards.
                const bool mixer = name.rfind("linear_attn.", 0) == 0 || name.rfind("self_attn.", 0) == 0;
                folder.add(mixer ? "model-00001-of-00002.safetensors" : "model-00002-of-00002.safetensors",
                           {{prefix + name, value}});
            }
        }
        // Runs once the shards are filled and before they are written, so a test can add, cut or
        // replace tensors and the index and digests follow the change.
        if (change) change(*this);
        digests = folder.write(hybridModelTest::smallConfigJSON(standard));
    }

    std::string prefixOf(std::int64_t layer) const {
        // The closing dot matters for prefix tests: "model.layers.1." does not match a name in
        // layer 10.
        return std::string(standard ? "model.layers." : "language_model.model.layers.") + std::to_string(layer) + ".";
    }

    // Leaves the index unset. Tests that want a ready-made index assign it afterwards; the others
    // let the load work from the folder.
    Qwen4ExpLayerLoadOptions options(const Qwen4ExpAllocationHook& hook = {}) const {
        Qwen4ExpLayerLoadOptions o;
        o.standardQwen4 = standard;
        o.beforeAllocation = hook;
        o.digests = digests;
        return o;
    }

    Qwen4ExpLoadedDecoderLayer load(std::int64_t layer, const Qwen4ExpLayerLoadOptions& o) const {
        return Qwen4ExpCheckpointLayerLoader::load(layer, folder.path(), o);
    }
};

TEST(Qwen4ExpCheckpointLayerLoader, LoadsEachLayerOfEitherKindAfterAnnouncingEveryRead) {
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "standard" : "alternative");
        const LayerCheckpoint checkpoint(standard);
        const Qwen4ExpCheckpointLayerIndex index(checkpoint.folder.path(), standard, checkpoint.digests);
        for (const std::int64_t layer : {1, 3}) {
            AllocationLog log;
            Qwen4ExpLayerLoadOptions options = checkpoint.options(log.hook());
            options.index = index;
            const Qwen4ExpLoadedDecoderLayer loaded = checkpoint.load(layer, options);
            ASSERT_NE(loaded.layer, nullptr);
            EXPECT_EQ(loaded.layerIndex, layer);
            EXPECT_EQ(loaded.layer->isLinear(), layer == 1);
            expectParameters(*loaded.layer, checkpoint.expected.at(layer));

            // Rebuilds the expected announcements by walking the shards and their tensors in
            // stored order. Each read is announced as twice the tensor's size, so a tensor of 1024
            // bytes appears as 2048.
            std::vector<std::uint64_t> announced;
            std::int64_t listed = 0;
            for (const auto& [shard, tensors] : checkpoint.folder.shards) {
                for (const auto& [name, tensor] : tensors) {
                    if (name.rfind(checkpoint.prefixOf(layer), 0) != 0) continue;
                    announced.push_back(2 * tensor.nbytes());
                    ++listed;
                }
            }
            EXPECT_EQ(log.bytes, announced);
            std::int64_t bytes = 0;
            // Counted over the parameters after loading, not over the stored tensors.
            for (const auto& [name, value] : checkpoint.expected.at(layer))
                bytes += static_cast<std::int64_t>(value.nbytes());
            // Stored tensors are counted before the joined rows are split. In the standard kind
            // that is six fewer than the expected parameters: two mixers times weight, scales and
            // biases.
            EXPECT_EQ(loaded.tensorCount, listed);
            EXPECT_EQ(loaded.shardCount, 2);
            EXPECT_EQ(loaded.materializedBytes, bytes);
        }
    }
}

TEST(Qwen4ExpCheckpointLayerLoader, MappedLoadNeedsNoHookAndCanLeaveParametersUnevaluated) {
    const LayerCheckpoint checkpoint(true);
    AllocationLog log;
    Qwen4ExpLayerLoadOptions options = checkpoint.options(log.hook());
    // With uncached reads off, the hook stays silent even though one is given. With materialize
    // off as well, no bytes are counted, yet the parameters still compare equal once their values
    // are needed.
    options.uncachedIO = false;
    options.materialize = false;
    const Qwen4ExpLoadedDecoderLayer loaded = checkpoint.load(3, options);
    EXPECT_TRUE(log.bytes.empty());
    EXPECT_EQ(loaded.materializedBytes, 0);
    expectParameters(*loaded.layer, checkpoint.expected.at(3));
}

TEST(Qwen4ExpCheckpointLayerLoader, DequantisedLoadUsesEachWeightsOwnPacking) {
    const LayerCheckpoint checkpoint(false);
    Qwen4ExpLayerLoadOptions options = checkpoint.options();
    // Asks for plain float weights in place of the packed triples, except for the gates handled
    // further down.
    options.useCheckpointQuantization = false;
    const Qwen4ExpLoadedDecoderLayer loaded = checkpoint.load(1, options);
    const Parameters& stored = checkpoint.expected.at(1);
    Parameters expected;
    for (const auto& [name, value] : stored) {
        if (name.ends_with(".scales") || name.ends_with(".biases")) continue;
        // Drops the seven characters of ".weight", so the matching scales and biases can be looked
        // up under the same base name.
        const std::string base = name.substr(0, name.size() - 7);
        const bool gate = name.rfind("mlp.gate.", 0) == 0 || name.rfind("mlp.shared_expert_gate.", 0) == 0;
        // Gates, tensors that are not weights and weights without scales were not packed with the
        // model-wide setting, or must stay packed, so they are expected exactly as stored.
        if (gate || !name.ends_with(".weight") || stored.count(base + ".scales") == 0) {
            expected.emplace(name, value);
            continue;
        }
        expected.emplace(name, tensor::dequantize(value, stored.at(base + ".scales"), stored.at(base + ".biases"), 32,
                                                  4, tensor::QuantizationMode::affine, Dtype::float32));
    }
    // The alternative checkpoint's router and shared-expert gate are 8-bit layers of their own in every build of
    // the layer: their packed triples stay as stored.
    for (const std::string gate : {"mlp.gate.", "mlp.shared_expert_gate."}) {
        for (const std::string part : {"weight", "scales", "biases"}) {
            // The loop above skipped every scales and biases entry, so those of the gates have to
            // be put back here; the weight is merely set again to the same value.
            expected.insert_or_assign(gate + part, stored.at(gate + part));
        }
    }
    expectParameters(*loaded.layer, expected);
    for (const auto& [name, value] : loaded.layer->parameters().flattened()) {
        if (name.rfind("mlp.gate.", 0) == 0 || name.rfind("mlp.shared_expert_gate.", 0) == 0) continue;
        // Apart from the two gates, the built layer must not declare packed parts at all;
        // comparing values alone would not say this as directly.
        EXPECT_FALSE(name.ends_with(".scales") || name.ends_with(".biases")) << name;
    }

    // The standard checkpoint's joined input-mix rows need the packed triple, which dequantising removed.
    const LayerCheckpoint standard(true);
    Qwen4ExpLayerLoadOptions standardOptions = standard.options();
    standardOptions.useCheckpointQuantization = false;
    // The missing tensor is named without the "model.layers.1." prefix, so the message gives the
    // layer's own parameter name, unlike the raw checkpoint names in the refusals below.
    EXPECT_EQ(failure([&] { standard.load(1, standardOptions); }),
              "Tenseur Zuvoz-Evor absent du shard sélectionné : attn_hyper_connection.input_mix_weight_down.scales");
}

TEST(Qwen4ExpCheckpointLayerLoader, LayersTheCheckpointDoesNotHoldAreUnsupported) {
    const LayerCheckpoint checkpoint(true);
    // A negative number, a layer left out of the files and a number past the last stored layer
    // give the same message.
    for (const std::int64_t layer : {-1, 2, 4}) {
        EXPECT_EQ(failure([&] { checkpoint.load(layer, checkpoint.options()); }),
                  "La tranche Zuvoz-Evor ne supporte pas encore la couche " + std::to_string(layer) + ".");
    }
    // An index built for the other checkpoint kind selects nothing.
    Qwen4ExpLayerLoadOptions options = checkpoint.options();
    // This index looks for the language_model. prefix in a folder written with the standard names,
    // so layer 1 has no entries even though its tensors are there.
    options.index = Qwen4ExpCheckpointLayerIndex(checkpoint.folder.path(), false);
    EXPECT_EQ(failure([&] { checkpoint.load(1, options); }),
              "La tranche Zuvoz-Evor ne supporte pas encore la couche 1.");
}

TEST(Qwen4ExpCheckpointLayerLoader, TensorsThatDoNotFitTheLayerAreRefusedByName) {
    const std::string missing = "Tenseur Zuvoz-Evor absent du shard sélectionné : ";
    {
        const LayerCheckpoint rotary(true, [](LayerCheckpoint& c) {
            // A tensor that is stored but matches no parameter of the layer is refused instead of
            // being ignored, and is reported under its full checkpoint name.
            c.folder.add("model-00002-of-00002.safetensors",
                         {{"model.layers.1.rotary_emb.inv_freq", tensor::zeros({4})}});
        });
        EXPECT_EQ(failure([&] { rotary.load(1, rotary.options()); }), missing + "model.layers.1.rotary_emb.inv_freq");
    }
    {
        const LayerCheckpoint listedOnly(false, [](LayerCheckpoint& c) {
            // Adds a name to the index alone. The shard it points to does not hold the tensor, and
            // the load must say so instead of going on without it.
            c.folder.extraIndexEntries["language_model.model.layers.1.mlp.gate.bias"] =
                "model-00002-of-00002.safetensors";
        });
        EXPECT_EQ(failure([&] { listedOnly.load(1, listedOnly.options()); }),
                  missing + "language_model.model.layers.1.mlp.gate.bias");
    }
    {
        // Both spellings of one n-gram table normalise to the same parameter.
        const LayerCheckpoint twice(false, [](LayerCheckpoint& c) {
            // The names differ only in "shard_0" and "shards_0"; both become "shards.0". Keeping
            // either one silently would make the result depend on reading order.
            c.folder.add("model-00002-of-00002.safetensors",
                         {{"language_model.model.layers.1.ple.ngram_embedding.shard_0.weight", tensor::zeros({2})},
                          {"language_model.model.layers.1.ple.ngram_embedding.shards_0.weight", tensor::zeros({2})}});
        });
        EXPECT_EQ(failure([&] { twice.load(1, twice.options()); }),
                  "Deux tenseurs du checkpoint correspondent au même paramètre : ple.ngram_embedding.shards.0.weight");
    }
    {
        const LayerCheckpoint unjoined(true, [](LayerCheckpoint& c) {
            auto& shard = c.folder.shards.at("model-00002-of-00002.safetensors");
            const std::string name = "model.layers.1.mlp_hyper_connection.input_mix_weight_down.biases";
            // Keeps the first 32 rows of the biases only, so they no longer line up with the
            // joined weight and scales and cannot be split into down and inject rows.
            shard.at(name) = tensor::sliceAxis(shard.at(name), 0, 0, 32);
        });
        EXPECT_EQ(failure([&] { unjoined.load(1, unjoined.options()); }),
                  missing + "mlp_hyper_connection.input_mix_weight_down.biases");
    }
    {
        const LayerCheckpoint misshapen(false, [](LayerCheckpoint& c) {
            auto& shard = c.folder.shards.at("model-00002-of-00002.safetensors");
            shard.at("language_model.model.layers.3.mlp.gate.weight") = tensor::zeros({3, 8}, Dtype::uint32);
        });
        // Only the parameter name is looked for, which leaves the rest of the shape message free
        // to change.
        EXPECT_NE(failure([&] { misshapen.load(3, misshapen.options()); }).find("mlp.gate.weight"), std::string::npos);
    }
}

}  // namespace ploven::qwen4ExpCheckpointLayerLoaderTests

namespace ploven::qwen4ExpCheckpointLayerLoaderTests {

// Layer 0 of the standard checkpoint with its per-layer embedding: 16 n-gram heads of 32 values, whose
// tables (one per head, of the head's vocabulary size) stay on disk for the lazy storage.
struct PLECheckpoint {
    // The altered configuration is kept because it is also the one written to the folder; the
    // layer built here and the layer being loaded must agree on the head sizes.
    Json config = hybridModelTest::smallConfigJSON(true);
    CheckpointFolder folder;
    Parameters expected;
    // Row count of each head's table, as the embedding itself computes it from the configuration.
    std::vector<std::int64_t> headRows;
    Qwen4ExpApprovedDigests digests;
    // The n-gram tables are counted apart from the other tensors because they enter the loaded
    // tensor count but not the announced reads.
    std::int64_t tableTensors = 0;

    // A non-zero argument makes the first table longer than its head's vocabulary, which gives a
    // checkpoint the load must refuse.
    explicit PLECheckpoint(std::int64_t extraRowsInFirstTable = 0) {
        config["text_config"]["heads_per_ngram"] = 8;
        // With 16 heads, 512 values give 512 / 16 = 32 per head, exactly one quantisation group of
        // 32.
        config["text_config"]["ple_embed_dim"] = 512;
        const Qwen4ExpConfiguration c = decodeJSON<Qwen4ExpConfiguration>(config);
        Qwen4ExpDecoderLayer::Options options;
        options.quantization = Qwen4ExpQuantizationSpec::modelWide(c.quantization);
        options.expertsQuantization = options.quantization;
        options.pleLayerIndex = 0;
        const Qwen4ExpDecoderLayer layout(c.textConfiguration, 0, options);
        const Qwen4ExpNGramEmbedding& embedding = *layout.ple()->pleEmbedding();
        headRows = embedding.headVocabSizes();
        Parameters computed;
        for (const auto& [key, own] : embedding.parameters().flattened())
            computed.emplace("ple.ple_embedding." + key, own);
        // Name and value are taken by copy, since the value may be shifted before it is stored.
        for (auto [name, value] : checkpointTest::randomParameters(layout, "", 7)) {
            // The tables are written separately below and are left out of the expectation, as they
            // do not become parameters of the loaded layer.
            if (name.find(".ngram_embedding.") != std::string::npos) continue;
            if (computed.count(name) != 0) {
                // Computed by the embedding itself: what the checkpoint holds there is not used.
                expected.emplace(name, computed.at(name));
            } else if (Qwen4ExpWeightSanitizer::isShiftedZeroCenteredNormKey(name)) {
                value = tensor::add(tensor::astype(value, Dtype::float32), Array(1.0f));
                expected.emplace(name, tensor::subtract(value, Array(1.0f)));
            } else {
                expected.emplace(name, value);
            }
            folder.add("model-00001-of-00002.safetensors", {{"model.layers.0." + name, value}});
        }
        // The joins are made in place on the shard already filled. The expectation was recorded in
        // the loop above and still holds the parts separately.
        Parameters& stored = folder.shards.at("model-00001-of-00002.safetensors");
        for (const std::string mixer : {"attn_hyper_connection.", "mlp_hyper_connection."}) {
            for (const std::string suffix : {"weight", "scales", "biases"}) {
                const std::string down = "model.layers.0." + mixer + "input_mix_weight_down." + suffix;
                const std::string inject = "model.layers.0." + mixer + "block_inject_weight." + suffix;
                stored.at(down) = tensor::concatenate({stored.at(down), stored.at(inject)}, 0);
                stored.erase(inject);
            }
        }
        for (std::size_t head = 0; head < headRows.size(); ++head) {
            const std::int64_t rows = headRows[head] + (head == 0 ? extraRowsInFirstTable : 0);
            const std::string table = "model.layers.0.ple.ple_embedding.ngram_embedding." + std::to_string(head) + ".";
            folder.add("model-00002-of-00002.safetensors",
                       {{table + "weight", tensor::zeros({rows, 4}, Dtype::uint32)},
                        {table + "scales", tensor::zeros({rows, 1}, Dtype::bfloat16)},
                        {table + "biases", tensor::zeros({rows, 1}, Dtype::bfloat16)}});
            tableTensors += 3;
        }
        digests = folder.write(config);
    }
};

TEST(Qwen4ExpCheckpointLayerLoader, PerLayerEmbeddingTablesStayOnDisk) {
    const PLECheckpoint checkpoint;
    AllocationLog log;
    Qwen4ExpLayerLoadOptions options;
    // The checkpoint kind is not set, so this test relies on the default options reading the
    // standard naming.
    options.beforeAllocation = log.hook();
    options.digests = checkpoint.digests;
    const Qwen4ExpLoadedDecoderLayer loaded = Qwen4ExpCheckpointLayerLoader::load(0, checkpoint.folder.path(), options);
    ASSERT_NE(loaded.layer->ple(), nullptr);
    expectParameters(*loaded.layer, checkpoint.expected);
    const auto stored =
        static_cast<std::int64_t>(checkpoint.folder.shards.at("model-00001-of-00002.safetensors").size());
    // The count covers the three parts of each head's table: with 16 heads, 48 more than the
    // tensors of the first shard.
    EXPECT_EQ(loaded.tensorCount, stored + checkpoint.tableTensors);
    EXPECT_EQ(loaded.shardCount, 2);
    EXPECT_EQ(static_cast<std::int64_t>(log.bytes.size()), stored) << "the tables are never read whole";

    // One extra row in the first table is enough for refusal, and the error names the index file
    // instead of the table.
    const PLECheckpoint mismatched(1);
    Qwen4ExpLayerLoadOptions mismatchedOptions;
    mismatchedOptions.digests = mismatched.digests;
    EXPECT_EQ(failure([&] { Qwen4ExpCheckpointLayerLoader::load(0, mismatched.folder.path(), mismatchedOptions); }),
              "Index Zuvoz-Evor invalide : " + (mismatched.folder / "model.safetensors.index.json").string());
}

}  // namespace ploven::qwen4ExpCheckpointLayerLoaderTests
