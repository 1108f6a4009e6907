#pragma once

// Chooses the next token from one row of logits: greedily, or by a seeded draw from the distribution that
// temperature, top-k, min-p and top-p leave.

#include "Libraries/LM/GenerateParameters.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace lm {

class LogitSampler {
public:
    virtual ~LogitSampler() = default;
    // logits over the vocabulary; returns a token id.
    virtual int sample(std::span<const float> logits) = 0;
};

// The highest logit; the lowest id among equals.
class ArgMaxSampler : public LogitSampler {
public:
    int sample(std::span<const float> logits) override;
};

struct CategoricalSettings {
    float temperature = 1.0f;
    float topP = 1.0f;
    int topK = 0;
    float minP = 0.0f;
};

// Draws from softmax(logits / temperature) restricted to the tokens every active filter keeps: the topK most
// likely, those at least minP times as likely as the most likely, and the smallest set of most likely tokens
// whose probability reaches topP (all judged on the unrestricted distribution). The most likely token always
// stays. Draws are reproducible for a seed.
class CategoricalSampler : public LogitSampler {
public:
    CategoricalSampler(CategoricalSettings settings, std::uint64_t seed);
    int sample(std::span<const float> logits) override;

private:
    // The largest topK that selects its tokens rather than ranking the vocabulary.
    static constexpr int maxSelectedTopK = 4096;
    // The draw from the ranked vocabulary (topK, topP and minP), for the uniform number unit in [0, 1).
    int rankedDraw(std::span<const float> logits, double unit) const;
    // The same draw from the topK largest logits alone, and with topP from the vocabulary's summed weight; none
    // where that sum leaves the cut unsettled or a weight ties across it.
    std::optional<int> topKDraw(std::span<const float> logits, double unit);
    // With topP, the same draw from the tokens of the largest logits alone, ranking only as many as reach topP of
    // the vocabulary's summed weight; none where that sum leaves the cut unsettled.
    std::optional<int> nucleusDraw(std::span<const float> logits, double unit);
    // Without topK or topP, the same draw in id order from block sums of the weights; none where a sum leaves it
    // unsettled.
    std::optional<int> unrankedDraw(std::span<const float> logits, double unit);
    // With minP, the same draw from the tokens near enough the largest logit alone; none when they are many.
    std::optional<int> keptDraw(std::span<const float> logits, float top, double unit);

    CategoricalSettings settings_;
    std::mt19937_64 generator_;
    // Room for the ids and logits of a row's likeliest tokens, kept from draw to draw.
    std::vector<std::uint32_t> room_;
    std::vector<float> values_;
};

// Greedy at temperature 0, else categorical with the parameters' seed (a fresh one without).
std::unique_ptr<LogitSampler> makeSampler(const GenerateParameters& parameters);

} // namespace lm
