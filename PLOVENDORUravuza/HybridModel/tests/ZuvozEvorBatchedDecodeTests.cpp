// Several requests of different lengths decoded as one left-padded batch, their caches gathered before and
// scattered after every layer, must each get the tokens they get when decoded alone.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpBatchPaddingLayout.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"
#include "PLOVENDORUravuza/HybridModel/ZuvozEvorCacheBatch44.hpp"
#include "PLOVENDORUravuza/HybridModel/ZuvozEvorRequestState44.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/NN/Embedding.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace ZuvozEvorBatchedDecodeTests {

using namespace ploven;
using namespace ploven::hybridModelTest;

// The pad id is the end-of-sequence id, so padding also ends every row's n-gram context as a fresh request's
// empty history does.
constexpr std::int32_t padTokenID = 0;

// Inputs of one forward pass, with ids shaped [batch, length]. Linear-attention layers take
// linearMask and the others attentionMask; an empty mask means the pass has nothing to hide.
struct Pass {
    Array ids;
    Array positions;
    std::optional<Array> linearMask;
    std::optional<Array> attentionMask;
};

// A two-layer model with fixed random weights that decodes greedily, either one request at a time
// or as a padded batch. Both ways go through forward, so they differ only in padding, masks,
// positions and the joining of caches. The config comes first because later members read it in
// their initializers.
struct BatchModel {
    Qwen4ExpTextConfiguration config = [] {
        auto c = tinyConfiguration();
        // Every key stays within the indexer's budget, so padding columns never take a real block's place.
        c.indexerBudget = 64;
        return c;
    }();
    std::shared_ptr<nn::Embedding> embedding = std::make_shared<nn::Embedding>(config.vocabSize, config.hiddenSize);
    std::vector<std::shared_ptr<Qwen4ExpDecoderLayer>> layers;
    std::shared_ptr<Qwen4ExpGatedResidual> finalMixer = std::make_shared<Qwen4ExpGatedResidual>(
        config, 1e-6f, false, std::nullopt, "", Qwen4ExpLayerBenchAblation::none);
    std::shared_ptr<nn::Linear> head = std::make_shared<nn::Linear>(config.hiddenSize, config.vocabSize, false);

    // The seeds are fixed (300 and 600 for the layers). Weights are randomized before
    // quantization, so the 4-bit form is made from the random values; embedding, final mixer and
    // head stay in float.
    explicit BatchModel(bool quantized) {
        for (std::int64_t i = 0; i < 2; ++i) {
            Qwen4ExpDecoderLayer::Options options;
            if (i == 0) {
                // The linear-attention layer carries the per-layer embedding and its n-gram history.
                options.pleLayerIndex = 0;
            }
            layers.push_back(std::make_shared<Qwen4ExpDecoderLayer>(config, i, options));
            randomize(*layers.back(), 300 * std::uint64_t(i + 1), 0.3);
            if (quantized) {
                quantize4Bit(*layers.back());
            }
        }
        randomize(*embedding, 11, 1.0);
        randomize(*finalMixer, 12);
        randomize(*head, 13);
    }

    // Makes the empty state of one request. The caches stand in layer order, as forward picks them
    // by layer index: slots for layer 0, sparse attention keys for layer 1.
    std::shared_ptr<ZuvozEvorRequestState44> begin() const {
        return std::make_shared<ZuvozEvorRequestState44>(
            lm::KVCacheList{std::make_shared<lm::ArraysCache>(4),
                            std::make_shared<Qwen4ExpQSAKVCache>(4, config.indexerBudget, config.indexerCompressRatio)},
            0);
    }

    // One forward pass of the rows, each with its own request state; returns each row's greedy next token.
    std::vector<std::int32_t> forward(const Pass& pass,
                                      const std::vector<std::shared_ptr<ZuvozEvorRequestState44>>& states) const {
        const std::int64_t batch = pass.ids.dim(0);
        const std::int64_t length = pass.ids.dim(1);
        const Array hidden = (*embedding)(pass.ids);
        // Four copies of the embedding side by side on the last axis start the residual streams,
        // giving a width of 4 * hiddenSize.
        Array streams = tensor::concatenate({hidden, hidden, hidden, hidden}, -1);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            // Collects this layer's cache from each request in row order; the same list serves as
            // the scatter target, so row b returns to request b.
            lm::KVCacheList caches;
            for (const auto& state : states) {
                caches.push_back(state->caches[i]);
            }
            const auto batched = ZuvozEvorCacheBatch44::gather(caches);
            streams = (*layers[i])(streams, pass.ids, layers[i]->isLinear() ? pass.linearMask : pass.attentionMask,
                                   batched.get(), pass.positions);
            // Forces the layer's output now, so pending work does not pile up from layer to layer.
            streams.eval();
            ZuvozEvorCacheBatch44::scatter(*batched, caches);
        }
        // The position counts cache columns, padding included: a 2-token prompt padded to width 7
        // moves to 7, as do the other rows of the batch.
        for (const auto& state : states) {
            state->position += length;
        }
        // Left padding puts the last real token of each row in the last column, so one slice
        // serves rows of different lengths.
        const Array last = tensor::sliceAxis(finalMixer->mixedInput(streams), 1, length - 1, length);
        const Array logits = tensor::reshape((*head)(last), {batch, config.vocabSize});
        return tensor::argmax(logits, -1).toVector<std::int32_t>();
    }

    // Gives the reference tokens: the prompt runs unpadded and then one token at a time. With no
    // padding, state->position equals the number of real tokens and can be used directly as the
    // next text position. A one-token prompt needs no causal mask.
    std::vector<std::int32_t> alone(const std::vector<std::int32_t>& prompt, int steps) const {
        const auto state = begin();
        const auto length = std::int64_t(prompt.size());
        std::vector<std::int32_t> out = forward(
            {Array(prompt, {1, length}), Qwen4ExpMRoPE::textPositionIDs(length, 0), std::nullopt,
             length > 1 ? std::optional(Qwen4ExpQSAAttention::causalMask(1, length, length, 0)) : std::nullopt},
            {state});
        // Starts at 1 because the prompt pass already gave the first token: 6 steps are one prompt
        // pass and five single-token passes.
        for (int step = 1; step < steps; ++step) {
            out.push_back(forward({Array(std::vector<std::int32_t>{out.back()}, {1, 1}),
                                   Qwen4ExpMRoPE::textPositionIDs(1, state->position), std::nullopt, std::nullopt},
                                  {state})
                              .front());
        }
        return out;
    }

    // Decodes the prompts as one batch and returns a token list per prompt, in the order given.
    // Lengths 7, 2, 5 and 1 give a width of 7 and left padding of 0, 5, 2 and 6. steps must be at
    // least 1, since the loop ends only when step + 1 reaches it.
    std::vector<std::vector<std::int32_t>> together(const std::vector<std::vector<std::int32_t>>& prompts,
                                                    int steps) const {
        std::vector<std::int64_t> counts;
        for (const auto& prompt : prompts) {
            counts.push_back(std::int64_t(prompt.size()));
        }
        const auto layout = qwen4ExpComputeBatchPaddingLayout(counts);
        const std::int64_t batch = layout.batchSize();
        std::vector<std::int32_t> flat;
        for (const auto& row : qwen4ExpLeftPadTokenIDs(prompts, layout, padTokenID)) {
            flat.insert(flat.end(), row.begin(), row.end());
        }
        std::vector<std::shared_ptr<ZuvozEvorRequestState44>> states;
        // Each row needs a state of its own; a shared one would mix the histories of the requests
        // and advance several times a pass.
        for (std::int64_t b = 0; b < batch; ++b) {
            states.push_back(begin());
        }
        const std::int64_t width = layout.maxLength;
        // Padding is hidden twice, by the validity mask for the linear layer and by the left
        // padding in the causal mask for the attention layer.
        std::vector<std::int32_t> next = forward(
            {Array(flat, {batch, width}), qwen4ExpLeftPaddedPositionIDsArray(layout, 0),
             qwen4ExpBatchPaddingValidityMaskArray(layout.leftPadding, 0, width),
             Qwen4ExpQSAAttention::causalMask(batch, width, width, 0, layout.leftPadding)},
            states);
        std::vector<std::vector<std::int32_t>> out(static_cast<std::size_t>(batch), std::vector<std::int32_t>{});
        for (int step = 0;; ++step) {
            for (std::int64_t b = 0; b < batch; ++b) {
                out[std::size_t(b)].push_back(next[std::size_t(b)]);
            }
            if (step + 1 == steps) {
                return out;
            }
            // The rows advance together, so the first one's position holds for the batch. After a
            // prompt width of 7 it is 7, and the new token looks at 8 keys.
            const std::int64_t offset = states.front()->position;
            // Positions follow the real token counts, not the padded width, to match the decode
            // alone: the 2-token prompt continues at 2, not at 7. The linear layer needs no mask
            // because each row now feeds a real token, but the padded columns stay in the
            // attention cache and must stay hidden.
            next = forward({Array(next, {batch, 1}), qwen4ExpLeftPaddedDecodePositionIDsArray(counts, step),
                            std::nullopt,
                            Qwen4ExpQSAAttention::causalMask(batch, 1, offset + 1, offset, layout.leftPadding)},
                           states);
        }
    }
};

// Lengths 7, 2, 5 and 1 cover a row without padding, a row that is nearly all padding and a prompt
// of one token. No prompt contains the pad id 0.
const std::vector<std::vector<std::int32_t>> batchPrompts{{5, 17, 3, 88, 41, 9, 60}, {33, 2}, {70, 71, 72, 73, 74}, {12}};

TEST(ZuvozEvorBatchedDecode, EachRequestOfALeftPaddedBatchGetsTheTokensItGetsAlone) {
    // A batch has more rows per product than a request alone; float activations keep the arithmetic the same.
    const FloatActivations floatActivations;
    const auto& prompts = batchPrompts;
    for (const bool quantized : {false, true}) {
        SCOPED_TRACE(quantized ? "4-bit" : "float32");
        const BatchModel model(quantized);
        // Two requests take the prompts of 7 and 2 tokens; four add those of 5 and 1.
        for (const std::size_t requests : {2u, 4u}) {
            SCOPED_TRACE(requests);
            const std::vector<std::vector<std::int32_t>> batch(prompts.begin(), prompts.begin() + std::ptrdiff_t(requests));
            const auto together = model.together(batch, 6);
            for (std::size_t r = 0; r < requests; ++r) {
                EXPECT_EQ(together[r], model.alone(batch[r], 6)) << "request " << r;
            }
        }
    }
}

// With the int8 activations of decoding, a request alone runs its mixtures' one-token step and a batch of four the
// gathered products; each request still decodes the same tokens.
TEST(ZuvozEvorBatchedDecode, DecodingOneTokenARowABatchGetsEachRequestsTokens) {
    // No FloatActivations object is created here, unlike in the test above, so the quantized
    // layers keep their int8 activations.
    const BatchModel model(true);
    const auto together = model.together(batchPrompts, 6);
    for (std::size_t r = 0; r < batchPrompts.size(); ++r) {
        EXPECT_EQ(together[r], model.alone(batchPrompts[r], 6)) << "request " << r;
    }
}

} // namespace ZuvozEvorBatchedDecodeTests
