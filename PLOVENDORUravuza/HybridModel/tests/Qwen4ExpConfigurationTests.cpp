/*
 * Checks that config.json is decoded, compared with an approved digest and validated, and that
 * each kind of failure has its own message. Most tests start from a small valid configuration,
 * change one part, write it to a temporary folder and compare the text of what loading throws. For
 * the standard kind the order is part of the contract: the digest comes before decoding, and the
 * model type is checked after it. The validation tables also fix which rule is reported when
 * several are broken.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::qwen4ExpConfigurationTests {

using hybridModelTest::smallConfigJSON;
using hybridModelTest::TemporaryFolder;
using hybridModelTest::writeText;
using LayerType = Qwen4ExpTextConfiguration::LayerType;

// Writes config.json and returns what loading it throws ("" when it loads).
std::string loadFailure(const std::string& contents, bool standard, const Qwen4ExpApprovedDigests& digests = {}) {
    // The folder is removed on return, so messages that contain its path can be compared by prefix
    // only.
    TemporaryFolder folder;
    writeText(folder.path() / "config.json", contents);
    try {
        Qwen4ExpConfiguration::load(folder.path(), standard, digests);
        return "";
    } catch (const Qwen4ExpConfigurationError& error) {
        return error.what();
    }
}

// Shorthand for the kind that needs no digest, so a changed configuration goes straight to
// decoding and validation.
std::string alternativeFailure(const Json& config) { return loadFailure(plainText(config), false); }

TEST(Qwen4ExpConfiguration, DecodesEveryKindOfField) {
    TemporaryFolder folder;
    Json config = smallConfigJSON(false);
    // Unknown keys must not prevent loading.
    config["text_config"]["unknown_key"] = "ignored";
    config["text_config"]["eos_token_id"] = 248046;
    // Eight different values, so two vision fields swapped in decoding would be noticed.
    config["vision_config"] = {{"hidden_size", 1},         {"intermediate_size", 2}, {"depth", 3},
                               {"num_heads", 4},           {"patch_size", 5},        {"spatial_merge_size", 6},
                               {"temporal_patch_size", 7}, {"out_hidden_size", 8}};
    // Both sections are present with different numbers (128 and 8 against 32 and 4), so the result
    // shows which one was read.
    config["quantization_config"] = {{"group_size", 128}, {"bits", 8}};
    config["quantization"] = {{"group_size", 32},
                              {"bits", 4},
                              {"mode", "affine"},
                              {"experts", {{"group_size", 32}, {"bits", 8}, {"mode", "mxfp8"}}}};
    writeText(folder.path() / "config.json", plainText(config));

    const Qwen4ExpConfiguration c = Qwen4ExpConfiguration::load(folder.path(), false);
    EXPECT_EQ(c.modelType, "qwen4_exp");
    EXPECT_EQ(c.architectures, std::vector<std::string>{"Qwen4ExpForConditionalGeneration"});
    EXPECT_EQ(c.imageTokenID, 248056);
    // An optional token id that the file leaves out stays empty instead of taking a number.
    EXPECT_EQ(c.visionEndTokenID, std::nullopt);
    const Qwen4ExpTextConfiguration& t = c.textConfiguration;
    EXPECT_EQ(t.hiddenSize, 64);
    EXPECT_EQ(t.layerTypes, (std::vector<LayerType>{LayerType::linearAttention, LayerType::linearAttention,
                                                    LayerType::linearAttention, LayerType::fullAttention}));
    EXPECT_EQ(t.numExpertsPerToken, 2);
    EXPECT_EQ(t.headsPerNgram, 1);
    EXPECT_EQ(t.makeNgramVocabSizeDivisibleBy, std::nullopt);
    EXPECT_EQ(t.eosTokenID, 248046);
    EXPECT_EQ(t.pleLayerIDs, std::vector<std::int64_t>{1});
    EXPECT_EQ(t.maxPositionEmbeddings, 4096);
    EXPECT_EQ(c.visionConfiguration, (Qwen4ExpVisionConfiguration{1, 2, 3, 4, 5, 6, 7, 8}));
    // "quantization" wins over "quantization_config".
    EXPECT_EQ(c.quantization, (Qwen4ExpQuantization{32, 4, "affine", Qwen4ExpQuantizationOverride{32, 8, "mxfp8"}}));
}

TEST(Qwen4ExpConfiguration, AbsentOptionalSectionsTakeTheirDefaults) {
    TemporaryFolder folder;
    Json config = smallConfigJSON(false);
    config.erase("architectures");
    config.erase("quantization");
    // With "quantization" gone, the older-style section is read in its place. A null mode counts
    // as absent and is not an error.
    config["quantization_config"] = {{"group_size", 64}, {"bits", 4}, {"mode", nullptr}};
    writeText(folder.path() / "config.json", plainText(config));
    const Qwen4ExpConfiguration c = Qwen4ExpConfiguration::load(folder.path(), false);
    EXPECT_TRUE(c.architectures.empty());
    EXPECT_EQ(c.visionConfiguration, (Qwen4ExpVisionConfiguration{1152, 4304, 27, 16, 16, 2, 2, 2560}));
    EXPECT_EQ(c.quantization, (Qwen4ExpQuantization{64, 4, std::nullopt, std::nullopt}));

    // With neither section the result is empty, which callers can tell apart from a section with
    // unusual values.
    config.erase("quantization_config");
    writeText(folder.path() / "config.json", plainText(config));
    EXPECT_EQ(Qwen4ExpConfiguration::load(folder.path(), false).quantization, std::nullopt);
}

TEST(Qwen4ExpConfiguration, MissingFileNamesTheConfigurationNotTheFolder) {
    TemporaryFolder folder;
    try {
        Qwen4ExpConfiguration::load(folder.path(), false);
        FAIL();
    } catch (const Qwen4ExpConfigurationError& error) {
        // The error carries the path of the file, not just that of the folder, and is compared by
        // value as well as by text.
        EXPECT_EQ(error, Qwen4ExpConfigurationError::missingConfig(folder.path() / "config.json"));
        EXPECT_EQ(std::string(error.what()), "config.json absent : " + (folder.path() / "config.json").string());
    }
}

TEST(Qwen4ExpConfiguration, UndecodableFilesAreInvalidJSON) {
    // Each case breaks one thing in an otherwise valid configuration. A missing or null required
    // key, a wrong type, an unknown layer name and a wrong top level share one message, which
    // names the file but not the key.
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> cases{
        {"no text_config", [](Json& c) { c.erase("text_config"); }},
        {"no model_type", [](Json& c) { c.erase("model_type"); }},
        {"null required key", [](Json& c) { c["text_config"]["vocab_size"] = nullptr; }},
        {"num_experts as text", [](Json& c) { c["text_config"]["num_experts"] = "4"; }},
        {"unknown layer type", [](Json& c) { c["text_config"]["layer_types"][0] = "sliding_attention"; }},
        {"eos_token_id list",
         [](Json& c) {
             c["text_config"]["eos_token_id"] = {1, 2};
         }},
        {"token id past 32 bits", [](Json& c) { c["image_token_id"] = 2147483648LL; }},
        {"vision_config without depth",
         [](Json& c) {
             c["vision_config"] = {{"hidden_size", 1},    {"intermediate_size", 2},  {"num_heads", 4},
                                   {"patch_size", 5},     {"spatial_merge_size", 6}, {"temporal_patch_size", 7},
                                   {"out_hidden_size", 8}};
         }},
        {"experts without bits",
         [](Json& c) {
             c["quantization"]["experts"] = {{"group_size", 32}};
         }},
        {"top level array", [](Json& c) { c = Json::array({1}); }},
    };
    for (const auto& [name, change] : cases) {
        TemporaryFolder folder;
        // Built afresh for each case, so one change cannot leak into the next.
        Json config = smallConfigJSON(false);
        change(config);
        writeText(folder.path() / "config.json", plainText(config));
        try {
            Qwen4ExpConfiguration::load(folder.path(), false);
            ADD_FAILURE() << name;
        } catch (const Qwen4ExpConfigurationError& error) {
            EXPECT_EQ(std::string(error.what()), "config.json invalide : " + (folder.path() / "config.json").string())
                << name;
        }
    }
    // Contents that do not parse at all are reported like JSON of the wrong form.
    EXPECT_EQ(loadFailure("{not json", false).rfind("config.json invalide : ", 0), 0u);
}

TEST(Qwen4ExpConfiguration, StandardFileMustBeTheApprovedOneByteForByte) {
    const std::string approved = plainText(smallConfigJSON(true));
    const Qwen4ExpApprovedDigests digests{SHA256::hex(approved), ""};
    EXPECT_EQ(loadFailure(approved, true, digests), "");

    const std::string differs = "Invariant Zuvoz-Evor invalide : Qwen4 metadata differs from the approved revision.";
    // A final newline changes no value in the configuration, yet the bytes differ and the digest
    // with them.
    EXPECT_EQ(loadFailure(approved + "\n", true, digests), differs);
    // Compared before decoding: a file that is not even JSON fails the digest, not the decoding.
    EXPECT_EQ(loadFailure("{not json", true, digests), differs);
    std::string upper = digests.configuration;
    // The digest is compared as text and case counts, so an uppercase copy of the right digest
    // does not match. The cast to unsigned char is needed because toupper is undefined for
    // negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(loadFailure(approved, true, {upper, ""}), differs);
    // A build that approves nothing loads no standard checkpoint.
    EXPECT_EQ(loadFailure(approved, true, {}), differs);
    // The alternative checkpoint is not compared.
    EXPECT_EQ(loadFailure(plainText(smallConfigJSON(false)) + "\n", false, digests), "");
}

TEST(Qwen4ExpConfiguration, ModelTypeFollowsTheCheckpointKind) {
    const std::string standardAsAlternative = plainText(smallConfigJSON(true));
    // Decoding succeeds here; the refusal comes from the model type, which must be the one
    // belonging to the requested kind.
    EXPECT_EQ(loadFailure(standardAsAlternative, false), "model_type Zuvoz-Evor inattendu : qwen4_moe");
    const std::string alternative = plainText(smallConfigJSON(false));
    // The digest of this very text is supplied so that loading gets past the comparison and
    // reaches the model type check.
    EXPECT_EQ(loadFailure(alternative, true, {SHA256::hex(alternative), ""}),
              "model_type Zuvoz-Evor inattendu : qwen4_exp");
}

TEST(Qwen4ExpConfiguration, ValidationReportsTheFirstBrokenRuleWithItsText) {
    const std::string invariant = "Invariant Zuvoz-Evor invalide : ";
    // Each change gets the text_config section only. Some cases break two rules on purpose, to fix
    // which one is reported first.
    const std::vector<std::pair<std::function<void(Json&)>, std::string>> cases{
        {[](Json& t) {
             // The list is longer than the layer count here and shorter in the next case; both are
             // errors, and the message gives the expected number before the one found.
             t["num_hidden_layers"] = 40;
             t["layer_types"] = Json(std::vector<std::string>(48, "full_attention"));
         },
         "Nombre de layer_types invalide : attendu 40, obtenu 48"},
        {[](Json& t) {
             // Five layers against four types, with hc_count broken too: the layer count is
             // reported, so it is checked before hc_count.
             t["num_hidden_layers"] = 5;
             t["hc_count"] = 8;
         },
         "Nombre de layer_types invalide : attendu 5, obtenu 4"},
        {[](Json& t) { t["layer_types"] = Json(std::vector<std::string>(4, "linear_attention")); },
         "La configuration Zuvoz-Evor ne contient aucune couche full_attention."},
        {[](Json& t) {
             // Zero layers and an empty list agree with each other, so the count rule passes and
             // the missing full_attention layer is what gets reported.
             t["num_hidden_layers"] = 0;
             t["layer_types"] = Json::array();
         },
         "La configuration Zuvoz-Evor ne contient aucune couche full_attention."},
        {[](Json& t) {
             // Both values are wrong and hc_count is reported, so it is checked before ngram_size.
             t["hc_count"] = 8;
             t["ngram_size"] = 4;
         },
         invariant + "hc_count doit valoir 4"},
        {[](Json& t) { t["split_ngram_parts"] = 16; }, invariant + "split_ngram_parts doit valoir 128"},
        {[](Json& t) { t["ngram_size"] = 4; }, invariant + "ngram_size doit valoir 3"},
        {[](Json& t) { t["indexer_budget"] = 0; }, invariant + "les paramètres QSA indexer doivent être positifs"},
        {[](Json& t) { t["indexer_compress_ratio"] = 0; },
         invariant + "les paramètres QSA indexer doivent être positifs"},
        // Values no layer could be built from.
        {[](Json& t) { t["num_key_value_heads"] = 0; }, invariant + "les dimensions du modèle doivent être positives"},
        {[](Json& t) { t["vocab_size"] = -1; }, invariant + "les dimensions du modèle doivent être positives"},
        {[](Json& t) { t["hidden_size"] = std::int64_t{1} << 62; },
         invariant + "hidden_size × hc_count dépasse 64 bits"},
        {[](Json& t) { t["num_key_value_heads"] = 3; },
         invariant + "num_key_value_heads doit diviser num_attention_heads"},
        {[](Json& t) { t["head_dim"] = 32; }, invariant + "head_dim doit valoir au moins 64"},
        {[](Json& t) { t["linear_num_key_heads"] = 0; },
         invariant + "linear_num_key_heads doit être positif et diviser linear_num_value_heads"},
        {[](Json& t) { t["linear_num_key_heads"] = 3; },
         invariant + "linear_num_key_heads doit être positif et diviser linear_num_value_heads"},
        {[](Json& t) { t["num_experts_per_tok"] = 0; },
         invariant + "num_experts_per_tok doit être compris entre 1 et num_experts"},
        {[](Json& t) { t["num_experts_per_tok"] = 5; },
         invariant + "num_experts_per_tok doit être compris entre 1 et num_experts"},
        {[](Json& t) { t["indexer_kv_heads"] = 2; }, invariant + "indexer_kv_heads doit valoir 1"},
        {[](Json& t) { t["indexer_budget"] = 3; },
         invariant + "indexer_budget doit être au moins indexer_compress_ratio"},
        {[](Json& t) { t["heads_per_ngram"] = 0; }, invariant + "heads_per_ngram doit être positif"},
        {[](Json& t) { t["heads_per_ngram"] = 3; },
         invariant + "ple_embed_dim doit se répartir en têtes n-gram de groupes entiers"},
        // 64 values in 4 heads of 16: no whole group of 32 in a head's table.
        {[](Json& t) { t["heads_per_ngram"] = 2; },
         invariant + "ple_embed_dim doit se répartir en têtes n-gram de groupes entiers"},
        {[](Json& t) {
             // Layer 1 is a linear attention layer and acceptable; 4 is past the last of the four
             // layers, numbered 0 to 3, so the list is refused because of its second entry.
             t["ple_layer_ids"] = {1, 4};
         },
         invariant + "ple_layer_ids ne doit désigner que des couches linear_attention"},
    };
    for (const auto& [change, expected] : cases) {
        Json config = smallConfigJSON(false);
        // Only the section is passed on, but by reference, so the change lands in the
        // configuration that is written.
        change(config["text_config"]);
        EXPECT_EQ(alternativeFailure(config), expected);
    }
}

TEST(Qwen4ExpConfiguration, PackingsThatNameAModeMustBeBuildable) {
    // One text serves both fields and both places, the model-wide packing and the one for experts.
    const std::string refused =
        "Invariant Zuvoz-Evor invalide : quantization : group_size doit être positif et bits valoir 2, 3, 4, 5, 6 ou 8";
    const std::vector<std::pair<Json, std::string>> cases{
        {{{"group_size", 64}, {"bits", 7}, {"mode", "affine"}}, refused},
        {{{"group_size", 0}, {"bits", 4}, {"mode", "affine"}}, refused},
        {{{"group_size", 32},
          {"bits", 4},
          {"mode", "affine"},
          {"experts", {{"group_size", 32}, {"bits", 7}, {"mode", "affine"}}}},
         refused},
        // Without a known mode the layers are built unquantised, so the values do not matter.
        {{{"group_size", 0}, {"bits", 7}}, ""},
        {{{"group_size", 0}, {"bits", 7}, {"mode", "unknown"}}, ""},
        {{{"group_size", 32}, {"bits", 4}, {"mode", "affine"}, {"experts", {{"group_size", 0}, {"bits", 7}}}}, ""},
        // The mixers' rank is the input width of a quantised projection: 32 values are not groups of 64.
        {{{"group_size", 64}, {"bits", 4}, {"mode", "affine"}},
         "Invariant Zuvoz-Evor invalide : les largeurs des projections quantifiées doivent être des multiples de "
         "group_size"},
        {{{"group_size", 32},
          {"bits", 4},
          {"mode", "affine"},
          {"experts", {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}}}},
         "Invariant Zuvoz-Evor invalide : les largeurs des projections quantifiées doivent être des multiples de "
         "group_size"},
    };
    for (const auto& [section, expected] : cases) {
        Json config = smallConfigJSON(false);
        // Replaces the whole section, so a key left out of a case is really absent and not
        // inherited from the small configuration.
        config["quantization"] = section;
        // Several cases expect the same text, so the section is printed to tell which one failed.
        EXPECT_EQ(alternativeFailure(config), expected) << plainText(section);
    }
}

TEST(Qwen4ExpConfiguration, ValidateAppliesToConfigurationsBuiltInCode) {
    // Decoding alone involves no file and no digest, so the rules can be tried on an object
    // changed in memory.
    Qwen4ExpConfiguration c = decodeJSON<Qwen4ExpConfiguration>(smallConfigJSON(true));
    EXPECT_NO_THROW(c.validate(true));
    c.textConfiguration.indexerKVHeads = 2;
    // Changing a field afterwards does not raise an error by itself; code that alters a
    // configuration has to call validate again.
    EXPECT_THROW(c.validate(true), Qwen4ExpConfigurationError);
}

}  // namespace ploven::qwen4ExpConfigurationTests
