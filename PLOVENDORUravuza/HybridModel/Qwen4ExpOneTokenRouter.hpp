#pragma once

// The mixture's routing of a decode step's tokens (one a row) on plain floats: the router's logits and the shared
// expert's gate of every row in one region of the pool, each weight row read once for all of them, then each
// row's softmax and top k on the calling thread, with no arrays made. For each row it chooses the experts the op
// path chooses for that token alone, lists them in its order (the same selection over the same comparisons) and
// gives their weights and the gate bit for bit: each product is the op's own kernel on the same values, rounded
// where the op stores its result, and every softmax runs the vector kernels the ops run on the same stored runs.

#include "Libraries/NN/Linear.hpp"
#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedRowProduct.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ploven {

struct Qwen4ExpTokenRouting {
    std::vector<int> experts; // in the order the op path's partition leaves them
    std::vector<float> weights;
    float sharedGate = 0; // sigmoid of the shared expert's gate, as x's type holds it
    tensor::Dtype weightsType = tensor::Dtype::float32;
};

class Qwen4ExpOneTokenRouter {
public:
    struct Settings {
        std::int64_t topK = 1;
        bool standard = true; // top k of the logits, softmax over the chosen ones; else of the probabilities
        bool normalizeTopK = false;
        bool preciseSoftmax = true;
    };

    // Rows up to which a step's tokens are routed here; a longer run of them goes by the ops.
    static constexpr std::int64_t maxRows = 8;

    // x [..., H]: up to maxRows tokens' rows, of float32, bfloat16 or float16; routings gets one a row. False,
    // `routings` undefined, where a layer is neither a plain dense layer without a bias nor a packed one in the
    // int8 row form, the gate's type is not x's, or a value is not finite: the op path routes the tokens then.
    bool route(const nn::Linear& router, const nn::Linear& sharedGate, const tensor::Array& x, const Settings& settings,
               std::vector<Qwen4ExpTokenRouting>& routings);

    // route's work for a region that the caller holds. begin, on the calling thread before the region: false where
    // route gives false for every x of `rows` rows of `width` values of `type`. products, one phase of the region
    // on every thread: the logits and shared gates of `input` (the rows' values as floats). choose, on one thread
    // after that phase: each row's routing, false where a value is not finite.
    bool begin(const nn::Linear& router, const nn::Linear& sharedGate, tensor::Dtype type, std::int64_t rows,
               std::int64_t width, const Settings& settings);
    void products(tensor::ThreadPool::Region& region, const float* input);
    bool choose(std::vector<Qwen4ExpTokenRouting>& routings);

    Qwen4ExpOneTokenRouter();
    ~Qwen4ExpOneTokenRouter();

private:
    // One layer as the token's product reads it: a dense weight in place, or the packed weight's row product;
    // neither for a layer the token's products do not take. Holds the arrays it was made of.
    struct Form {
        const nn::Linear* layer = nullptr;
        tensor::Array weight;
        bool dense = false;
        const void* weightRows = nullptr; // the dense weight's first row
        std::optional<tensor::QuantizedRowProduct> packed;

        bool current(const nn::Linear& now) const;
        static Form of(const nn::Linear& linear);
        bool usable() const { return dense || packed.has_value(); }
        std::int64_t inputs() const { return packed ? packed->inputs() : weight.dim(-1); }
    };

    static const Form& kept(Form& form, const nn::Linear& linear);

    // What a routing works in, kept from token to token, so that a decode allocates on its first token only.
    struct Workspace;

    Form router_, sharedGate_;
    // The routing begun.
    Settings settings_;
    tensor::Dtype type_ = tensor::Dtype::float32, logitsType_ = tensor::Dtype::float32;
    std::int64_t rows_ = 0, width_ = 0, experts_ = 0;
    std::unique_ptr<Workspace> w_;
};

} // namespace ploven
