#include "Libraries/LM/LogitSampler.hpp"

#include "Libraries/Tensor/Sampling.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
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

namespace sampling = tensor::sampling;

using sampling::massSlack;

// Among equal logits the lower id ranks first.
constexpr auto ties = sampling::Ties::lowerIndexFirst;

// A token's weight relative to the most likely one's: exp of its tempered distance below it, in double.
double weightOf(float logit, float top, double temperature) { return std::exp(double(logit - top) / temperature); }

// The band of a distance below the top counted in bands, the last taking everything further down.
std::size_t bandOf(float band, std::size_t bandCount) {
    return band < float(bandCount - 1) ? std::size_t(band) : bandCount - 1;
}

// A weight that the tokens top-p keeps most likely all reach: half a unit of the tempered exponent below where the
// summed weights of a sample of the logits (every sixteenth), in bands of a sixteenth of a unit, reach topP of their
// total.
double likelyNucleusFloor(std::span<const float> logits, float top, double temperature, float topP) {
    constexpr std::size_t bandCount = 512;
    constexpr double bandsPerUnit = 16;
    std::array<std::uint32_t, bandCount> counts{};
    const float scale = float(bandsPerUnit / temperature);
    for (std::size_t i = 0; i < logits.size(); i += 16) {
        ++counts[bandOf((top - logits[i]) * scale, bandCount)];
    }
    std::array<double, bandCount> mass{};
    double total = 0;
    for (std::size_t b = 0; b < bandCount; ++b) {
        mass[b] = counts[b] * std::exp(-(double(b) + 0.5) / bandsPerUnit);
        total += mass[b];
    }
    double above = 0;
    const std::size_t boundary =
        sampling::firstBandReaching(mass, above, [&](double reached) { return !(reached < topP * total); });
    return std::exp(-(double(boundary) + 1 + bandsPerUnit / 2) / bandsPerUnit);
}

// A logit that the tokens top-p keeps all reach, unless they lie below the collected ones: two bands of a
// sixteenth of the tempered exponent below the band where the collected tokens' weights, taken in single precision
// (within a relative 1e-5 here), reach the bound.
float likelyCut(std::span<const float> logits, std::span<const std::uint32_t> collected, float top, double temperature,
                double bound) {
    namespace simd = tensor::kernels::simd;
    constexpr std::size_t bandCount = 1024;
    constexpr float bandsPerUnit = 16;
    // The tempered exponents taken as the tokens are gathered: one pass fewer than weighing the gathered logits.
    std::vector<float> exponents(collected.size());
    const float inverse = float(1 / temperature);
    for (std::size_t k = 0; k < collected.size(); ++k) {
        exponents[k] = (logits[collected[k]] - top) * inverse;
    }
    std::vector<float> weights(collected.size());
    simd::unary(simd::UnaryOp::exp, tensor::Dtype::float32, exponents.data(), weights.data(), weights.size());
    std::array<double, bandCount> masses{};
    for (std::size_t k = 0; k < collected.size(); ++k) {
        masses[bandOf(-exponents[k] * bandsPerUnit, bandCount)] += weights[k];
    }
    double mass = 0;
    const std::size_t band =
        sampling::firstBandReaching(masses, mass, [&](double reached) { return !(reached < (1 + 1e-5) * bound); });
    return band + 1 < bandCount ? top - float((double(band) + 3) * temperature / bandsPerUnit)
                                : -std::numeric_limits<float>::infinity();
}

// The summed tempered weights of a row: exact (as expScaledSum) over the entries of at least `floor`, whose ascending
// ids land in `room` (room for the row and indicesSlack) and logits in `values` (room for the row), and in single
// precision over the rest, whose weights only the total needs; `uncertainty` bounds the distance from the exact sum.
// Or, with `exact`, the exact sum of the row.
struct WeightTotal {
    double sum = 0;
    double uncertainty = 0;
    std::size_t collected = 0;
};

WeightTotal weightTotal(std::span<const float> logits, float top, double temperature, float floor, std::uint32_t* room,
                        bool exact, float* values) {
    namespace simd = tensor::kernels::simd;
    sampling::Collected collected;
    sampling::collectAtLeast(logits, 0, top, 1 / temperature, floor, room, values, collected);
    if (exact) {
        return {simd::expScaledSum(logits.data(), logits.size(), top, temperature), 0, collected.count};
    }
    return {collected.below + simd::expScaledSum(values, collected.count, top, temperature), collected.error,
            collected.count};
}

// Whether topP keeps every one of the ranked (weight, token) pairs, shown by a part of the row's summed weight: their
// weight beside that of the row's first stretch, the pairs in it counted once, stays below topP of it. Mostly so where
// the pairs hold little of the mass; a false answer leaves it to the whole sum.
bool keepsEveryRanked(std::span<const float> logits, std::span<const std::pair<double, int>> ranked, float top,
                      double temperature, float topP) {
    const std::size_t stretch = sampling::leadingStretch(logits.size());
    const sampling::PartOfTotal total = sampling::partOfTotal(
        ranked.size(), stretch, tensor::kernels::simd::expScaledSum(logits.data(), stretch, top, temperature),
        [&](std::size_t j) { return ranked[j].second; }, [&](std::size_t j) { return ranked[j].first; });
    return sampling::staysBelow(total, topP, 1e-9);
}

// The draw among count tokens in the draw's order, the r-th of id token(r) and weight weight(r), that weigh at least
// minP: the first whose cumulative weight passes unit times their sum.
template <class Token, class Weight>
int drawAmong(std::size_t count, double minP, double unit, const Token& token, const Weight& weight) {
    std::vector<double> cumulative;
    std::vector<int> candidates;
    double sum = 0;
    for (std::size_t r = 0; r < count; ++r) {
        const double w = weight(r);
        if (w >= minP) {
            sum += w;
            cumulative.push_back(sum);
            candidates.push_back(token(r));
        }
    }
    const auto chosen = std::upper_bound(cumulative.begin(), cumulative.end(), unit * sum) - cumulative.begin();
    return candidates[std::min<std::size_t>(std::size_t(chosen), candidates.size() - 1)];
}

// The same among (weight, token) pairs.
int drawAmong(std::span<const std::pair<double, int>> weighed, double minP, double unit) {
    return drawAmong(
        weighed.size(), minP, unit, [&](std::size_t r) { return weighed[r].second; },
        [&](std::size_t r) { return weighed[r].first; });
}

} // namespace

int ArgMaxSampler::sample(std::span<const float> logits) {
    requireLogits(logits);
    const float top = sampling::largest(logits);
    // No entry equals a NaN: a plain pass decides.
    if (std::isnan(top)) {
        return int(std::max_element(logits.begin(), logits.end()) - logits.begin());
    }
    return int(sampling::firstLargest(logits, top));
}

CategoricalSampler::CategoricalSampler(CategoricalSettings settings, std::uint64_t seed)
    : settings_(settings), generator_(seed) {
    if (!(settings.temperature > 0) || !std::isfinite(settings.temperature)) {
        throw std::invalid_argument("CategoricalSampler: the temperature must be positive and finite.");
    }
    // Above 1 (or NaN) not even the most likely token would stay, and nothing would be left to draw.
    if (!(settings.minP >= 0 && settings.minP <= 1)) {
        throw std::invalid_argument("CategoricalSampler: minP must lie in [0, 1].");
    }
}

int CategoricalSampler::sample(std::span<const float> logits) {
    requireLogits(logits);
    // The draw's uniform number first: the generator advances once a token whichever way the draw is found.
    const double unit = uniformDraw(generator_);
    const std::size_t n = logits.size();
    if (settings_.topK > 0 && std::size_t(settings_.topK) < n && settings_.topK <= maxSelectedTopK) {
        if (const auto token = topKDraw(logits, unit)) {
            return *token;
        }
    } else if (settings_.topP < 1.0f) {
        if (const auto token = nucleusDraw(logits, unit)) {
            return *token;
        }
    } else if (settings_.topK <= 0 || std::size_t(settings_.topK) >= n) {
        if (const auto token = unrankedDraw(logits, unit)) {
            return *token;
        }
    }
    return rankedDraw(logits, unit);
}

std::optional<int> CategoricalSampler::topKDraw(std::span<const float> logits, double unit) {
    const std::size_t n = logits.size();
    const float top = sampling::largest(logits);
    if (!std::isfinite(top)) {
        return std::nullopt;
    }
    const std::size_t k = std::size_t(settings_.topK);
    // A few more than topK, so that a weight tied across the cut shows.
    const std::vector<std::uint64_t> keys = sampling::largestKeys(logits, std::min(n, k + 8), ties);
    std::vector<std::pair<double, int>> ranked;
    for (const std::uint64_t key : keys) {
        const std::uint32_t id = sampling::indexOf(key, ties);
        ranked.emplace_back(weightOf(logits[id], top, settings_.temperature), int(id));
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    // An unselected token may share the last selected weight and come first by id.
    if (ranked.size() < n && ranked[k - 1].first == ranked.back().first) {
        return std::nullopt;
    }
    std::size_t kept = k;
    if (settings_.topP < 1.0f &&
        !keepsEveryRanked(logits, std::span(ranked).first(k), top, settings_.temperature, settings_.topP)) {
        // The selected tokens' weights exactly, the rest's in single precision; exactly all through where that leaves
        // the cut unsettled.
        room_.resize(n + tensor::kernels::simd::indicesSlack);
        values_.resize(n);
        const float floor = sampling::valueOf(keys.back());
        for (const bool exact : {false, true}) {
            const WeightTotal total =
                exact ? WeightTotal{tensor::kernels::simd::expScaledSum(logits.data(), n, top, settings_.temperature)}
                      : weightTotal(logits, top, settings_.temperature, floor, room_.data(), false, values_.data());
            const sampling::NucleusCut cut = sampling::settledNucleusLength(
                k, 0, 0, true, settings_.topP * total.sum, massSlack * total.sum + settings_.topP * total.uncertainty,
                [&](std::size_t r) { return ranked[r].first; });
            if (cut.cut == sampling::Cut::settled) {
                kept = cut.length;
                break;
            }
            if (exact) {
                return std::nullopt;
            }
        }
    }
    return drawAmong(std::span(ranked).first(kept), settings_.minP, unit);
}

std::optional<int> CategoricalSampler::nucleusDraw(std::span<const float> logits, double unit) {
    namespace simd = tensor::kernels::simd;
    const std::size_t n = logits.size();
    const float top = sampling::largest(logits);
    if (!std::isfinite(top)) {
        return std::nullopt;
    }
    const double temperature = settings_.temperature;
    const std::size_t wantedCount = settings_.topK > 0 ? std::min(n, std::size_t(settings_.topK)) : n;
    const auto tokenOf = [](std::uint64_t key) { return sampling::indexOf(key, ties); };
    const auto keyWeight = [&](std::uint64_t key) { return weightOf(logits[tokenOf(key)], top, temperature); };
    room_.resize(n + simd::indicesSlack);
    values_.resize(n);
    std::uint32_t* const room = room_.data();
    // What one floor settles: a token, no draw (the ranked draw decides), a cut nearer the bound than the total's
    // uncertainty allows, or a floor further down.
    enum class Outcome { drawn, none, unsettled, lower };
    int token = 0;
    // The tokens of weight at least floor are those of logit at least top + temperature · ln(floor), give or take a
    // rounding: the cut is taken from them alone when every token it keeps weighs more than any logit below them can.
    // The total weighs the others in single precision, and exactly all through where that leaves the cut unsettled.
    const auto fromFloor = [&](float logitFloor, bool exact) {
        const WeightTotal total = weightTotal(logits, top, temperature, logitFloor, room, exact, values_.data());
        std::size_t count = total.collected;
        if (count == n) {
            return Outcome::none;
        }
        const double bound = settings_.topP * total.sum;
        const double slack = massSlack * total.sum + settings_.topP * total.uncertainty;
        const float cutFloor = std::max(logitFloor, likelyCut(logits, std::span(room, count), top, temperature, bound));
        const double outsideWeight = weightOf(cutFloor, top, temperature);
        std::size_t candidates = 0;
        for (std::size_t k = 0; k < count; ++k) {
            room[candidates] = room[k];
            candidates += logits[room[k]] >= cutFloor ? 1 : 0;
        }
        count = candidates;
        std::vector<std::uint64_t> keys(count);
        for (std::size_t k = 0; k < count; ++k) {
            keys[k] = sampling::descendingKey(logits[room[k]] - top, room[k], ties);
        }
        // Ranked a piece at a time, as far as the walk to the cut goes.
        std::vector<std::pair<double, int>> ranked;
        const auto rankMore = [&] {
            const std::size_t from = ranked.size();
            const std::size_t to = std::min(count, std::max<std::size_t>(1024, 4 * from));
            const auto first = keys.begin() + std::ptrdiff_t(from);
            std::nth_element(first, keys.begin() + std::ptrdiff_t(to) - 1, keys.end(), std::greater<>());
            std::sort(first, keys.begin() + std::ptrdiff_t(to), std::greater<>());
            for (std::size_t r = from; r < to; ++r) {
                ranked.emplace_back(keyWeight(keys[r]), int(tokenOf(keys[r])));
            }
        };
        rankMore();
        const sampling::NucleusCut cut = sampling::settledNucleusLength(
            std::min(count, wantedCount), 0, 0, count >= wantedCount, bound, slack, [&](std::size_t r) {
                if (r == ranked.size()) {
                    rankMore();
                }
                return ranked[r].first;
            });
        if (cut.cut == sampling::Cut::unsettled) {
            return Outcome::unsettled;
        }
        const std::size_t kept = cut.length;
        if (cut.cut == sampling::Cut::belowBound || !(ranked[kept - 1].first > outsideWeight)) {
            return Outcome::lower;
        }
        // Ranked by logit, which orders the weights except where two logits share one weight: there the ids decide.
        if (kept == ranked.size() && kept < count) {
            std::iter_swap(keys.begin() + std::ptrdiff_t(kept), std::max_element(keys.begin() + std::ptrdiff_t(kept), keys.end()));
            ranked.emplace_back(keyWeight(keys[kept]), int(tokenOf(keys[kept])));
        }
        for (std::size_t r = 1; r <= kept && r < ranked.size(); ++r) {
            if (ranked[r].first == ranked[r - 1].first && !sampling::sameValue(keys[r], keys[r - 1])) {
                return Outcome::none;
            }
        }
        token = drawAmong(std::span(ranked).first(kept), settings_.minP, unit);
        return Outcome::drawn;
    };
    for (double floor = likelyNucleusFloor(logits, top, temperature, settings_.topP); floor > 0x1p-1000;
         floor *= 0x1p-6) {
        const float logitFloor = top + float(temperature * std::log(floor));
        Outcome outcome = fromFloor(logitFloor, false);
        if (outcome == Outcome::unsettled) {
            outcome = fromFloor(logitFloor, true);
        }
        if (outcome == Outcome::drawn) {
            return token;
        }
        if (outcome != Outcome::lower) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<int> CategoricalSampler::unrankedDraw(std::span<const float> logits, double unit) {
    const std::size_t n = logits.size();
    const float top = sampling::largest(logits);
    if (!std::isfinite(top) || !(settings_.minP == 0 || settings_.minP > 1e-300)) {
        return std::nullopt;
    }
    if (settings_.minP > 0) {
        if (const auto token = keptDraw(logits, top, unit)) {
            return token;
        }
    }
    // Block sums of the kept weights in id order find the block where the cumulative weight passes the draw; the
    // C library's weights of that block alone find the token.
    constexpr std::size_t block = 1024;
    std::vector<double> blockSums((n + block - 1) / block);
    std::size_t nearFloor = 0;
    const double total = tensor::kernels::simd::expScaledSum(logits.data(), n, top, settings_.temperature, settings_.minP,
                                                             block, blockSums.data(), &nearFloor);
    double sum = 0;
    for (const double s : blockSums) {
        sum += s;
    }
    const double draw = unit * sum;
    const double slack = massSlack * total;
    if (nearFloor > 0 || !(draw < sum - slack)) {
        return std::nullopt;
    }
    double before = 0;
    std::size_t b = 0;
    while (b + 1 < blockSums.size() && !(before + blockSums[b] > draw + slack)) {
        before += blockSums[b++];
    }
    if (!(before < draw - slack)) {
        return std::nullopt;
    }
    double cumulative = before;
    for (std::size_t i = b * block; i < std::min(n, (b + 1) * block); ++i) {
        const double w = weightOf(logits[i], top, settings_.temperature);
        if (!(w >= settings_.minP)) {
            continue;
        }
        cumulative += w;
        if (cumulative > draw) {
            return cumulative > draw + slack ? std::optional<int>(int(i)) : std::nullopt;
        }
        if (!(cumulative < draw - slack)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<int> CategoricalSampler::keptDraw(std::span<const float> logits, float top, double unit) {
    namespace simd = tensor::kernels::simd;
    const std::size_t n = logits.size();
    // The tokens minP keeps lie within temperature · ln(minP) of the largest logit, give or take a rounding: collected
    // from a little further down, then weighed and summed as the ranked draw does, in id order, so that its sums come
    // out bit for bit.
    const double reach = settings_.temperature * std::log(double(settings_.minP));
    const float floor = float(double(top) + reach - 1e-3 * (1 + std::abs(double(top)) + std::abs(reach)));
    room_.resize(n + simd::indicesSlack);
    const std::size_t count = simd::indicesAtLeast(logits.data(), n, floor, room_.data());
    // Past this the block sums cost less.
    if (count > n / 16) {
        return std::nullopt;
    }
    std::vector<std::pair<double, int>> weighed;
    weighed.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        weighed.emplace_back(weightOf(logits[room_[k]], top, settings_.temperature), int(room_[k]));
    }
    if (std::ranges::none_of(weighed, [&](const auto& pair) { return pair.first >= settings_.minP; })) {
        return std::nullopt;
    }
    return drawAmong(weighed, settings_.minP, unit);
}

int CategoricalSampler::rankedDraw(std::span<const float> logits, double unit) const {
    const std::size_t n = logits.size();
    // Probabilities relative to the most likely token (softmax without its normaliser, which no filter needs).
    const float top = *std::max_element(logits.begin(), logits.end());
    std::vector<double> weight(n);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        weight[i] = weightOf(logits[i], top, settings_.temperature);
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
        kept = std::min(kept, sampling::nucleusLength(order.size(), settings_.topP * total,
                                                      [&](std::size_t r) { return weight[order[r]]; }));
    }
    // The most likely token has weight 1.
    const auto tokenAt = [&](std::size_t r) { return needsOrder ? order[r] : int(r); };
    return drawAmong(kept, settings_.minP, unit, tokenAt, [&](std::size_t r) { return weight[tokenAt(r)]; });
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
