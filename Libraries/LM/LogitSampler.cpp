#include "Libraries/LM/LogitSampler.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace lm {

namespace {

void requireLogits(std::span<const float> logits) {
    if (logits.empty()) {
        throw std::invalid_argument("A sampler needs at least one logit.");
    }
}

// A uniform draw in [0, 1) from the generator's top 53 bits, the same on every platform.
double uniformDraw(std::mt19937_64& generator) { return double(generator() >> 11) * 0x1.0p-53; }

// The tokens of weight at least `floor`, most likely first, lower ids first among equals: the start of the
// whole vocabulary's order, without sorting its long tail.
std::vector<int> rankedFrom(const std::vector<double>& weight, double floor) {
    std::vector<int> order;
    for (std::size_t i = 0; i < weight.size(); ++i) {
        if (weight[i] >= floor) {
            order.push_back(int(i));
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weight[a] > weight[b]; });
    return order;
}

} // namespace

int ArgMaxSampler::sample(std::span<const float> logits) {
    requireLogits(logits);
    return int(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

CategoricalSampler::CategoricalSampler(CategoricalSettings settings, std::uint64_t seed)
    : settings_(settings), generator_(seed) {
    if (!(settings.temperature > 0) || !std::isfinite(settings.temperature)) {
        throw std::invalid_argument("CategoricalSampler: the temperature must be positive and finite.");
    }
}

int CategoricalSampler::sample(std::span<const float> logits) {
    requireLogits(logits);
    const std::size_t n = logits.size();
    // Probabilities relative to the most likely token (softmax without its normaliser, which no filter needs).
    const float top = *std::max_element(logits.begin(), logits.end());
    std::vector<double> weight(n);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        weight[i] = std::exp(double(logits[i] - top) / settings_.temperature);
        total += weight[i];
    }

    const bool needsOrder = (settings_.topK > 0 && std::size_t(settings_.topK) < n) || settings_.topP < 1.0f;
    std::vector<int> order;
    if (needsOrder) {
        // Lower the floor until the ranked start holds topK tokens or topP of the mass, summed as below.
        const std::size_t wantedCount = settings_.topK > 0 ? std::min(n, std::size_t(settings_.topK)) : n;
        for (double floor = 0x1p-7;; floor *= 0x1p-12) {
            if (floor < 0x1p-1000) {
                floor = 0;
            }
            order = rankedFrom(weight, floor);
            double mass = 0;
            for (const int token : order) {
                mass += weight[token];
            }
            if (floor == 0 || order.size() >= wantedCount || (settings_.topP < 1.0f && !(mass < settings_.topP * total))) {
                break;
            }
        }
    }
    // Tokens beyond `kept` in `order` are dropped; minP drops by weight below.
    std::size_t kept = n;
    if (settings_.topK > 0) {
        kept = std::min(kept, std::size_t(settings_.topK));
    }
    if (settings_.topP < 1.0f) {
        double mass = 0;
        std::size_t reach = 0;
        while (reach < order.size() && mass < settings_.topP * total) {
            mass += weight[order[reach++]];
        }
        kept = std::min(kept, std::max<std::size_t>(reach, 1));
    }
    // The most likely token has weight 1.
    const double floor = settings_.minP;
    std::vector<double> cumulative;
    std::vector<int> candidates;
    double sum = 0;
    for (std::size_t r = 0; r < kept; ++r) {
        const int token = needsOrder ? order[r] : int(r);
        if (weight[token] >= floor) {
            sum += weight[token];
            cumulative.push_back(sum);
            candidates.push_back(token);
        }
    }
    const double draw = uniformDraw(generator_) * sum;
    const auto chosen = std::upper_bound(cumulative.begin(), cumulative.end(), draw) - cumulative.begin();
    return candidates[std::min<std::size_t>(std::size_t(chosen), candidates.size() - 1)];
}

std::unique_ptr<LogitSampler> makeSampler(const GenerateParameters& parameters) {
    if (parameters.temperature == 0) {
        return std::make_unique<ArgMaxSampler>();
    }
    const std::uint64_t seed = parameters.seed ? *parameters.seed : std::random_device{}();
    return std::make_unique<CategoricalSampler>(
        CategoricalSettings{parameters.temperature, parameters.topP, parameters.topK, parameters.minP}, seed);
}

} // namespace lm
