/*
 * Builds a small model with an embedding, two linear layers, a norm, a mixture of experts and an
 * output head, then packs it through both overloads of nn::quantize. The uniform overload gives
 * one setting to the layers its predicate accepts, while the filter overload asks for a setting
 * per layer. Tests read the model's own members afterwards, so they see whether a layer was
 * replaced in place or kept. Random weights are needed only where a packed layer's output is
 * compared with a plain-loop product.
 */
#include "Libraries/NN/Normalization.hpp"
#include "Libraries/NN/Quantize.hpp"
#include "Libraries/NN/QuantizedEmbedding.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/NN/SwitchLayers.hpp"
#include "Libraries/NN/tests/NNTestSupport.hpp"

#include <gtest/gtest.h>

namespace nn_quantize_tests {

using namespace nn::testsupport;
using nn::Array;
using tensor::Dtype;
using tensor::QuantizationMode;

class TinyModel : public nn::Module {
public:
    // The members' default initialisers run before this body, so every module exists by the time
    // it is registered. layers_ starts empty and has to be filled before registerModules. The
    // names given here form the paths the predicates compare, such as "layers.0" and "lm_head".
    TinyModel() {
        layers_.push_back(std::make_shared<nn::Linear>(64, 64));
        layers_.push_back(std::make_shared<nn::Linear>(48, 64, false)); // rows of 48 values: not whole 64-groups
        registerModule("embed_tokens", embed_);
        registerModules("layers", layers_);
        registerModule("norm", norm_);
        registerModule("experts", experts_);
        registerModule("lm_head", head_);
    }

    std::shared_ptr<nn::Embedding> embed_ = std::make_shared<nn::Embedding>(16, 64);
    std::vector<std::shared_ptr<nn::Linear>> layers_;
    std::shared_ptr<nn::RMSNorm> norm_ = std::make_shared<nn::RMSNorm>(64);
    std::shared_ptr<nn::SwitchGLU> experts_ = std::make_shared<nn::SwitchGLU>(64, 128, 2);
    std::shared_ptr<nn::Linear> head_ = std::make_shared<nn::Linear>(64, 16, false);
};

// Null means the layer is still float. The cast looks at the object the pointer holds now, so the
// same member gives null before quantising and the packing afterwards.
template <class M>
const nn::Quantized* packing(const std::shared_ptr<M>& module) {
    return dynamic_cast<const nn::Quantized*>(module.get());
}

TEST(QuantizeTests, ReplacesEverySelectedLayerWhoseRowsSplitIntoGroups) {
    const ScopedDecodeActivations floatProducts(tensor::DecodeActivations::float32);
    TinyModel model;
    randomizeParameters(model, 51);
    const Array x = randomArray({2, 64}, Dtype::float32, 50);
    // Both arrays are taken before quantize runs, because the layer behind layers_[0] is replaced
    // and its weight() then returns the packed form.
    const Array floatWeight = model.layers_[0]->weight();
    const Array bias = *model.layers_[0]->bias();
    nn::quantize(model, 64, 8, QuantizationMode::affine,
                 [](const std::string& path, const nn::Module&) { return path != "lm_head"; });

    EXPECT_TRUE(std::dynamic_pointer_cast<nn::QuantizedEmbedding>(model.embed_));
    EXPECT_TRUE(std::dynamic_pointer_cast<nn::QuantizedLinear>(model.layers_[0]));
    EXPECT_FALSE(packing(model.layers_[1])) << "48-value rows stay float";
    EXPECT_FALSE(packing(model.head_)) << "refused by the predicate";
    EXPECT_TRUE(packing(model.experts_->gateProj()));
    EXPECT_TRUE(packing(model.experts_->downProj()));
    EXPECT_EQ(packing(model.layers_[0])->bits(), 8);
    // The replacement holds that layer's own weights, quantised as asked, and its bias.
    const auto own = tensor::quantize(floatWeight, 64, 8);
    expectClose(hostValues((*model.layers_[0])(x)),
                referenceLinear(hostValues(x), 2, 64, hostValues(tensor::dequantize(own.weight, own.scales, own.biases, 64, 8)),
                                64, hostValues(bias)),
                1e-4, "layer 0");

    std::vector<std::string> names;
    for (const auto& [key, value] : model.parameters().flattened()) {
        names.push_back(key);
    }
    // Layer 0 ends up with two similar keys: "bias" is the vector the linear layer adds to its
    // output, "biases" are the offsets that belong to the quantised groups.
    for (const char* name : {"embed_tokens.scales", "layers.0.bias", "layers.0.biases", "experts.up_proj.scales"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    // A second pass leaves quantised layers alone.
    const Array packed = model.layers_[0]->weight();
    // This pass has no predicate, so the head refused earlier is now packed at 4 bits, while layer
    // 0 must keep its 8-bit weight although 4 bits are asked for.
    nn::quantize(model, 64, 4);
    EXPECT_TRUE(nn::isSameArray(model.layers_[0]->weight(), packed));
    EXPECT_EQ(packing(model.head_)->bits(), 4);
}

TEST(QuantizeTests, PerLayerFilterChoosesThePackingAndRefusesRowsThatDoNotSplit) {
    TinyModel model;
    nn::quantize(model, [](const std::string& path, const nn::Module&) -> std::optional<nn::QuantizationParameters> {
        if (path == "lm_head") {
            return nn::QuantizationParameters{32, 6, QuantizationMode::affine};
        }
        if (path == "layers.0") {
            return nn::QuantizationParameters{64, 2, QuantizationMode::affine};
        }
        // An empty result keeps a layer float. It also covers layers.1, whose 48-value rows would
        // otherwise make this overload throw, where the uniform one skips them.
        return std::nullopt;
    });
    ASSERT_TRUE(packing(model.head_));
    EXPECT_EQ(packing(model.head_)->groupSize(), 32);
    EXPECT_EQ(packing(model.head_)->bits(), 6);
    EXPECT_EQ(packing(model.layers_[0])->bits(), 2);
    EXPECT_FALSE(packing(model.embed_));

    // A layer the filter selects but whose rows cannot be grouped refuses the whole call.
    TinyModel other;
    try {
        nn::quantize(other, [](const std::string&, const nn::Module&) {
            return std::optional<nn::QuantizationParameters>(nn::QuantizationParameters{});
        });
        ADD_FAILURE() << "accepted";
    } catch (const tensor::InvalidArgument& error) {
        EXPECT_NE(std::string(error.what()).find("\"layers.1\""), std::string::npos) << error.what();
    }
    // embed_tokens and layers.0 are registered ahead of the offending layers.1 and could be packed
    // on their own, so finding them float shows that the refusal comes before any replacement.
    EXPECT_FALSE(packing(other.embed_));
    EXPECT_FALSE(packing(other.layers_[0]));
}

} // namespace nn_quantize_tests
