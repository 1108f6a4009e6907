#include "PLOVENDORUravuza/Flash/PLOVENFlashSampler.hpp"

#include "Libraries/Tensor/Random.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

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

// A greedy step that changes nothing in the row reads it once, in place: the checks of a row and the
// first largest entry in one pass.
std::int32_t firstLargestOfValidRow(std::span<const float> x) {
    std::size_t best = 0;
    bool belowInfinity = true;
    bool someFinite = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float value = x[i];
        belowInfinity = belowInfinity && value < INFINITY;
        someFinite = someFinite || std::isfinite(value);
        if (value > x[best]) best = i;
    }
    if (!belowInfinity || !someFinite) flashError::fail("sampling_invalid_logits");
    return static_cast<std::int32_t>(best);
}

}  // namespace

// Keeps the entries whose inclusive cumulative probability, summed from the smallest in a stable
// ascending order, exceeds 1 - topP (computed in single precision, as the threshold is given);
// the largest entry always stays. Walking down from the largest, an entry stays while the mass
// ranked above it is below 1 - threshold. Entries below a value bucket whose upper mass already
// reaches that bound can never stay, so only the buckets at the top are sorted.
void PLOVENFlashSampler::keepNucleus(std::vector<float>& x, float topP) {
    constexpr int bucketCount = 4096;
    const double top = *std::max_element(x.begin(), x.end());
    double bottom = top;
    double total = 0;
    for (const float value : x) {
        if (value == negativeInfinity) continue;
        bottom = std::min<double>(bottom, value);
        total += std::exp(static_cast<double>(value) - top);
    }
    const double scale = top > bottom ? (bucketCount - 1) / (top - bottom) : 0;
    const auto bucketOf = [&](float value) { return static_cast<int>((static_cast<double>(value) - bottom) * scale); };
    std::vector<double> bucketMass(bucketCount, 0);
    for (const float value : x) {
        if (value != negativeInfinity) bucketMass[bucketOf(value)] += std::exp(static_cast<double>(value) - top) / total;
    }
    const double allowedAbove = 1.0 - static_cast<double>(1.0F - topP);
    int lowestCandidate = bucketCount - 1;
    for (double mass = 0; lowestCandidate > 0; --lowestCandidate) {
        mass += bucketMass[lowestCandidate];
        if (mass >= allowedAbove) break;
    }
    // Descending value, and among equal values the later index first: the reverse of a stable
    // ascending sort. Order-preserving bits of the value above the index make one integer key.
    const auto orderedBits = [](float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        return (bits & 0x80000000U) ? ~bits : bits | 0x80000000U;
    };
    std::vector<std::uint64_t> candidates;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != negativeInfinity && bucketOf(x[i]) >= lowestCandidate) {
            candidates.push_back((static_cast<std::uint64_t>(orderedBits(x[i])) << 32) | i);
        }
    }
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    const auto indexOf = [](std::uint64_t key) { return static_cast<std::size_t>(key & 0xFFFFFFFFU); };
    std::size_t kept = 1;
    for (double above = 0; kept < candidates.size(); ++kept) {
        above += std::exp(static_cast<double>(x[indexOf(candidates[kept - 1])]) - top) / total;
        if (!(above < allowedAbove)) break;
    }
    std::vector<bool> stays(x.size(), false);
    for (std::size_t i = 0; i < kept; ++i) stays[indexOf(candidates[i])] = true;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!stays[i]) x[i] = negativeInfinity;
    }
}

namespace {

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

bool PLOVENFlashSampler::penalizes() const {
    if (counts.empty() || !request.generation) return false;
    const PLOVENFlashGenerationOptions& options = *request.generation;
    return options.frequencyPenalty != 0 || options.presencePenalty != 0 || options.repetitionPenalty != 1;
}

void PLOVENFlashSampler::applyPenalties(std::vector<float>& logits) const {
    if (!penalizes()) return;
    const PLOVENFlashGenerationOptions& options = *request.generation;
    const float r = options.repetitionPenalty;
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
                                        std::optional<std::span<const std::int32_t>> allowedTokenIDs) {
    if (logits.empty()) flashError::fail("sampling_logits_shape");
    if (!stochastic && !allowedTokenIDs && !penalizes()) return firstLargestOfValidRow(logits);
    std::vector<float> x(logits.begin(), logits.end());
    applyPenalties(x);
    if (allowedTokenIDs) {
        const std::span<const std::int32_t> allowed = *allowedTokenIDs;
        // A list of every id in the row comes at each step of a long free-text stretch: distinctness is
        // checked over the row's positions, not through a hashed set.
        std::vector<bool> seen(x.size(), false);
        const bool distinctInRange = std::all_of(allowed.begin(), allowed.end(), [&](std::int32_t id) {
            if (id < 0 || static_cast<std::size_t>(id) >= x.size() || seen[id]) return false;
            seen[id] = true;
            return true;
        });
        if (allowed.empty() || !distinctInRange) flashError::fail("sampling_constraint_empty");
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
                                         std::optional<std::span<const std::int32_t>> allowedTokenIDs) {
    if (logits.ndim() != 1 || logits.size() == 0) flashError::fail("sampling_logits_shape");
    const std::vector<float> row = logits.toVector<float>();
    return tensor::Array(std::vector<std::int32_t>{select(row, allowedTokenIDs)}, tensor::Shape{});
}

}  // namespace ploven
