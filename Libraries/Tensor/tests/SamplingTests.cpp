// The samplers' shared pieces: keys rank every kind of float (signed zeros, subnormals, infinities) with both orders
// among equals and give back their value's bits and index; the first largest is found in any block; the vector weights
// follow exp within the exp loop's accuracy, in place too, and their double sum takes every entry; the collected
// entries and the rest's sum follow the row across pieces and stretches; the boundary band and the top-p cut, exact and
// settled, fall where the masses say and leave a cut near the bound unsettled.

#include "Libraries/Tensor/Sampling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

namespace tensor::sampling {
namespace {

// Checks each helper against a reference the tests build themselves: a comparator and a sort for
// the keys, the C library's exp in double for the weights, a scalar loop for the collected
// entries, and tables of worked results for bands and cuts. Results are compared exactly where the
// arithmetic is exact, as with bits, indices and sums of powers of two; a tolerance appears only
// where exp is involved. The tests share nothing but this constant, whose negative stands for an
// entry with no weight, and can run in any order.
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(SamplingKeys, RankByValueThenByTheTiesOrderAndGiveBackWhatMadeThem) {
    const float subnormal = std::numeric_limits<float>::denorm_min();
    const std::vector<float> values = {1.5f, -0.0f, 0.0f, -inf,  inf, subnormal, -subnormal, -1e30f, 1.5f,
                                       -2,   0.0f,  -inf, 1e30f, -2,  -0.0f,     1.5f,       3e-39f};
    // Descending by value, +0 above -0, and the tie order among equal bits.
    const auto above = [&](std::uint32_t a, std::uint32_t b, Ties ties) {
        const float x = values[a];
        const float y = values[b];
        // Holds for infinities and subnormals too, but not for a NaN, which would break the strict
        // ordering std::sort needs; the values hold none.
        if (x != y) return x > y;
        // The comparison above finds -0 and +0 equal, so only the sign bit can put +0 first.
        // Without this line, the -0 at index 1 would rank above the +0 at index 2 when lower
        // indices win.
        if (std::signbit(x) != std::signbit(y)) return !std::signbit(x);
        return ties == Ties::lowerIndexFirst ? a < b : a > b;
    };
    for (const Ties ties : {Ties::lowerIndexFirst, Ties::laterIndexFirst}) {
        SCOPED_TRACE(ties == Ties::lowerIndexFirst ? "lower first" : "later first");
        std::vector<std::uint32_t> expected(values.size());
        std::iota(expected.begin(), expected.end(), 0U);
        // The value 1.5 stands at indices 0, 8 and 15: they rank in that order with the lower
        // index first, and as 15, 8, 0 with the later one first.
        std::sort(expected.begin(), expected.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return above(a, b, ties); });
        std::vector<std::uint64_t> keys;
        for (std::uint32_t i = 0; i < values.size(); ++i) keys.push_back(descendingKey(values[i], i, ties));
        // The larger key ranks first, so plain integer comparison has to reproduce the whole
        // order, ties included.
        std::sort(keys.begin(), keys.end(), std::greater<>());
        for (std::size_t r = 0; r < keys.size(); ++r) {
            const std::uint32_t index = indexOf(keys[r], ties);
            EXPECT_EQ(index, expected[r]) << r;
            // Compares bits because == would accept a -0 that came back as +0.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(valueOf(keys[r])), std::bit_cast<std::uint32_t>(values[index])) << r;
            if (r > 0) {
                // Neighbours in the ranking share a value only if their bits agree, whatever their
                // indices: two 1.5 entries do, while the last +0 and the first -0 do not.
                EXPECT_EQ(sameValue(keys[r], keys[r - 1]),
                          std::bit_cast<std::uint32_t>(values[index]) ==
                              std::bit_cast<std::uint32_t>(values[indexOf(keys[r - 1], ties)]))
                    << r;
            }
        }
    }
    // The highest index a key holds.
    constexpr std::uint32_t last = 0xFFFFFFFFU;
    EXPECT_EQ(indexOf(descendingKey(2, last, Ties::lowerIndexFirst), Ties::lowerIndexFirst), last);
    EXPECT_EQ(indexOf(descendingKey(2, last, Ties::laterIndexFirst), Ties::laterIndexFirst), last);
}

TEST(SamplingLargest, TheFirstPositionOfTheLargestWhicheverBlockItFallsIn) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> tops;
    };
    // Within the first block, at a block's edges, in the last partial block, and tied across blocks.
    const Case cases[] = {{1, {0}},
                          {5, {3, 4}},
                          {1024, {1023}},
                          {1025, {1024}},
                          {5000, {4999}},
                          {5000, {1024}},
                          {5000, {3000, 1100, 4000}},
                          {5000, {0, 4999}}};
    for (const Case& c : cases) {
        std::vector<float> row(c.size);
        // The filler runs from -1 down to -7, so the 2.5 entries set next are the only largest
        // ones.
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = -float(i % 7) - 1;
        for (const std::size_t i : c.tops) row[i] = 2.5f;
        // The tops need not be listed in order: for 3000, 1100 and 4000 the answer is 1100.
        EXPECT_EQ(firstLargest(row, largest(row)), *std::min_element(c.tops.begin(), c.tops.end())) << c.size;
    }
    // Zeros of either sign are equal.
    EXPECT_EQ(firstLargest(std::vector<float>{-inf, -0.0f, 0.0f}, 0.0f), 1U);
}

TEST(SamplingWeights, FollowExpInPlaceToo) {
    const float top = 3.25f;
    std::vector<float> values;
    // The differences from the top reach -0.37 * 202 = -74.74, where exp is about 3.5e-33 and
    // still a normal float. An odd count leaves a tail after full vectors.
    for (int i = 0; i < 203; ++i) values.push_back(top - 0.37f * float(i));
    values[5] = -inf;
    values[6] = top;
    std::vector<float> weights(values.size());
    expWeights(values, top, weights.data());
    std::vector<float> inPlace = values;
    // Input and output are the same buffer, so an entry must be read before its weight is written
    // over it.
    expWeights(inPlace, top, inPlace.data());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double expected = std::exp(double(values[i] - top));
        // The relative part covers the larger weights; the absolute part takes over for the
        // smallest and keeps the allowance above zero where the expected weight is 0.
        EXPECT_NEAR(weights[i], expected, 4e-7 * expected + 1e-38) << i;
        EXPECT_EQ(inPlace[i], weights[i]) << i;
    }
    EXPECT_EQ(weights[5], 0.0f);
    EXPECT_EQ(weights[6], 1.0f);
}

TEST(SamplingWeights, SumInDoubleTakesEveryEntryWhateverTheTail) {
    for (const std::size_t n : {0UL, 1UL, 2UL, 3UL, 4UL, 5UL, 7UL, 8UL, 9UL, 1001UL}) {
        std::vector<float> weights(n);
        std::iota(weights.begin(), weights.end(), 1.0f);
        // The weights are 1 to n, so a skipped or repeated entry changes the sum: 1001 entries
        // give 501501. Every partial sum is a whole number that double holds exactly, so the order
        // of adding cannot matter.
        EXPECT_EQ(sumOf(weights), double(n) * double(n + 1) / 2) << n;
    }
    // In double: small weights beside a large one still count.
    std::vector<float> weights(1000, 0x1p-30f);
    weights[0] = 1;
    // 2^-30 is below half a unit in the last place of a float 1, so adding these one by one to a
    // float sum would leave it at 1. Double holds the full result exactly.
    EXPECT_EQ(sumOf(weights), 1 + 999 * 0x1p-30);
}

TEST(SamplingCollect, GathersTheEntriesAtTheFloorAcrossPiecesAndStretchesAndSumsTheRest) {
    // Three stretches of a row, as around changed entries, the middle one longer than a piece.
    std::vector<float> row(30000);
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0, 2);
    for (float& x : row) x = normal(random);
    for (std::size_t i = 0; i < row.size(); i += 97) row[i] = -inf;
    const float top = *std::max_element(row.begin(), row.end());
    const float floor = top - 4;
    // Indices 1500, 21000 and 21001 lie in no stretch, so they may appear neither among the
    // collected entries nor in the sum.
    const std::vector<std::pair<std::size_t, std::size_t>> stretches = {{0, 1500}, {1501, 21000}, {21002, 30000}};
    // The scale changes only the weights summed below the floor; the floor is compared with the
    // raw values, so both rounds collect the same indices.
    for (const double scale : {1.0, 1 / 0.7}) {
        SCOPED_TRACE(scale);
        std::vector<std::uint32_t> indices(row.size() + kernels::simd::indicesSlack);
        std::vector<float> values(row.size());
        // Carried through all the calls: each stretch appends after the count so far and adds to
        // the same sum and error.
        Collected collected;
        for (const auto& [begin, end] : stretches) {
            // The span starts at the stretch, so its offset goes along to make the indices count
            // from the row's start: the second stretch's first entry is 1501, not 0.
            collectAtLeast(std::span(row).subspan(begin, end - begin), begin, top, scale, floor, indices.data(),
                           values.data(), collected);
        }
        std::vector<std::uint32_t> expected;
        double below = 0;
        for (const auto& [begin, end] : stretches) {
            for (std::size_t i = begin; i < end; ++i) {
                if (row[i] >= floor) {
                    expected.push_back(std::uint32_t(i));
                } else {
                    below += std::exp(double(row[i] - top) * scale);
                }
            }
        }
        ASSERT_EQ(collected.count, expected.size());
        EXPECT_EQ(std::vector(indices.begin(), indices.begin() + std::ptrdiff_t(collected.count)), expected);
        for (std::size_t k = 0; k < collected.count; ++k) EXPECT_EQ(values[k], row[indices[k]]) << k;
        EXPECT_GT(collected.error, 0);
        EXPECT_LE(std::abs(collected.below - below), collected.error);
        // Keeps the bound useful: an enormous error would satisfy the check before it without
        // saying anything about the sum.
        EXPECT_LT(collected.error, 1e-5 * below);
    }
}

TEST(SamplingBands, TheBoundaryIsTheFirstBandWhoseMassDownToItReachesTheBound) {
    struct Case {
        const char* name;
        std::vector<double> bands;
        double bound;
        std::size_t boundary;
        double above;
    };
    const Case cases[] = {
        {"reached in the first band", {0.5, 0.25, 0.25}, 0.25, 0, 0},
        {"reached exactly", {0.5, 0.25, 0.25}, 0.75, 1, 0.5},
        {"reached past the middle", {0.125, 0.125, 0.5, 0.25}, 0.5, 2, 0.25},
        {"never reached: the last band", {0.125, 0.125, 0.5}, 4, 2, 0.25},
        {"one band", {0.125}, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double above = 0;
        // The mass handed to the test includes the band itself, while above receives only what
        // precedes it. With 0.125, 0.125, 0.5 and a bound of 0.5, the running mass is 0.125, 0.25,
        // 0.75, so the boundary is 2 and above is 0.25. If no band reaches the bound, the last one
        // is still left out of above.
        EXPECT_EQ(firstBandReaching(c.bands, above, [&](double mass) { return mass >= c.bound; }), c.boundary);
        EXPECT_EQ(above, c.above);
    }
}

TEST(SamplingCut, ExactAndSettledCutsFallWhereTheMassesSayAndNearTheBoundStayUnsettled) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> masses;
        double bound;
        double slack;
        // How many entries rank before these, with their mass in the next field. At 0 the first
        // entry stays whatever the bound; otherwise the cut may keep none of these entries.
        std::size_t ranksAbove;
        double above;
        // Whether nothing follows these entries. If the bound is not reached, this decides between
        // a settled cut after the last entry and belowBound.
        bool endsRanking;
        // The exact cut, for entries that start the order.
        std::optional<std::size_t> exact;
        NucleusCut settled;
    };
    // The running masses are 0.5, 0.75, 0.875 and 1, all exact in double, so a bound of 0.75 is
    // met exactly after two entries.
    const std::vector<double> halves = {0.5, 0.25, 0.125, 0.125};
    // With 0.5 already above, a bound of 0.65 and a slack of 0.01, the mass goes 0.5, 0.625, 0.75:
    // the first two are clearly below and the third clearly past, so two entries stay. A bound of
    // 0.45 is already passed by the 0.5, so none do. A NaN mass stops the walk as unsettled,
    // counting the NaN entry.
    const Case cases[] = {
        {"cut inside", halves, 0.625, 1e-9, 0, 0, false, 2, {Cut::settled, 2}},
        {"a mass on the bound stays out", halves, 0.75, 0, 0, 0, false, 2, {Cut::unsettled, 2}},
        {"a mass within the slack of the bound", halves, 0.75 + 1e-10, 1e-9, 0, 0, false, 3, {Cut::unsettled, 2}},
        {"a mass just past the slack", halves, 0.75 - 1e-6, 1e-9, 0, 0, false, 2, {Cut::settled, 2}},
        {"the first always stays", halves, 1e-12, 1e-9, 0, 0, false, 1, {Cut::settled, 1}},
        {"the first stays at a bound of 0", halves, 0, 1e-9, 0, 0, false, 1, {Cut::settled, 1}},
        {"every entry, and top-k ends the order", halves, 2, 1e-9, 0, 0, true, 4, {Cut::settled, 4}},
        {"every entry, and more follow below the bound", halves, 2, 1e-9, 0, 0, false, 4, {Cut::belowBound, 4}},
        {"every entry, and the whole mass on the bound", halves, 1, 1e-9, 0, 0, false, 4, {Cut::unsettled, 4}},
        {"every entry, past the bound at the end", halves, 0.95, 1e-9, 0, 0, false, 4, {Cut::settled, 4}},
        {"after ranked entries", {0.125, 0.125}, 0.65, 0.01, 3, 0.5, false, std::nullopt, {Cut::settled, 2}},
        {"after ranked entries that reach the bound",
         {0.125, 0.125},
         0.45,
         0.01,
         3,
         0.5,
         false,
         std::nullopt,
         {Cut::settled, 0}},
        {"a NaN mass", {0.5, nan, 0.25}, 0.9, 1e-9, 0, 0, false, std::nullopt, {Cut::unsettled, 2}},
        {"no entries", {}, 0.5, 1e-9, 0, 0, true, 0, {Cut::settled, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // nucleusLength takes no mass from earlier ranks, so cases that start further down the
        // order have no exact cut to compare.
        if (c.exact) {
            EXPECT_EQ(nucleusLength(c.masses.size(), c.bound, [&](std::size_t j) { return c.masses[j]; }), *c.exact);
        }
        // The masses asked in order, once, and not past the cut.
        std::vector<std::size_t> asked;
        const NucleusCut cut = settledNucleusLength(c.masses.size(), c.ranksAbove, c.above, c.endsRanking, c.bound,
                                                    c.slack, [&](std::size_t j) {
                                                        asked.push_back(j);
                                                        return c.masses[j];
                                                    });
        EXPECT_EQ(cut.cut, c.settled.cut);
        EXPECT_EQ(cut.length, c.settled.length);
        // A cut of length 0 must ask for no mass at all, and the NaN case must stop before index
        // 2.
        std::vector<std::size_t> walked(cut.length);
        std::iota(walked.begin(), walked.end(), 0);
        EXPECT_EQ(asked, walked);
    }
}

}  // namespace
}  // namespace tensor::sampling
