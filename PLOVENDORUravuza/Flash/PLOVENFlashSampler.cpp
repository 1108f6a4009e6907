#include "PLOVENDORUravuza/Flash/PLOVENFlashSampler.hpp"

#include "Libraries/Tensor/Random.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <unordered_set>

namespace ploven {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// SplitMix64: spreads (seed, draw number) over the key space of the array framework's generator.
std::uint64_t mixed(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

std::int64_t firstLargest(const std::vector<float>& x) {
    return std::distance(x.begin(), std::max_element(x.begin(), x.end()));
}

float largest(const std::vector<float>& x) { return *std::max_element(x.begin(), x.end()); }

// Keeps the smallest set of the largest entries whose probability reaches `topP`.
void keepNucleus(std::vector<float>& x, float topP) {
    std::vector<std::int64_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return x[a] < x[b]; });
    const double top = x[order.back()];
    double total = 0;
    for (const float value : x) total += std::exp(static_cast<double>(value) - top);
    // In single precision, as the threshold is given; the sums in double so that rounding cannot
    // carry an entry below the largest past 1.
    const double threshold = 1.0F - topP;
    double cumulative = 0;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        cumulative += std::exp(static_cast<double>(x[order[i]]) - top) / total;
        if (!(cumulative > threshold)) x[order[i]] = negativeInfinity;
    }
}

void keepTopK(std::vector<float>& x, std::int64_t k) {
    std::vector<std::int64_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    std::nth_element(order.begin(), order.begin() + (k - 1), order.end(),
                     [&](std::int64_t a, std::int64_t b) { return x[a] > x[b]; });
    for (auto it = order.begin() + k; it != order.end(); ++it) x[*it] = negativeInfinity;
}

}  // namespace

PLOVENFlashSampler::Stochastic::Stochastic(std::optional<std::uint64_t> seed)
    : seed_(seed ? *seed : (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()) {}

std::int64_t PLOVENFlashSampler::Stochastic::draw(const std::vector<float>& logits) {
    const tensor::Array row(logits, tensor::Shape{1, static_cast<std::int64_t>(logits.size())});
    const tensor::Array key = tensor::random::key(mixed(seed_ ^ mixed(draws_)));
    const auto position = tensor::random::categorical(row, -1, key).item<std::int64_t>();
    ++draws_;
    return position;
}

PLOVENFlashSampler::PLOVENFlashSampler(PLOVENFlashRequest decoded) : request(std::move(decoded)) {
    if (request.temperature != 0) stochastic.emplace(request.seed);
}

void PLOVENFlashSampler::applyPenalties(std::vector<float>& logits) const {
    if (counts.empty() || !request.generation) return;
    const PLOVENFlashGenerationOptions& options = *request.generation;
    const float r = options.repetitionPenalty;
    if (options.frequencyPenalty == 0 && options.presencePenalty == 0 && r == 1) return;
    for (const auto& [id, count] : counts) {
        // Ids past the row cannot be penalised; the executor refuses such tokens before counting.
        if (id < 0 || static_cast<std::size_t>(id) >= logits.size()) continue;
        float v = logits[id];
        if (r != 1) v = v < 0 ? v * r : v / r;
        v -= options.presencePenalty + options.frequencyPenalty * static_cast<float>(count);
        logits[id] = v;
    }
}

std::int64_t PLOVENFlashSampler::drawFiltered(std::vector<float>& x) {
    if (request.topP < 1) keepNucleus(x, request.topP);
    if (request.generation && request.generation->minP > 0) {
        const float floor = largest(x) + std::log(request.generation->minP);
        for (float& value : x) {
            if (!(value >= floor)) value = negativeInfinity;
        }
    }
    if (request.topK >= 1 && request.topK < static_cast<std::int64_t>(x.size())) keepTopK(x, request.topK);
    constexpr float smallestNormal = std::numeric_limits<float>::min();
    const float t = request.temperature > smallestNormal ? request.temperature : smallestNormal;
    const float top = largest(x);
    for (float& value : x) value = (value - top) / t;
    return stochastic->draw(x);
}

std::int32_t PLOVENFlashSampler::select(std::span<const float> logits,
                                        const std::optional<std::vector<std::int32_t>>& allowedTokenIDs) {
    if (logits.empty()) flashError::fail("sampling_logits_shape");
    std::vector<float> x(logits.begin(), logits.end());
    applyPenalties(x);
    if (allowedTokenIDs) {
        const auto& allowed = *allowedTokenIDs;
        std::unordered_set<std::int32_t> distinct(allowed.begin(), allowed.end());
        const bool inRange = std::all_of(allowed.begin(), allowed.end(), [&](std::int32_t id) {
            return id >= 0 && static_cast<std::size_t>(id) < x.size();
        });
        if (allowed.empty() || distinct.size() != allowed.size() || !inRange) flashError::fail("sampling_constraint_empty");
        std::vector<float> restricted(allowed.size());
        for (std::size_t i = 0; i < allowed.size(); ++i) restricted[i] = x[allowed[i]];
        x = std::move(restricted);
    }
    const bool belowInfinity = std::all_of(x.begin(), x.end(), [](float v) { return v < INFINITY; });
    const bool someFinite = std::any_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
    if (!belowInfinity || !someFinite) flashError::fail("sampling_invalid_logits");

    const std::int64_t position = stochastic ? drawFiltered(x) : firstLargest(x);
    return allowedTokenIDs ? (*allowedTokenIDs)[position] : static_cast<std::int32_t>(position);
}

tensor::Array PLOVENFlashSampler::select(const tensor::Array& logits,
                                         const std::optional<std::vector<std::int32_t>>& allowedTokenIDs) {
    if (logits.ndim() != 1 || logits.size() == 0) flashError::fail("sampling_logits_shape");
    const std::vector<float> row = logits.toVector<float>();
    return tensor::Array(std::vector<std::int32_t>{select(row, allowedTokenIDs)}, tensor::Shape{});
}

}  // namespace ploven
