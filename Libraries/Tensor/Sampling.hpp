#pragma once

// Machinery that token samplers share: keys that rank a row's entries by value with either order among equals, the
// row's largest entry, its first position and its k largest entries, the weights exp(x - top) in the vector unit and
// their sum in double, the entries near the top collected apart from the rest's summed weight, a part of a row's summed
// weight that holds a few of its entries, the band where the mass reaches a bound, and the top-p cut over ranked
// entries, exact or from sums within a slack. Each sampler keeps its own order of operations and its own random source;
// these pieces give the same bits in each.

#include "Libraries/Tensor/kernels/Simd.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tensor::sampling {

// Which of two equal values ranks first.
enum class Ties { lowerIndexFirst, laterIndexFirst };

// A key whose descending order is that of the value, and among equal bits of it (negative zero ranks below positive
// zero) that of the index as ties asks: order-preserving bits of the value above the index or its complement, so
// that one integer ranks both.
constexpr std::uint64_t descendingKey(float value, std::uint32_t index, Ties ties) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t ordered = (bits & 0x80000000U) ? ~bits : bits | 0x80000000U;
    return (std::uint64_t(ordered) << 32) | (ties == Ties::lowerIndexFirst ? ~index : index);
}

constexpr std::uint32_t indexOf(std::uint64_t key, Ties ties) {
    const auto low = std::uint32_t(key);
    return ties == Ties::lowerIndexFirst ? ~low : low;
}

// The value a key was made from.
constexpr float valueOf(std::uint64_t key) {
    const auto ordered = std::uint32_t(key >> 32);
    return std::bit_cast<float>((ordered & 0x80000000U) ? ordered & 0x7FFFFFFFU : ~ordered);
}

// Whether two keys were made from the same bits of a value.
constexpr bool sameValue(std::uint64_t a, std::uint64_t b) { return a >> 32 == b >> 32; }

// The row's largest entry; NaN when one is NaN. Inline: the greedy pass asks it of each block of a row.
inline float largest(std::span<const float> row) {
    return kernels::simd::reduce(kernels::simd::ReduceOp::max, Dtype::float32, row.data(), row.size());
}

// The first position of a row holding top, its largest entry: blocks whose largest entry is below it are passed over
// in the vector unit.
std::size_t firstLargest(std::span<const float> row, float top);

// The keys of the k largest entries of a row without NaNs, largest first (fewer when the row is shorter): one pass
// that skips every entry below the k held.
std::vector<std::uint64_t> largestKeys(std::span<const float> row, std::size_t k, Ties ties);

// exp(values[i] - top) into weights (which may be values), as the vector unit's subtraction and exp loop give it; 0
// for -infinity.
void expWeights(std::span<const float> values, float top, float* weights);

// The sum in double of single-precision weights, in four lanes so that no addition waits on the one before.
double sumOf(std::span<const float> weights);

// Sums of weights taken in another order than the ranked one, or from a vector exp within one unit in the last
// place, differ from the ranked sums by far less than this fraction of the total; nearer a bound than that, an exact
// sum decides.
inline constexpr double massSlack = 1e-9;

// The entries of at least floor of a row apart from the rest, whose weights only the total needs.
struct Collected {
    std::size_t count = 0;
    // The sum of the rest's weights exp((x - top) · scale) in single precision, and a bound on its distance from the
    // sum of the exact exps.
    double below = 0;
    double error = 0;
};

// Over a stretch of a row that starts at `offset` in it: appends the ascending indices in the row and the values of
// its entries of at least floor at indices and values (from collected.count on, room for the stretch's length +
// kernels::simd::indicesSlack past it), and adds the rest's weights to collected. In pieces that stay in the cache
// while the collected entries' values are read.
void collectAtLeast(std::span<const float> stretch, std::size_t offset, float top, double scale, float floor,
                    std::uint32_t* indices, float* values, Collected& collected);

// The first stretch of a row of n entries whose summed weight, beside a few entries', shows their share of the whole:
// an eighth of the row, at least 4096 entries.
constexpr std::size_t leadingStretch(std::size_t n) { return std::min(n, std::max<std::size_t>(n / 8, 4096)); }

// The summed weight of some entries of a row, and the part of the row's total that holds them: theirs beside
// stretchSum, the summed weight of the row's first `stretch` entries, with the entries in that stretch counted once.
struct PartOfTotal {
    double weight = 0;
    double part = 0;
};

// Over count entries, the j-th of index index(j) and weight weight(j), summed in their order.
template <class Index, class Weight>
PartOfTotal partOfTotal(std::size_t count, std::size_t stretch, double stretchSum, const Index& index,
                        const Weight& weight) {
    double inStretch = 0;
    PartOfTotal total;
    for (std::size_t j = 0; j < count; ++j) {
        const double w = weight(j);
        total.weight += w;
        if (std::size_t(index(j)) < stretch) {
            inStretch += w;
        }
    }
    total.part = total.weight + stretchSum - inStretch;
    return total;
}

// Whether the entries' weight stays below `share` of the part, far wider than the sums' roundings (within a relative
// `rounding` of the exact ones): then it stays below that share of the whole total too.
inline bool staysBelow(const PartOfTotal& total, double share, double rounding) {
    return total.weight < (share - massSlack) * total.part * (1 - rounding);
}

// The first band from the top where the mass of the bands down to it reaches a bound (`reaches` of that cumulative
// mass), the last when none before it does; above gains the mass of the bands above it.
template <class Reaches>
std::size_t firstBandReaching(std::span<const double> bands, double& above, const Reaches& reaches) {
    std::size_t band = 0;
    for (; band + 1 < bands.size() && !reaches(above + bands[band]); ++band) {
        above += bands[band];
    }
    return band;
}

// The top-p cut over ranked entries: the order's first entry always stays, and each later one while the mass
// ranked above it stays below the bound.

// How many of count ranked entries stay, mass(j) the j-th one's.
template <class Mass>
std::size_t nucleusLength(std::size_t count, double bound, const Mass& mass) {
    if (count == 0) {
        return 0;
    }
    std::size_t kept = 1;
    for (double above = mass(0); kept < count && above < bound; above += mass(kept++)) {
    }
    return kept;
}

// The same from masses within slack of the exact ones: settled where every mass ranked above an entry lies further
// from the bound than that, else unsettled (an exact sum must decide); belowBound where the entries' mass stays clearly
// below the bound and more entries follow them.
enum class Cut { settled, unsettled, belowBound };
struct NucleusCut {
    Cut cut;
    std::size_t length;
};

// Over count ranked entries that follow ranksAbove entries of mass `above`, mass(j) the j-th one's; endsRanking when
// no entry follows them in the order (or top-k ends it there). mass(j) is asked in order, once, and only as far as
// the walk goes.
template <class Mass>
NucleusCut settledNucleusLength(std::size_t count, std::size_t ranksAbove, double above, bool endsRanking, double bound,
                                double slack, const Mass& mass) {
    // A mass clearly on one side of the bound, or none (nearer than slack, or NaN).
    const auto side = [&](double m) { return m < bound - slack ? -1 : m > bound + slack ? 1 : 0; };
    for (std::size_t j = 0; j < count; ++j) {
        if (ranksAbove + j > 0) {
            const int at = side(above);
            if (at >= 0) {
                return {at > 0 ? Cut::settled : Cut::unsettled, j};
            }
        }
        above += mass(j);
    }
    if (endsRanking) {
        return {Cut::settled, count};
    }
    const int at = side(above);
    return {at > 0 ? Cut::settled : at < 0 ? Cut::belowBound : Cut::unsettled, count};
}

}  // namespace tensor::sampling
