/*
 * Checks how the safetensors index of a model folder is turned into tensor names grouped by layer
 * and shard file. The fixture writes an index from a weight map and gives the digest of the text
 * it wrote, which the standard checkpoint kind needs in order to load. The tests then cover the
 * grouping for both checkpoint kinds, the single error shared by malformed or missing indexes, and
 * the order in which parsing and the digest comparison report a problem.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointLayerIndex.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfigurationError.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::qwen4ExpCheckpointLayerIndexTests {

using hybridModelTest::TemporaryFolder;
using hybridModelTest::writeText;
using Shards = std::map<std::string, std::vector<std::string>>;

struct IndexFolder {
    TemporaryFolder folder;
    std::string text;
    // The text is built in the initialiser list and kept, because the digest and later rewrites of
    // the file both start from exactly these characters.
    explicit IndexFolder(const Json& weightMap) : text(plainText(Json{{"metadata", {{"total_size", 1}}},
                                                                      {"weight_map", weightMap}})) {
        writeText(folder.path() / "model.safetensors.index.json", text);
    }
    // Hashes the text kept in memory, not the file, so a test that rewrites the file still holds
    // the digest of the first contents.
    Qwen4ExpApprovedDigests approved() const { return {"", SHA256::hex(text)}; }
    std::filesystem::path indexPath() const { return folder.path() / "model.safetensors.index.json"; }
};

TEST(Qwen4ExpCheckpointLayerIndex, GroupsLayerTensorsByLayerAndShard) {
    // Ten entries, of which four belong to layers 3 and 10 in the standard naming. The others have
    // a layer part that is not a number or is empty, no tensor name after the number, the other
    // kind's prefix, or no layer at all.
    const IndexFolder standard(Json{{"model.layers.3.mlp.gate.weight", "b.safetensors"},
                                    {"model.layers.3.linear_attn.out_proj.weight", "a.safetensors"},
                                    {"model.layers.3.linear_attn.in_proj_z.weight", "a.safetensors"},
                                    {"model.layers.10.mlp.gate.weight", "a.safetensors"},
                                    {"model.layers.x.mlp.gate.weight", "a.safetensors"},
                                    {"model.layers.12", "a.safetensors"},
                                    {"model.layers..weight", "a.safetensors"},
                                    {"language_model.model.layers.0.mlp.gate.weight", "a.safetensors"},
                                    {"model.embed_tokens.weight", "a.safetensors"},
                                    {"lm_head.weight", "a.safetensors"}});
    const Qwen4ExpCheckpointLayerIndex index(standard.folder.path(), true, standard.approved());
    EXPECT_EQ(index.keysByLayer.size(), 2u);
    // Within a shard the expected names are in alphabetical order, in_proj_z before out_proj.
    EXPECT_EQ(index.selectedKeys(3, true),
              (Shards{{"a.safetensors",
                       {"model.layers.3.linear_attn.in_proj_z.weight", "model.layers.3.linear_attn.out_proj.weight"}},
                      {"b.safetensors", {"model.layers.3.mlp.gate.weight"}}}));
    EXPECT_EQ(index.selectedKeys(10, true), (Shards{{"a.safetensors", {"model.layers.10.mlp.gate.weight"}}}));
    // Layer 0 appears only under the language_model. prefix, so for the standard kind it is absent
    // and the result is empty, not an error.
    EXPECT_TRUE(index.selectedKeys(0, true).empty());
    EXPECT_TRUE(index.selectedKeys(3, false).empty()) << "asked for by the other checkpoint kind";

    // The same file read as the other kind keeps only the prefixed entry. No digests are passed,
    // since this kind loads without them.
    const Qwen4ExpCheckpointLayerIndex alternative(standard.folder.path(), false);
    EXPECT_EQ(alternative.selectedKeys(0, false),
              (Shards{{"a.safetensors", {"language_model.model.layers.0.mlp.gate.weight"}}}));
    EXPECT_EQ(alternative.keysByLayer.size(), 1u);
}

TEST(Qwen4ExpCheckpointLayerIndex, MalformedIndexesAreInvalid) {
    // The last case puts its bad shard name on a key outside the layers: shard names are checked
    // even for entries that the grouping would leave out.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not JSON", "{"},
        {"an array", "[]"},
        {"no weight_map", R"({"metadata":{}})"},
        {"weight_map not an object", R"({"weight_map":[]})"},
        {"a shard that is a number", R"({"weight_map":{"model.layers.0.a":3}})"},
        // Shard names are one component of the model folder.
        {"a shard path", R"({"weight_map":{"model.layers.0.a":"sub/a.safetensors"}})"},
        {"a parent", R"({"weight_map":{"model.layers.0.a":".."}})"},
        {"an absolute path", R"({"weight_map":{"model.layers.0.a":"/etc/passwd"}})"},
        {"a NUL", "{\"weight_map\":{\"model.layers.0.a\":\"a\\u0000b\"}}"},
        {"an empty name", R"({"weight_map":{"embed":""}})"},
    };
    for (const auto& [name, text] : cases) {
        TemporaryFolder folder;
        writeText(folder.path() / "model.safetensors.index.json", text);
        try {
            Qwen4ExpCheckpointLayerIndex index(folder.path(), false);
            // ADD_FAILURE records the case and lets the loop go on, where FAIL would leave the
            // test at the first bad case.
            ADD_FAILURE() << name;
        } catch (const Qwen4ExpCheckpointSliceLoaderError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Index Zuvoz-Evor invalide : " + (folder.path() / "model.safetensors.index.json").string())
                << name;
        }
    }
    // A folder with no index file gives the same exception type as an unreadable index.
    TemporaryFolder empty;
    EXPECT_THROW(Qwen4ExpCheckpointLayerIndex(empty.path(), false), Qwen4ExpCheckpointSliceLoaderError);
}

TEST(Qwen4ExpCheckpointLayerIndex, StandardIndexMustBeTheApprovedFile) {
    const IndexFolder standard(Json{{"model.layers.0.mlp.gate.weight", "a.safetensors"}});
    EXPECT_NO_THROW(Qwen4ExpCheckpointLayerIndex(standard.folder.path(), true, standard.approved()));
    // One trailing space keeps the JSON valid and its content equal, so only the digest comparison
    // can refuse it.
    writeText(standard.indexPath(), standard.text + " ");
    try {
        Qwen4ExpCheckpointLayerIndex index(standard.folder.path(), true, standard.approved());
        FAIL();
    } catch (const Qwen4ExpConfigurationError& error) {
        EXPECT_EQ(error, Qwen4ExpConfigurationError::invariant("Qwen4 metadata differs from the approved revision."));
    }
    // A broken file is reported as such before its digest is looked at.
    writeText(standard.indexPath(), "{");
    EXPECT_THROW(Qwen4ExpCheckpointLayerIndex(standard.folder.path(), true, standard.approved()),
                 Qwen4ExpCheckpointSliceLoaderError);
}

}  // namespace ploven::qwen4ExpCheckpointLayerIndexTests
