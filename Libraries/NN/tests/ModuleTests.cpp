/*
 * Tests the parameter and child trees of nn::Module: how registered members turn into dotted keys,
 * and how update puts arrays or whole layers back under those keys. Most tests build a Block, take
 * its flattened tree, apply an update and compare the trees before and after by array or pointer
 * identity, since equal values would not show which array is installed. The refusal tests also
 * check that a rejected update names the key at fault and leaves the module as it was. The last
 * tests cover listing, freezing and the training flag.
 */
#include "Libraries/NN/Embedding.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Normalization.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"

#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <typeinfo>

namespace nn_module_tests {

using nn::Array;
using nn::ModuleParameters;
using nn::VerifyUpdate;

// A small tree: parameters of its own, single children, an absent child and a list of children.
class Block : public nn::Module {
public:
    // The members are declared further down but are initialized before this body runs, so the
    // registrations see finished objects. Registration order is the key order that the tests
    // expect. A name is tied to the member and not to its value at this moment: tests assign
    // block.proj_ or read block.scale_ after an update, and the tree and the member agree.
    Block()
        : proj_(std::make_shared<nn::Linear>(4, 3)), norm_(std::make_shared<nn::RMSNorm>(3)) {
        // Without a bias these two layers add one key each, "layers.0.weight" and
        // "layers.1.weight". The differing output sizes, 3 and 2, tell them apart by shape.
        layers_.push_back(std::make_shared<nn::Linear>(3, 3, false));
        layers_.push_back(std::make_shared<nn::Linear>(3, 2, false));
        registerParameter("scale", scale_);
        registerParameter("offset", offset_);
        registerModule("proj", proj_);
        // The pointer is null here, so the name is known but adds no keys, and an update that
        // addresses "absent.weight" is refused.
        registerModule("absent", absent_);
        registerModules("layers", layers_);
        registerModule("norm", norm_);
    }

    // The slot has the base layer type, so an update can put a QuantizedLinear or a further
    // subclass here.
    std::shared_ptr<nn::Linear> proj_;
    // This slot accepts an RMSNorm and not a Linear, which the "wrong kind" case of the module
    // update relies on.
    std::shared_ptr<nn::RMSNorm> norm_;
    std::shared_ptr<nn::Linear> absent_;
    std::vector<std::shared_ptr<nn::Linear>> layers_;
    Array scale_ = tensor::ones({2});
    // Left empty on purpose: a registered optional without an array gives no key, and an update
    // cannot fill it under the full check.
    std::optional<Array> offset_;
};

// The order of the tree is kept, so comparing the result also checks the order of the keys.
std::vector<std::string> keysOf(const ModuleParameters::Flat& flat) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : flat) {
        keys.push_back(key);
    }
    return keys;
}

// Fresh arrays of the model's shapes under its own keys, with `changes` applied (an absent array removes a key).
std::map<std::string, Array> replacementWeights(const nn::Module& model,
                                                const std::map<std::string, std::optional<Array>>& changes = {}) {
    std::map<std::string, Array> weights;
    for (const auto& [key, value] : model.parameters().flattened()) {
        // Each key gets an array of its own, so identity tells the replacements from the originals
        // and from one another although all of them hold 7.
        weights[key] = tensor::full(value.shape(), Array(7.0f));
    }
    // The changes come last so that they can overwrite a generated array, add a key the model
    // lacks, or take one away.
    for (const auto& [key, value] : changes) {
        if (value) {
            weights[key] = *value;
        } else {
            weights.erase(key);
        }
    }
    return weights;
}

TEST(ModuleTests, ParameterTreeNamesFollowRegistrationAndKeepArrayIdentity) {
    Block block;
    const auto flat = block.parameters().flattened();
    // The block's own array comes first, then the children as registered, with list elements
    // numbered from 0. "absent" and "offset" are registered too but leave no trace here.
    EXPECT_EQ(keysOf(flat), (std::vector<std::string>{"scale", "proj.weight", "proj.bias", "layers.0.weight",
                                                      "layers.1.weight", "norm.weight"}));
    // Index 1 is "proj.weight" in the list above; the tree hands out the layer's array itself, not
    // a copy.
    EXPECT_TRUE(nn::isSameArray(flat[1].second, block.proj_->weight()));

    // Round trip through the nested form keeps the very arrays.
    const auto again = ModuleParameters::unflattened(flat).flattened();
    // Equal sizes are asserted first because the loop indexes both lists together.
    ASSERT_EQ(again.size(), flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) {
        EXPECT_EQ(again[i].first, flat[i].first);
        EXPECT_TRUE(nn::isSameArray(again[i].second, flat[i].second)) << flat[i].first;
    }
    // A view of the same storage is another array.
    EXPECT_FALSE(nn::isSameArray(tensor::reshape(block.proj_->weight(), {12}), block.proj_->weight()));
}

TEST(ModuleTests, UnflattenedMakesListsOfIndicesAndRefusesConflictingPaths) {
    const auto tree = ModuleParameters::unflattened(std::vector<std::pair<std::string, Array>>{
        {"layers.1.w", Array(1.0f)}, {"layers.0.w", Array(2.0f)}, {"head", Array(3.0f)}});
    const auto* layers = tree.find("layers");
    ASSERT_NE(layers, nullptr);
    ASSERT_NE(layers->asList(), nullptr);
    ASSERT_EQ(layers->asList()->size(), 2u);
    // The input gave index 1 before index 0, yet the list comes out by index, while "head" keeps
    // its place after "layers".
    EXPECT_EQ(keysOf(tree.flattened()), (std::vector<std::string>{"layers.0.w", "layers.1.w", "head"}));

    // The refused sets are, among others, the same path twice, a path that is both an array and a
    // parent (in either order), an empty part between two dots, and an index next to a name under
    // one parent, which could be neither a list nor a map.
    const std::vector<std::vector<std::string>> refused{
        {"a", "a"}, {"a", "a.b"}, {"a.b", "a"}, {"a..b"}, {"a.0", "a.b"}, {""}};
    for (const auto& paths : refused) {
        std::vector<std::pair<std::string, Array>> flat;
        for (const auto& path : paths) {
            flat.emplace_back(path, Array(1.0f));
        }
        EXPECT_THROW(ModuleParameters::unflattened(flat), std::invalid_argument) << paths.front();
    }
}

TEST(ModuleTests, VerifiedUpdateInstallsEveryArrayByName) {
    Block block;
    const auto weights = replacementWeights(block);
    // The map is sorted by name, so "proj.bias" comes before "proj.weight" and "scale" comes last,
    // unlike the registration order. The update has to match by key and not by position.
    block.update(ModuleParameters::unflattened(weights), VerifyUpdate::all);
    for (const auto& [key, value] : block.parameters().flattened()) {
        EXPECT_TRUE(nn::isSameArray(value, weights.at(key))) << key;
    }
    // This layer has 3 inputs and 2 outputs, so its weight has 6 values. Reading it through the
    // member shows that the layer itself was updated, not just the tree.
    EXPECT_EQ(block.layers_[1]->weight().toVector<float>(), std::vector<float>(6, 7.0f));
}

TEST(ModuleTests, RefusedUpdatesNameTheKeyAndChangeNothing) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<Array>> changes;
        VerifyUpdate verify;
        std::string expected; // in the message
    };
    // The first six cases run under the full check. The integer array is refused by the shape
    // check alone, and the last two even without verification, because an array and a subtree
    // cannot stand in for each other. These two also remove the key they collide with: "norm"
    // beside "norm.weight" would already make unflattened throw, before update is called. The
    // wrong shape has the same 12 values as the right one, so comparing sizes alone would miss it.
    const std::vector<Case> cases{
        {"missing key", {{"layers.1.weight", std::nullopt}}, VerifyUpdate::all, "\"layers.1.weight\""},
        {"unused key", {{"proj.scales", Array(1.0f)}}, VerifyUpdate::all, "\"proj.scales\""},
        {"key of an absent child", {{"absent.weight", Array(1.0f)}}, VerifyUpdate::all, "\"absent.weight\""},
        {"key of an absent optional array", {{"offset", Array(1.0f)}}, VerifyUpdate::all, "\"offset\""},
        {"list element beyond the list", {{"layers.2.weight", Array(1.0f)}}, VerifyUpdate::all, "\"layers.2.weight\""},
        {"wrong shape", {{"proj.weight", tensor::zeros({4, 3})}}, VerifyUpdate::all, "\"proj.weight\" has shape (3, 4)"},
        {"integer for float", {{"norm.weight", tensor::zeros({3}, tensor::Dtype::uint32)}}, VerifyUpdate::shapeMismatch,
         "\"norm.weight\" holds float32"},
        {"array for a module", {{"norm.weight", std::nullopt}, {"norm", Array(1.0f)}}, VerifyUpdate::none, "\"norm\""},
        {"tree for an array", {{"scale", std::nullopt}, {"scale.x", Array(1.0f)}}, VerifyUpdate::none, "\"scale\""},
    };
    for (const Case& c : cases) {
        // Each case gets a new block, so one that is wrongly accepted cannot disturb the next.
        Block block;
        const auto before = block.parameters().flattened();
        // The unchanged first key is replaced too, so a partial update would show.
        auto weights = replacementWeights(block, c.changes);
        try {
            block.update(ModuleParameters::unflattened(weights), c.verify);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const nn::UpdateError& error) {
            // The expected text includes the quotes around the key, so a longer path that merely
            // ends in the same words does not match.
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << c.name << ": " << error.what();
        }
        const auto after = block.parameters().flattened();
        ASSERT_EQ(after.size(), before.size()) << c.name;
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Every array is checked, not only the one at fault, since a walk that installs as it
            // goes would already have replaced those before it.
            EXPECT_TRUE(nn::isSameArray(after[i].second, before[i].second)) << c.name << " changed " << before[i].first;
        }
    }
}

TEST(ModuleTests, ErrorsNameKeysBelowTheGivenPathAndModule) {
    Block block;
    try {
        // The block is updated as if it sat at "model.encoder" in a larger model. The missing
        // "norm.weight" must then be reported by its full key, so that it can be found in that
        // model's weights.
        block.update(ModuleParameters::unflattened(replacementWeights(block, {{"norm.weight", std::nullopt}})),
                     VerifyUpdate::all, "model.encoder", "model.encoder");
        ADD_FAILURE() << "accepted";
    } catch (const nn::UpdateError& error) {
        EXPECT_NE(std::string(error.what()).find("\"model.encoder.norm.weight\""), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("(in module \"model.encoder\")"), std::string::npos) << error.what();
    }
}

TEST(ModuleTests, SwappingALayerForASubclassOverTheSameArraysKeepsEveryParameter) {
    // A quantised projection replaced by a subclass built from its own arrays, the way a model adapter swaps
    // in a layer that converts its input first.
    class ConvertingLinear : public nn::QuantizedLinear {
    public:
        using nn::QuantizedLinear::QuantizedLinear;
        // Overriding the call operator is enough, because callers hold the layer as nn::Linear and
        // reach this version through virtual dispatch.
        Array operator()(const Array& x) const override {
            // The base class is named explicitly; calling the operator on *this would dispatch
            // back to this override and never end.
            return nn::QuantizedLinear::operator()(tensor::astype(x, tensor::Dtype::bfloat16));
        }
    };
    Block block;
    // Assigning the member directly bypasses update, and the tree taken on the next line already
    // shows the packed layer's keys.
    block.proj_ = std::make_shared<nn::QuantizedLinear>(64, 3, false, 64, 4);
    const auto before = block.parameters().flattened();
    // The reference points into the layer that block.proj_ holds now, so it is used only before
    // the update below replaces that pointer.
    const auto& old = dynamic_cast<const nn::QuantizedLinear&>(*block.proj_);
    auto replacement = std::make_shared<ConvertingLinear>(old.weight(), std::nullopt, old.scales(), old.biases(),
                                                          old.groupSize(), old.bits(), old.mode());
    replacement->freeze(true, std::nullopt, false);
    // The tree names a single child; "norm" and "layers" are left out, and this level of checking
    // accepts that and keeps them.
    block.update(nn::ModuleChildren::unflattened(std::vector<std::pair<std::string, std::shared_ptr<nn::Module>>>{
                     {"proj", replacement}}),
                 VerifyUpdate::noUnusedKeys);
    const auto after = block.parameters().flattened();
    ASSERT_EQ(keysOf(after), keysOf(before));
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(nn::isSameArray(after[i].second, before[i].second)) << before[i].first;
    }
    // The block itself is not in the list, so the front entry is "proj", its first registered
    // child that is present. typeid on a reference gives the dynamic type, so a plain
    // QuantizedLinear left in the slot would fail.
    const nn::Module& installed = *block.namedModules().front().second;
    EXPECT_EQ(typeid(installed), typeid(ConvertingLinear));
    // The override turns the input into bfloat16, and the result is still expected in float32.
    EXPECT_EQ((*block.proj_)(tensor::ones({1, 64})).dtype(), tensor::Dtype::float32);
}

TEST(ModuleTests, UnverifiedUpdatesSkipWhatTheyDoNotCheck) {
    Block block;
    // A partial update with an unknown key and a bfloat16 array for a float32 one.
    block.update(ModuleParameters::unflattened(std::map<std::string, Array>{
                     {"scale", tensor::zeros({2}, tensor::Dtype::bfloat16)}, {"unknown", Array(1.0f)}}),
                 VerifyUpdate::shapeMismatch);
    // The array under "scale" was installed although its dtype differs, the key "unknown" was
    // passed over, and the keys not given were left alone.
    EXPECT_EQ(block.scale_.dtype(), tensor::Dtype::bfloat16);
    // A floating dtype may replace another under the full check too.
    block.update(ModuleParameters::unflattened(replacementWeights(
                     block, {{"proj.weight", tensor::zeros({3, 4}, tensor::Dtype::float16)}})),
                 VerifyUpdate::all);
    // Replacing float32 by float16 passes even the full check, whereas an integer array for a
    // floating one is refused at the shape level already.
    EXPECT_EQ(block.proj_->weight().dtype(), tensor::Dtype::float16);
}

TEST(ModuleTests, ModuleUpdateReplacesChildrenInPlacesThatCanHoldThem) {
    Block block;
    // The array is kept from before the updates, to show later that replacing element 1 leaves
    // element 0 as it was.
    const Array weight = block.layers_[0]->weight();
    auto quantized = std::make_shared<nn::QuantizedLinear>(64, 3, false, 64, 4);
    // The new layer takes 64 inputs where the old one took 4: a child must fit the type of its
    // slot, but its sizes are not compared with the old child's.
    block.update(nn::ModuleChildren::unflattened(std::vector<std::pair<std::string, std::shared_ptr<nn::Module>>>{
        {"proj", quantized}}));
    EXPECT_EQ(block.proj_, quantized);
    const auto names = keysOf(block.parameters().flattened());
    // The key appears only if the parameter tree follows the new child and not the one present at
    // registration.
    EXPECT_NE(std::find(names.begin(), names.end(), "proj.scales"), names.end());

    // A list element by index; the other element stays.
    auto replacement = std::make_shared<nn::Linear>(3, 2, false);
    block.update(nn::ModuleChildren::unflattened(std::vector<std::pair<std::string, std::shared_ptr<nn::Module>>>{
        {"layers.1", replacement}}));
    EXPECT_EQ(block.layers_[1], replacement);
    EXPECT_TRUE(nn::isSameArray(block.layers_[0]->weight(), weight));

    struct Case {
        const char* name;
        std::string path;
        std::shared_ptr<nn::Module> module;
        std::string expected;
    };
    // The refusals cover a type the slot cannot hold, a name that is not registered, a name that
    // belongs to an array, an index past the two elements, and a path below a layer without
    // children.
    const std::vector<Case> refused{
        {"wrong kind", "norm", std::make_shared<nn::Linear>(3, 3), "\"norm\""},
        {"not a child", "head", std::make_shared<nn::Linear>(3, 3), "\"head\""},
        {"a parameter", "scale", std::make_shared<nn::Linear>(3, 3), "\"scale\""},
        {"beyond the list", "layers.2", std::make_shared<nn::Linear>(3, 3), "\"layers.2\""},
        {"below a leaf", "proj.inner", std::make_shared<nn::Linear>(3, 3), "\"proj.inner\""},
    };
    for (const Case& c : refused) {
        const auto before = block.namedModules();
        try {
            // A valid replacement of "layers.0" goes along with each bad entry. If the update
            // installed it before finding the error, the comparison of the module lists below
            // would show it.
            block.update(nn::ModuleChildren::unflattened(
                std::vector<std::pair<std::string, std::shared_ptr<nn::Module>>>{{"layers.0", replacement}, {c.path, c.module}}));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const nn::UpdateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << c.name << ": " << error.what();
        }
        EXPECT_EQ(block.namedModules(), before) << c.name;
    }
}

TEST(ModuleTests, NamedAndLeafModulesListTheTreeParentsFirst) {
    class Outer : public nn::Module {
    public:
        // block_ already holds its Block when this body runs, since default member initializers
        // come before the constructor body.
        Outer() { registerModule("block", block_); }
        std::shared_ptr<Block> block_ = std::make_shared<Block>();
    };
    Outer outer;
    std::vector<std::string> paths;
    for (const auto& [path, module] : outer.namedModules()) {
        paths.push_back(path);
    }
    // The root is not listed, a parent comes before its children, and the null child "absent" is
    // skipped. List elements appear under their index, while "layers" itself is no module.
    EXPECT_EQ(paths, (std::vector<std::string>{"block", "block.proj", "block.layers.0", "block.layers.1", "block.norm"}));

    std::vector<std::string> leaves;
    for (const auto& [path, module] : outer.leafModules().flattened()) {
        leaves.push_back(path);
    }
    // "block" is missing here because it has children; only modules without any count as leaves.
    EXPECT_EQ(leaves, (std::vector<std::string>{"block.proj", "block.layers.0", "block.layers.1", "block.norm"}));
    EXPECT_EQ(outer.children().flattened().front().second, outer.block_);
}

TEST(ModuleTests, FreezeHidesParametersFromTheTrainableTreeAndTrainReachesEveryModule) {
    Block block;
    block.freeze();
    EXPECT_TRUE(block.trainableParameters().flattened().empty());
    // Freezing changes what is trainable and not what exists: the six are scale, the weight and
    // bias of proj, two list weights and the norm's weight.
    EXPECT_EQ(block.parameters().flattened().size(), 6u);

    // The key is matched within each module, not against the full path, so "weight" unfreezes four
    // arrays at different depths while "scale" and "proj.bias" stay frozen.
    block.unfreeze(true, std::vector<std::string>{"weight"});
    EXPECT_EQ(keysOf(block.trainableParameters().flattened()),
              (std::vector<std::string>{"proj.weight", "layers.0.weight", "layers.1.weight", "norm.weight"}));
    // The first argument keeps the call to the block itself, and the last demands that the key
    // exists there. The children have no "scale", which is no error here because they are not
    // visited.
    block.freeze(false, std::vector<std::string>{"scale"}, true);
    EXPECT_TRUE(block.isFrozen("scale"));
    // The block has no array of its own called "weight", so the strict form throws although its
    // children have one. The next line shows that a registered but empty optional does not count
    // as present either.
    EXPECT_THROW(block.freeze(true, std::vector<std::string>{"weight"}, true), nn::UpdateError);
    EXPECT_THROW(block.freeze(true, std::vector<std::string>{"offset"}, true), nn::UpdateError);

    block.train(false);
    // The walk goes through single children and list elements alike, so a kind of child that train
    // does not reach would fail under its own path.
    for (const auto& [path, module] : block.namedModules()) {
        EXPECT_FALSE(module->training()) << path;
    }
}

} // namespace nn_module_tests
