#include "PLOVENDORUravuza/Flash/PLOVENFlashSampler.hpp"

#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/Sampling.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>

namespace ploven {

namespace {

namespace sampling = tensor::sampling;

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// SplitMix64: spreads (seed, draw number) over the key space of the array framework's generator.
std::uint64_t mixed(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

float largest(const std::vector<float>& x) { return *std::max_element(x.begin(), x.end()); }

// Descending value, and among equal values the later index first: the reverse of a stable ascending sort.
constexpr auto ties = sampling::Ties::laterIndexFirst;

std::uint64_t descendingKey(float value, std::size_t i) {
    return sampling::descendingKey(value, static_cast<std::uint32_t>(i), ties);
}

std::int64_t indexOf(std::uint64_t key) { return sampling::indexOf(key, ties); }

using sampling::valueOf;

// exp(x - top) in the vector unit (0 for -infinity), chunk by chunk: body(first index, weights).
template <class Body>
void forEachWeightChunk(std::span<const float> x, float top, const Body& body) {
    constexpr std::size_t chunk = 2048;
    float weight[chunk];
    for (std::size_t begin = 0; begin < x.size(); begin += chunk) {
        const std::size_t count = std::min(chunk, x.size() - begin);
        sampling::expWeights(x.subspan(begin, count), top, weight);
        body(begin, std::span<const float>(weight, count));
    }
}

// The softmax's pieces: the largest entry and the sum of exp(x - top).
struct Weights {
    std::span<const float> x;
    float top;
    double total = 0;

    Weights(std::span<const float> row, float largest) : x(row), top(largest) {
        forEachWeightChunk(x, top,
                           [&](std::size_t, std::span<const float> weight) { total += sampling::sumOf(weight); });
    }

    double probability(std::int64_t i) const {
        float weight = 0;
        forEachWeightChunk(x.subspan(static_cast<std::size_t>(i), 1), top,
                           [&](std::size_t, std::span<const float> w) { weight = w[0]; });
        return weight / total;
    }
};

// The mass ranked above an entry that the top-p filter still keeps it below.
double allowedAboveFor(float topP) { return 1.0 - static_cast<double>(1.0F - topP); }

// How many of the descending keys the top-p filter keeps: an entry stays while the mass ranked above
// it is below the allowed bound; the first always stays.
std::size_t nucleusLength(std::span<const std::uint64_t> descending, const Weights& weights, float topP) {
    return sampling::nucleusLength(descending.size(), allowedAboveFor(topP),
                                   [&](std::size_t j) { return weights.probability(indexOf(descending[j])); });
}

// The keys of the entries the top-p filter keeps, most likely first. Entries below a value bucket whose
// upper mass already reaches the bound can never stay, so only the buckets at the top are sorted.
std::vector<std::uint64_t> nucleusKeys(std::span<const float> x, float topP, const Weights& weights) {
    constexpr int bucketCount = 4096;
    const double top = weights.top;
    double bottom = top;
    for (const float value : x) {
        if (value != negativeInfinity) bottom = std::min<double>(bottom, value);
    }
    const double scale = top > bottom ? (bucketCount - 1) / (top - bottom) : 0;
    // Buckets counted down from the top.
    const auto bucketOf = [&](float value) {
        return static_cast<std::size_t>(bucketCount - 1 -
                                        static_cast<int>((static_cast<double>(value) - bottom) * scale));
    };
    std::vector<double> bucketMass(bucketCount, 0);
    forEachWeightChunk(x, weights.top, [&](std::size_t begin, std::span<const float> weight) {
        for (std::size_t i = 0; i < weight.size(); ++i) {
            if (x[begin + i] != negativeInfinity) bucketMass[bucketOf(x[begin + i])] += weight[i] / weights.total;
        }
    });
    const double allowedAbove = allowedAboveFor(topP);
    // Some mass too: the largest entry's scaled value may round into the second bucket, leaving the first empty, and a
    // bound of 0 (a top-p whose complement rounds to 1) would be met before any entry.
    double above = 0;
    const std::size_t lowestCandidate =
        sampling::firstBandReaching(bucketMass, above, [&](double mass) { return mass >= allowedAbove && mass > 0; });
    std::vector<std::uint64_t> candidates;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != negativeInfinity && bucketOf(x[i]) <= lowestCandidate) candidates.push_back(descendingKey(x[i], i));
    }
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    candidates.resize(nucleusLength(candidates, weights, topP));
    return candidates;
}

// The keys of the k largest finite entries, most likely first; ties at the boundary keep the later index,
// as the top-p order does, so that the two filters together keep one prefix of that order.
std::vector<std::uint64_t> largestKeys(std::span<const float> x, std::int64_t k) {
    std::vector<std::uint64_t> keys = sampling::largestKeys(x, static_cast<std::size_t>(k), ties);
    while (!keys.empty() && valueOf(keys.back()) == negativeInfinity) keys.pop_back();
    return keys;
}

using sampling::massSlack;

// The weights exp(value - top) of the keys' values, as forEachWeightChunk computes them.
std::vector<float> weightsOf(std::span<const std::uint64_t> keys, float top) {
    std::vector<float> weights(keys.size());
    std::transform(keys.begin(), keys.end(), weights.begin(), valueOf);
    sampling::expWeights(weights, top, weights.data());
    return weights;
}

// How many of the descending keys the top-p filter keeps, when they follow `ranksAbove` kept entries of mass
// `massAbove` and the mass ranked above each one is clearly below or above the bound; nothing when some mass
// lies within the slack of it (widened by the total's relative `uncertainty`), or when the keys end below the bound
// and more entries follow (`endsRanking` false).
std::optional<std::size_t> settledNucleusLength(std::span<const std::uint64_t> keys, float top, double total,
                                                double uncertainty, std::size_t ranksAbove, double massAbove,
                                                float topP, bool endsRanking) {
    const std::vector<float> weights = weightsOf(keys, top);
    const sampling::NucleusCut cut =
        sampling::settledNucleusLength(keys.size(), ranksAbove, massAbove, endsRanking, allowedAboveFor(topP),
                                       massSlack + uncertainty, [&](std::size_t j) { return weights[j] / total; });
    return cut.cut == sampling::Cut::settled ? std::optional(cut.length) : std::nullopt;
}

using ChangedRow = PLOVENFlashSampler::ChangedRow;

// run(begin, end) over the stretches of the row between the changed positions, in order, and changed(c) for the c-th
// changed entry where it falls among them.
template <class Run, class Changed>
void forEachRun(const ChangedRow& x, const Run& run, const Changed& changed) {
    std::size_t begin = 0;
    for (std::size_t c = 0; c < x.positions.size(); ++c) {
        if (x.positions[c] > begin) run(begin, static_cast<std::size_t>(x.positions[c]));
        changed(c);
        begin = x.positions[c] + 1;
    }
    if (x.row.size() > begin) run(begin, x.row.size());
}

// The row's largest entry; NaN when one is NaN.
float largestOf(const ChangedRow& x) {
    float top = negativeInfinity;
    const auto join = [&](float value) {
        top = std::isnan(value) || std::isnan(top) ? value + top : std::max(top, value);
    };
    forEachRun(
        x, [&](std::size_t begin, std::size_t end) { join(sampling::largest(x.row.subspan(begin, end - begin))); },
        [&](std::size_t c) { join(x.values[c]); });
    return top;
}

// The entries of a row kept for the draw: ascending positions and their values.
struct Kept {
    std::vector<std::int64_t> positions;
    std::vector<float> values;
};

// The row's entries of the keys, in ascending order, into kept (empty).
void keepKeys(std::span<const std::uint64_t> keys, std::span<const float> row, Kept& kept) {
    for (const std::uint64_t key : keys) kept.positions.push_back(indexOf(key));
    std::sort(kept.positions.begin(), kept.positions.end());
    for (const std::int64_t i : kept.positions) kept.values.push_back(row[static_cast<std::size_t>(i)]);
}

using Room = PLOVENFlashSampler::Room;

// The softmax's normaliser over a row whose largest entry is top: the entries of at least floor in `room` with their
// exp loop's weights, and the single-precision sum of the rest's, whose weights only the total needs; `uncertainty`
// bounds the total's relative distance from the exp loop's sum. Or, with `exact`, that sum itself.
struct Normaliser {
    std::size_t count = 0;
    std::vector<float> weights;
    double total = 0;
    double uncertainty = 0;
};

Normaliser normaliserAbove(const ChangedRow& x, float top, float floor, bool exact, Room& room) {
    namespace simd = tensor::kernels::simd;
    Normaliser normaliser;
    room.indices.resize(x.row.size() + simd::indicesSlack);
    room.values.resize(x.row.size());
    sampling::Collected collected;
    forEachRun(
        x,
        [&](std::size_t begin, std::size_t end) {
            sampling::collectAtLeast(x.row.subspan(begin, end - begin), begin, top, 1, floor, room.indices.data(),
                                     room.values.data(), collected);
        },
        [&](std::size_t c) {
            if (!(x.values[c] >= floor)) return;
            room.indices[collected.count] = x.positions[c];
            room.values[collected.count++] = x.values[c];
        });
    if (!x.values.empty()) {
        std::vector<std::uint32_t> changedKept(x.values.size() + simd::indicesSlack);
        std::size_t kept = 0;
        const simd::TailSum tail =
            simd::expSumBelow(x.values.data(), x.values.size(), top, 1, floor, changedKept.data(), &kept);
        collected.below += tail.sum;
        collected.error += tail.error;
    }
    normaliser.count = collected.count;
    normaliser.weights.resize(collected.count);
    sampling::expWeights(std::span<const float>(room.values.data(), collected.count), top, normaliser.weights.data());
    if (exact) {
        forEachRun(
            x,
            [&](std::size_t begin, std::size_t end) {
                normaliser.total += simd::expSum(x.row.data() + begin, end - begin, top);
            },
            [](std::size_t) {});
        normaliser.total += simd::expSum(x.values.data(), x.values.size(), top);
        return normaliser;
    }
    normaliser.total = collected.below + sampling::sumOf(normaliser.weights);
    // The exp loop's own weights lie within a unit in the last place of the exact ones.
    normaliser.uncertainty = (collected.error + 0x1p-22 * collected.below) / normaliser.total;
    return normaliser;
}

// Bands of values below the largest entry, 1/16 wide, the last taking everything further down: the nucleus is
// every band above the one where the mass reaches the bound, and a prefix of that band's entries by rank.
constexpr float bandsPerUnit = 16;
constexpr std::size_t bandCount = 1024;

// The first band from 0 to last for which reaches holds (last when none before it does), where it holds from some band
// on: in steps doubling away from a guess, then by halving the last step.
template <class Reaches>
std::size_t firstReaching(std::size_t guess, std::size_t last, const Reaches& reaches) {
    // The first lies in [low, high]; high reaches or is the last.
    std::size_t low = 0;
    std::size_t high = last;
    if (guess < last && reaches(guess)) {
        high = guess;
        for (std::size_t step = 1; high > 0; step *= 2) {
            const std::size_t probe = high > step ? high - step : 0;
            if (!reaches(probe)) {
                low = probe + 1;
                break;
            }
            high = probe;
        }
    } else if (guess < last) {
        low = guess + 1;
        for (std::size_t step = 1; low < last; step *= 2) {
            const std::size_t probe = std::min(last, low + step - 1);
            if (probe == last || reaches(probe)) {
                high = probe;
                break;
            }
            low = probe + 1;
        }
    }
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (reaches(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// The entries the top-p filter keeps, ranking only the entries of the band where the mass reaches the bound; nothing
// when the masses cannot settle the cut (see settledNucleusLength). A sample of the row guesses the bands' masses;
// the entries down to a few bands below where it puts the boundary then give the bands exactly (all entries, where
// the sample put it too high), and the rest of the row only their share of the total.
std::optional<Kept> bandedNucleus(const ChangedRow& x, float top, float topP, Room& room) {
    namespace simd = tensor::kernels::simd;
    // Past this the bands are finer than the values' spacing.
    if (!(std::abs(top) < 65536)) return std::nullopt;
    constexpr std::size_t marginBands = 4;
    // One run of eight entries in every sixteen, with the changes (the row's own value at a changed entry may lie above
    // the top, outside every band).
    constexpr std::size_t sampleRun = 8;
    constexpr std::size_t sampleEvery = 16;
    std::vector<float> sample;
    sample.reserve(x.row.size() / sampleEvery + sampleRun);
    for (std::size_t begin = 0; begin < x.row.size(); begin += sampleRun * sampleEvery) {
        sample.insert(sample.end(), x.row.begin() + static_cast<std::ptrdiff_t>(begin),
                      x.row.begin() + static_cast<std::ptrdiff_t>(std::min(x.row.size(), begin + sampleRun)));
    }
    for (std::size_t c = 0; c < x.positions.size(); ++c) {
        const std::size_t within = x.positions[c] % (sampleRun * sampleEvery);
        if (within < sampleRun) sample[x.positions[c] / (sampleRun * sampleEvery) * sampleRun + within] = x.values[c];
    }
    std::vector<double> sampled(bandCount, 0);
    // The sample's own share of its mass: a few heavy entries it misses would otherwise put the boundary far down.
    const double sampledTotal =
        simd::expSum(sample.data(), sample.size(), top, bandsPerUnit, sampled.data(), bandCount);
    const double allowedAbove = allowedAboveFor(topP);
    double sampledAbove = 0;
    const std::size_t sampledBoundary = sampling::firstBandReaching(
        sampled, sampledAbove, [&](double reached) { return !(reached / sampledTotal < allowedAbove); });
    std::size_t lowestBand = sampledBoundary + marginBands;
    // Exactly all through once the rest's single-precision share leaves the cut unsettled.
    bool exact = false;
    for (;;) {
        // Every entry of the bands down to lowestBand, and perhaps some of the next: a floor one band lower.
        const bool whole = lowestBand + 2 >= bandCount;
        const float floor = whole ? std::numeric_limits<float>::lowest() : top - static_cast<float>(lowestBand + 2) / bandsPerUnit;
        const Normaliser normaliser = normaliserAbove(x, top, floor, exact, room);
        const std::uint32_t* indices = room.indices.data();
        const float* values = room.values.data();
        const double total = normaliser.total;
        const std::size_t count = normaliser.count;
        // The collected entries above a band, in the vector unit: a few of these find the boundary.
        const auto above = [&](std::size_t band, std::uint32_t* aboveOut = nullptr,
                               std::uint32_t* inBandOut = nullptr) {
            return simd::bandMass(values, normaliser.weights.data(), count, top, bandsPerUnit,
                                  static_cast<float>(bandCount - 1), static_cast<float>(band), aboveOut, inBandOut);
        };
        // Whether the mass of the bands down to this one reaches the bound (the boundary is the first that does, or
        // the last band).
        const auto reaches = [&](std::size_t band) { return !(above(band + 1).mass / total < allowedAbove); };
        if (!whole && !reaches(lowestBand)) {
            const std::size_t further = lowestBand + marginBands;
            lowestBand = further + 1 < bandCount && !reaches(further) ? bandCount : lowestBand + 4 * marginBands;
            continue;
        }
        const std::size_t last = whole ? bandCount - 1 : lowestBand;
        const std::size_t boundary = firstReaching(std::min(sampledBoundary, last), last, reaches);
        room.above.resize(count + simd::indicesSlack);
        room.inBand.resize(count + simd::indicesSlack);
        const std::uint32_t* aboveBoundary = room.above.data();
        const std::uint32_t* inBoundary = room.inBand.data();
        const simd::BandMass boundaryMass = above(boundary, room.above.data(), room.inBand.data());
        std::vector<std::uint64_t> boundaryKeys(boundaryMass.inBand);
        for (std::size_t j = 0; j < boundaryKeys.size(); ++j) {
            boundaryKeys[j] = descendingKey(values[inBoundary[j]], indices[inBoundary[j]]);
        }
        std::sort(boundaryKeys.begin(), boundaryKeys.end(), std::greater<>());
        const std::optional<std::size_t> length =
            settledNucleusLength(boundaryKeys, top, total, normaliser.uncertainty, boundaryMass.entries,
                                 boundaryMass.mass / total, topP, whole && boundary + 1 == bandCount);
        if (!length) {
            if (exact || normaliser.uncertainty == 0) return std::nullopt;
            exact = true;
            continue;
        }
        // The entries above the boundary band and the boundary band's first by rank, in ascending order.
        std::vector<std::uint64_t> boundaryKept(boundaryKeys.begin(),
                                                boundaryKeys.begin() + static_cast<std::ptrdiff_t>(*length));
        std::sort(boundaryKept.begin(), boundaryKept.end(),
                  [](std::uint64_t a, std::uint64_t b) { return indexOf(a) < indexOf(b); });
        Kept kept;
        kept.positions.resize(boundaryMass.entries + boundaryKept.size());
        kept.values.resize(kept.positions.size());
        std::size_t written = 0;
        std::size_t next = 0;
        const auto keepBoundaryBefore = [&](std::size_t index) {
            for (; next < boundaryKept.size() && static_cast<std::size_t>(indexOf(boundaryKept[next])) < index;
                 ++next) {
                kept.positions[written] = indexOf(boundaryKept[next]);
                kept.values[written++] = valueOf(boundaryKept[next]);
            }
        };
        for (std::size_t j = 0; j < boundaryMass.entries; ++j) {
            const std::uint32_t k = aboveBoundary[j];
            keepBoundaryBefore(indices[k]);
            kept.positions[written] = indices[k];
            kept.values[written++] = values[k];
        }
        keepBoundaryBefore(std::numeric_limits<std::size_t>::max());
        return kept;
    }
}

// Whether the top-p filter keeps all of a row's largest entries (descending keys), shown by a part of the total: the
// entries' mass beside that of the first stretch of the row, the entries in it counted once, stays below the bound.
// Mostly so where the largest entries hold little of the mass; a false answer leaves it to the whole total.
bool keepsEveryLargest(std::span<const float> x, std::span<const std::uint64_t> keys, float top, float topP) {
    namespace simd = tensor::kernels::simd;
    const std::size_t stretch = sampling::leadingStretch(x.size());
    const std::vector<float> weights = weightsOf(keys, top);
    const sampling::PartOfTotal total = sampling::partOfTotal(
        keys.size(), stretch, simd::expSum(x.data(), stretch, top), [&](std::size_t j) { return indexOf(keys[j]); },
        [&](std::size_t j) { return weights[j]; });
    return sampling::staysBelow(total, allowedAboveFor(topP), 1e-6);
}

// The entries the top-p filter keeps by ranking the top buckets of a row.
Kept rankedNucleus(std::span<const float> x, float top, float topP) {
    Kept kept;
    keepKeys(nucleusKeys(x, topP, Weights(x, top)), x, kept);
    return kept;
}

// The largest entry of a row that is valid to choose from: every entry below +infinity (no NaN) and
// one finite, which is what its maximum shows.
float validLargest(float top) {
    if (!(top < INFINITY && top > negativeInfinity)) flashError::fail("sampling_invalid_logits");
    return top;
}

float largestOfValidRow(std::span<const float> x) { return validLargest(sampling::largest(x)); }

}  // namespace

// Keeps the entries whose inclusive cumulative probability, summed from the smallest in a stable
// ascending order, exceeds 1 - topP (computed in single precision, as the threshold is given);
// the largest entry always stays.
void PLOVENFlashSampler::keepNucleus(std::vector<float>& x, float topP) {
    std::vector<bool> stays(x.size(), false);
    Room room;
    const float top = largest(x);
    std::optional<Kept> kept = bandedNucleus(ChangedRow{x, {}, {}}, top, topP, room);
    if (!kept) kept = rankedNucleus(x, top, topP);
    for (const std::int64_t i : kept->positions) stays[static_cast<std::size_t>(i)] = true;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!stays[i]) x[i] = negativeInfinity;
    }
}

PLOVENFlashSampler::Stochastic::Stochastic(std::optional<std::uint64_t> seed)
    : seed_(seed ? *seed : (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()) {}

std::int64_t PLOVENFlashSampler::Stochastic::draw(std::span<const float> logits, std::span<const std::int64_t> positions) {
    const std::int64_t position = tensor::random::categoricalAmong(logits, positions, key());
    ++draws_;
    return position;
}

std::int64_t PLOVENFlashSampler::Stochastic::drawFromRow(std::span<const float> row, float top, float temperature) {
    const std::int64_t position = tensor::random::categoricalOfRow(row, top, temperature, key());
    ++draws_;
    return position;
}

tensor::Array PLOVENFlashSampler::Stochastic::key() const { return tensor::random::key(mixed(seed_ ^ mixed(draws_))); }

PLOVENFlashSampler::PLOVENFlashSampler(PLOVENFlashRequest decoded) : request(std::move(decoded)) {
    if (request.temperature != 0) stochastic.emplace(request.seed);
}

bool PLOVENFlashSampler::penalizes() const {
    if (counts.empty() || !request.generation) return false;
    const PLOVENFlashGenerationOptions& options = *request.generation;
    return options.frequencyPenalty != 0 || options.presencePenalty != 0 || options.repetitionPenalty != 1;
}

ChangedRow PLOVENFlashSampler::penalized(std::span<const float> logits) {
    const PLOVENFlashGenerationOptions& options = *request.generation;
    const float r = options.repetitionPenalty;
    changedPositions_.clear();
    changedValues_.clear();
    // Ids past the row cannot be penalised; the executor refuses such tokens before counting.
    for (auto counted = counts.lower_bound(0);
         counted != counts.end() && static_cast<std::size_t>(counted->first) < logits.size(); ++counted) {
        float v = logits[static_cast<std::size_t>(counted->first)];
        if (r != 1) v = v < 0 ? v * r : v / r;
        v -= options.presencePenalty + options.frequencyPenalty * static_cast<float>(counted->second);
        changedPositions_.push_back(static_cast<std::uint32_t>(counted->first));
        changedValues_.push_back(v);
    }
    return {logits, changedPositions_, changedValues_};
}

std::span<const float> PLOVENFlashSampler::materialized(const ChangedRow& x) {
    if (x.positions.empty()) return x.row;
    working_.assign(x.row.begin(), x.row.end());
    for (std::size_t c = 0; c < x.positions.size(); ++c) working_[x.positions[c]] = x.values[c];
    return working_;
}

// The filters keep one prefix of the entries ranked by value (top-p, min-p and top-k each cut it), so
// only that prefix is ranked, and the draw touches the kept entries alone.
std::int64_t PLOVENFlashSampler::drawFiltered(const ChangedRow& x, float top) {
    namespace simd = tensor::kernels::simd;
    const std::int64_t n = static_cast<std::int64_t>(x.row.size());
    const bool limitsCount = request.topK >= 1 && request.topK < n;
    constexpr float smallestNormal = std::numeric_limits<float>::min();
    const float temperature = request.temperature > smallestNormal ? request.temperature : smallestNormal;
    const bool limitsByMinP = request.generation && request.generation->minP > 0;
    const float minPFloor = limitsByMinP ? top + std::log(request.generation->minP) : negativeInfinity;
    // Every entry, in place: a -infinity one never wins the draw.
    if (!limitsCount && !(request.topP < 1) && !limitsByMinP)
        return stochastic->drawFromRow(materialized(x), top, temperature);
    Kept kept{std::move(room_.keptPositions), std::move(room_.keptValues)};
    kept.positions.clear();
    kept.values.clear();
    if (limitsCount) {
        const std::span<const float> row = materialized(x);
        std::vector<std::uint64_t> keys = largestKeys(row, request.topK);
        if (request.topP < 1 && !keepsEveryLargest(row, keys, top, request.topP)) {
            // The kept entries' weights exactly and the rest's share of the total, exactly all through where that
            // leaves the cut unsettled.
            const float floor = valueOf(keys.back());
            std::optional<std::size_t> length;
            for (const bool exact : {false, true}) {
                const Normaliser normaliser = normaliserAbove(ChangedRow{row, {}, {}}, top, floor, exact, room_);
                length =
                    settledNucleusLength(keys, top, normaliser.total, normaliser.uncertainty, 0, 0, request.topP, true);
                if (length || normaliser.uncertainty == 0) break;
            }
            keys.resize(length ? *length : nucleusLength(keys, Weights(row, top), request.topP));
        }
        keepKeys(keys, row, kept);
    } else if (request.topP < 1) {
        std::optional<Kept> nucleus = bandedNucleus(x, top, request.topP, room_);
        kept = nucleus ? std::move(*nucleus) : rankedNucleus(materialized(x), top, request.topP);
    } else {
        // The entries min-p keeps, found in the vector unit.
        const std::span<const float> row = materialized(x);
        room_.indices.resize(row.size() + simd::indicesSlack);
        room_.indices.resize(simd::indicesAtLeast(row.data(), row.size(), minPFloor, room_.indices.data()));
        for (const std::uint32_t i : room_.indices) {
            kept.positions.push_back(i);
            kept.values.push_back(row[i]);
        }
    }
    if (limitsByMinP) {
        std::size_t next = 0;
        for (std::size_t k = 0; k < kept.positions.size(); ++k) {
            if (!(kept.values[k] >= minPFloor)) continue;
            kept.positions[next] = kept.positions[k];
            kept.values[next++] = kept.values[k];
        }
        kept.positions.resize(next);
        kept.values.resize(next);
    }
    std::vector<float>& scaled = kept.values;
    simd::binary(simd::BinaryOp::subtract, tensor::Dtype::float32, scaled.data(), false, &top, true, scaled.data(), scaled.size());
    simd::binary(simd::BinaryOp::divide, tensor::Dtype::float32, scaled.data(), false, &temperature, true,
                 scaled.data(), scaled.size());
    const std::int64_t position = stochastic->draw(scaled, kept.positions);
    room_.keptPositions = std::move(kept.positions);
    room_.keptValues = std::move(kept.values);
    return position;
}

std::int32_t PLOVENFlashSampler::select(std::span<const float> logits,
                                        std::optional<std::span<const std::int32_t>> allowedTokenIDs) {
    if (logits.empty()) flashError::fail("sampling_logits_shape");
    // A greedy step that changes nothing in the row reads it in place.
    if (!stochastic && !allowedTokenIDs && !penalizes()) {
        return static_cast<std::int32_t>(sampling::firstLargest(logits, largestOfValidRow(logits)));
    }
    // The penalties change the counted entries alone; a drawn step reads the row around them.
    ChangedRow x = penalizes() ? penalized(logits) : ChangedRow{logits, {}, {}};
    if (allowedTokenIDs) {
        const std::span<const float> row = materialized(x);
        const std::span<const std::int32_t> allowed = *allowedTokenIDs;
        // A list of every id in the row comes at each step of a long free-text stretch: distinctness is
        // checked over the row's positions, not through a hashed set.
        std::vector<bool> seen(row.size(), false);
        const bool distinctInRange = std::all_of(allowed.begin(), allowed.end(), [&](std::int32_t id) {
            if (id < 0 || static_cast<std::size_t>(id) >= row.size() || seen[id]) return false;
            seen[id] = true;
            return true;
        });
        if (allowed.empty() || !distinctInRange) flashError::fail("sampling_constraint_empty");
        std::vector<float> restricted(allowed.size());
        for (std::size_t i = 0; i < allowed.size(); ++i) restricted[i] = row[allowed[i]];
        working_ = std::move(restricted);
        x = ChangedRow{working_, {}, {}};
    }
    const float top = validLargest(largestOf(x));
    const std::int64_t position =
        stochastic ? drawFiltered(x, top) : static_cast<std::int64_t>(sampling::firstLargest(materialized(x), top));
    return allowedTokenIDs ? (*allowedTokenIDs)[position] : static_cast<std::int32_t>(position);
}

tensor::Array PLOVENFlashSampler::select(const tensor::Array& logits,
                                         std::optional<std::span<const std::int32_t>> allowedTokenIDs) {
    if (logits.ndim() != 1 || logits.size() == 0) flashError::fail("sampling_logits_shape");
    const std::vector<float> row = logits.toVector<float>();
    return tensor::Array(std::vector<std::int32_t>{select(row, allowedTokenIDs)}, tensor::Shape{});
}

}  // namespace ploven
