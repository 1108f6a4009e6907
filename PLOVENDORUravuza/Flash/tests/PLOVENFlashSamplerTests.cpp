/*
 * Tests how a sampler turns a row of logits into one token id: greedy choice, penalties on counted
 * tokens, refused inputs, allowed lists, filters and random draws. Most tests build a request,
 * construct a sampler from it and call select, with counts filled directly or through observe.
 * Small rows are checked by exact choice or by the share of draws each position gets. Larger ones
 * are checked against a sorted reference filter and against recorded tokens, which depend on the
 * seed and on the order of select and observe calls.
 */
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashSampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace ploven::flashSamplerTests {

using flashtest::flashCode;

// Its negative marks an entry that cannot be drawn, both in input rows and in what the nucleus
// filter leaves behind.
constexpr float inf = std::numeric_limits<float>::infinity();

// The defaults leave top-p (1) and top-k (0) without effect and fix the seed, so draws repeat from
// run to run. Passing no options differs from passing default ones: penalties and min-p need
// options to apply. Passing no seed gives draws that differ between runs.
PLOVENFlashRequest requestWith(float temperature, float topP = 1, std::int64_t topK = 0,
                               std::optional<PLOVENFlashGenerationOptions> options = PLOVENFlashGenerationOptions{},
                               std::optional<std::uint64_t> seed = 7) {
    PLOVENFlashRequest request;
    request.temperature = temperature;
    request.topP = topP;
    request.topK = topK;
    request.seed = seed;
    request.generation = std::move(options);
    return request;
}

// A softmax at temperature 1 turns these logits back into the given probabilities, rescaled if
// they do not sum to 1, so tests can state rows as probabilities.
std::vector<float> logOf(const std::vector<double>& probabilities) {
    std::vector<float> logits;
    for (const double p : probabilities) logits.push_back(static_cast<float>(std::log(p)));
    return logits;
}

// How often each position is drawn in `draws` selections.
std::vector<int> histogram(PLOVENFlashSampler& sampler, const std::vector<float>& logits, int draws) {
    std::vector<int> seen(logits.size(), 0);
    // Without an allowed list the returned id is the position in the row, so it can index the
    // counts directly. The sampler is taken by reference so its random state moves on between
    // draws, and nothing is observed, so no penalty builds up.
    for (int i = 0; i < draws; ++i) ++seen[sampler.select(logits, std::nullopt)];
    return seen;
}

TEST(FlashSampler, GreedyTakesTheFirstLargestWhateverTheFilters) {
    PLOVENFlashGenerationOptions strictFilters;
    strictFilters.minP = 0.99F;
    PLOVENFlashSampler sampler(requestWith(0, 1e-9F, 1, strictFilters));
    EXPECT_FALSE(sampler.stochastic);
    // The value 5 sits at positions 1 and 3; the tie goes to the lower one.
    EXPECT_EQ(sampler.select(std::vector<float>{1, 5, 2, 5}, std::nullopt), 1);
    EXPECT_EQ(sampler.select(std::vector<float>{-inf, -inf, 0}, std::nullopt), 2);
    // The tensor overload answers with an int32 array of no dimensions instead of a plain integer,
    // so type and rank are checked before the value is read.
    const tensor::Array chosen = sampler.select(tensor::Array({0.5F, 3.0F, 1.0F}), std::nullopt);
    EXPECT_EQ(chosen.dtype(), tensor::Dtype::int32);
    EXPECT_EQ(chosen.ndim(), 0);
    EXPECT_EQ(chosen.item<std::int32_t>(), 1);
}

TEST(FlashSampler, PenaltiesOnGeneratedTokens) {
    struct Case {
        const char* name;
        float repetition, frequency, presence;
        std::vector<float> logits;
        // Token id to the number of times it was generated; the frequency penalty grows with that
        // number, while presence is charged once.
        std::map<std::int32_t, std::int64_t> counts;
        bool withOptions;
        std::int32_t expected;
    };
    // Most penalised logits face a rival just below and then just above the expected value, so a
    // small error in the formula flips the winner. In the case with the largest entry penalised, 3
    // - 5 = -2 hands the win to 2.0 at position 2, and the counted -infinity entry stays harmless.
    // A presence of -infinity is subtracted, giving +infinity, which is refused.
    const Case cases[] = {
        // 3.0 / 2 = 1.5 sits between the rivals 1.49 and 1.51.
        {"repetition divides a positive logit", 2, 0, 0, {3.0F, 1.49F}, {{0, 1}}, true, 0},
        {"repetition divides a positive logit", 2, 0, 0, {3.0F, 1.51F}, {{0, 1}}, true, 1},
        // -1.0 × 2 = -2.0.
        {"repetition multiplies a negative logit", 2, 0, 0, {-1.0F, -1.99F}, {{0, 1}}, true, 1},
        {"repetition multiplies a negative logit", 2, 0, 0, {-1.0F, -2.01F}, {{0, 1}}, true, 0},
        // 3.0 / 2 - (0.25 + 0.5 × 2) = 0.25.
        {"frequency and presence", 2, 0.5F, 0.25F, {3.0F, 0.24F}, {{0, 2}}, true, 0},
        {"frequency and presence", 2, 0.5F, 0.25F, {3.0F, 0.26F}, {{0, 2}}, true, 1},
        {"negative presence rewards", 1, 0, -2, {0.0F, 1.0F}, {{0, 1}}, true, 0},
        {"no options, no penalties", 2, 2, 2, {3.0F, 2.9F}, {{0, 5}}, false, 0},
        {"neutral options", 1, 0, 0, {3.0F, 2.9F}, {{0, 5}}, true, 0},
        {"only counted ids change", 2, 0, 0, {3.0F, 2.0F, 1.0F}, {{2, 1}}, true, 0},
        {"the largest entry penalised below the rest", 1, 0, 5, {1.0F, 3.0F, 2.0F, -inf}, {{1, 1}, {3, 2}}, true, 2},
        {"counted ids past the row", 1, 0, 5, {1.0F, 3.0F}, {{-4, 1}, {1, 1}, {2, 1}}, true, 0},
        // -1 stands for "sampling_invalid_logits".
        {"a penalty that makes a counted logit not a number", 1, 0, std::nanf(""), {1.0F, 3.0F}, {{1, 1}}, true, -1},
        {"a penalty that makes a counted logit infinite", 1, 0, -inf, {1.0F, 3.0F}, {{1, 1}}, true, -1},
    };
    // Greedy, and drawn from a nucleus of the largest entry alone: the drawn step reads the row around the counted
    // entries.
    for (const float temperature : {0.0F, 1.0F}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (temperature == 0 ? ", greedy" : ", drawn"));
            PLOVENFlashGenerationOptions options;
            options.repetitionPenalty = c.repetition;
            options.frequencyPenalty = c.frequency;
            options.presencePenalty = c.presence;
            PLOVENFlashSampler sampler(
                requestWith(temperature, 1e-9F, 0, c.withOptions ? std::optional(options) : std::nullopt));
            // Set directly, not through observe, so that counts can hold ids outside the row, such
            // as -4, which select must ignore.
            sampler.counts = c.counts;
            if (c.expected < 0) {
                EXPECT_EQ(flashCode([&] { sampler.select(c.logits, std::nullopt); }), "sampling_invalid_logits");
            } else {
                EXPECT_EQ(sampler.select(c.logits, std::nullopt), c.expected);
            }
            // select only reads the counts; adding a chosen token is left to the caller through
            // observe.
            EXPECT_EQ(sampler.counts, c.counts);
        }
    }
}

TEST(FlashSampler, RefusedInputsChangeNothing) {
    // Eight equal entries make 0 to 7 the valid ids: 8 is the first one past the end, and 7 fails
    // only when it is repeated.
    const std::vector<float> row(8, 0.0F);
    struct Case {
        const char* name;
        std::vector<float> logits;
        // No value means no constraint, whereas an empty list is a constraint nothing can meet and
        // is refused.
        std::optional<std::vector<std::int32_t>> allowed;
        const char* code;
    };
    // In the last case entry 0 is finite but not allowed, so the one candidate left is -infinity
    // and the row counts as invalid.
    const Case cases[] = {
        {"empty row", {}, std::nullopt, "sampling_logits_shape"},
        {"empty allowed list", row, std::vector<std::int32_t>{}, "sampling_constraint_empty"},
        {"repeated id", row, std::vector<std::int32_t>{7, 7}, "sampling_constraint_empty"},
        {"id past the row", row, std::vector<std::int32_t>{8}, "sampling_constraint_empty"},
        {"negative id", row, std::vector<std::int32_t>{-1}, "sampling_constraint_empty"},
        {"all negative infinity", {-inf, -inf}, std::nullopt, "sampling_invalid_logits"},
        {"positive infinity", {0, inf}, std::nullopt, "sampling_invalid_logits"},
        {"not a number", {0, std::nanf("")}, std::nullopt, "sampling_invalid_logits"},
        {"only the allowed entries count", {0, -inf}, std::vector<std::int32_t>{1}, "sampling_invalid_logits"},
    };
    // Greedy and drawn steps alike; a greedy step with nothing to change reads the row in place.
    for (const float temperature : {0.0F, 1.0F}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (temperature == 0 ? ", greedy" : ", drawn"));
            PLOVENFlashSampler sampler(requestWith(temperature));
            // Gives the sampler some state, so the check after the refusal can tell that select
            // neither added to the counts nor cleared them.
            sampler.observe(3);
            EXPECT_EQ(flashCode([&] { sampler.select(c.logits, c.allowed); }), c.code);
            EXPECT_EQ(sampler.counts, (std::map<std::int32_t, std::int64_t>{{3, 1}}));
        }
    }
    PLOVENFlashSampler sampler(requestWith(1));
    // Four finite logits are still refused when they come as a 2 by 2 array: the tensor overload
    // does not flatten its input.
    EXPECT_EQ(flashCode([&] { sampler.select(tensor::Array(std::vector<float>(4, 0), tensor::Shape{2, 2}), std::nullopt); }),
              "sampling_logits_shape");
}

TEST(FlashSampler, AllowedTokensMapBack) {
    for (const float temperature : {0.0F, 1.0F}) {
        PLOVENFlashSampler sampler(requestWith(temperature));
        // With a single candidate even a random draw has one outcome. It must be the id 5, not 0,
        // its position in the list.
        for (int i = 0; i < 20; ++i) EXPECT_EQ(sampler.select(std::vector<float>(8, 0), std::vector<std::int32_t>{5}), 5);
        // Position 1 of the list is the larger logit.
        PLOVENFlashSampler greedy(requestWith(0));
        // The list {2, 3, 0} picks out the logits 2, 9 and 0, so the winner at list position 1 has
        // to be mapped back to id 3.
        EXPECT_EQ(greedy.select(std::vector<float>{0, 1, 2, 9}, std::vector<std::int32_t>{2, 3, 0}), 3);
    }
    PLOVENFlashSampler sampler(requestWith(1));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(sampler.select(std::vector<float>{-inf, -inf, 0.5F, -inf}, std::nullopt), 2);
}

TEST(FlashSampler, SameSeedSameDraws) {
    // Five equally likely entries over 64 draws make it practically impossible for two unrelated
    // sequences to agree by chance, so both the equality and the inequality below mean something.
    const std::vector<float> logits = logOf({0.2, 0.2, 0.2, 0.2, 0.2});
    PLOVENFlashSampler first(requestWith(1, 1, 0, PLOVENFlashGenerationOptions{}, 42));
    PLOVENFlashSampler second(requestWith(1, 1, 0, PLOVENFlashGenerationOptions{}, 42));
    PLOVENFlashSampler other(requestWith(1, 1, 0, PLOVENFlashGenerationOptions{}, 43));
    std::vector<std::int32_t> a, b, c;
    for (int i = 0; i < 64; ++i) {
        a.push_back(first.select(logits, std::nullopt));
        b.push_back(second.select(logits, std::nullopt));
        c.push_back(other.select(logits, std::nullopt));
    }
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The state advances: a seeded sampler does not repeat one token.
    EXPECT_GT(std::set<std::int32_t>(a.begin(), a.end()).size(), 1U);
}

TEST(FlashSampler, UnseededDrawsFollowTheDistribution) {
    PLOVENFlashSampler sampler(requestWith(1, 1, 0, PLOVENFlashGenerationOptions{}, std::nullopt));
    const int draws = 3000;
    const auto seen = histogram(sampler, logOf({0.5, 0.3, 0.2}), draws);
    // About 4.4 standard deviations of a binomial count at these sizes.
    EXPECT_NEAR(seen[0] / double(draws), 0.5, 0.040);
    // The standard deviation here is sqrt(0.3 × 0.7 / 3000), about 0.0084, and 4.4 times that is
    // 0.037. The bounds have to be this loose because the sampler has no seed.
    EXPECT_NEAR(seen[1] / double(draws), 0.3, 0.037);
    EXPECT_NEAR(seen[2] / double(draws), 0.2, 0.033);

    // Temperature 2 flattens: p ∝ sqrt(p).
    PLOVENFlashSampler warm(requestWith(2, 1, 0, PLOVENFlashGenerationOptions{}, std::nullopt));
    const auto flat = histogram(warm, logOf({0.8, 0.2}), 2000);
    // sqrt(0.8) to sqrt(0.2) is 2 to 1, so the likelier entry should take two thirds of the draws.
    EXPECT_NEAR(flat[0] / 2000.0, 2.0 / 3.0, 0.05);
}

TEST(FlashSampler, CombinedFiltersDrawFromTheRenormalisedRemainder) {
    // Top-p 0.8 keeps the four largest (0.30, 0.25, 0.20, 0.15), top-k 3 the first three of those, min-p
    // 0.5 nothing more; the draws must follow 0.30 : 0.25 : 0.20 renormalised, wherever the entries sit.
    const std::vector<double> probabilities{0.15, 0.06, 0.30, 0.04, 0.20, 0.25};
    // The three survivors sum to 0.75, which is the divisor that makes their shares add up to 1.
    const std::vector<double> expected{0, 0, 0.30 / 0.75, 0, 0.20 / 0.75, 0.25 / 0.75};
    PLOVENFlashGenerationOptions minP;
    minP.minP = 0.5F;
    // Both settings must give the same shares: min-p 0.5 cuts below 0.5 × 0.30 = 0.15, and the
    // smallest entry left by top-k is 0.20.
    for (const auto& options : {std::optional<PLOVENFlashGenerationOptions>{}, std::optional(minP)}) {
        PLOVENFlashSampler sampler(requestWith(1, 0.8F, 3, options, std::nullopt));
        const int draws = 4000;
        const auto seen = histogram(sampler, logOf(probabilities), draws);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Five standard deviations of a binomial count of `draws`.
            const double bound = 5 * std::sqrt(expected[i] * (1 - expected[i]) / draws);
            // A filtered entry must not turn up even once, so it gets an exact check instead of a
            // tolerance.
            if (expected[i] == 0) EXPECT_EQ(seen[i], 0) << i;
            else EXPECT_NEAR(seen[i] / double(draws), expected[i], bound) << i;
        }
    }
    // Min-p 0.7 of 0.30 leaves 0.25 and 0.30 alone.
    minP.minP = 0.7F;
    // The cut is now 0.7 × 0.30 = 0.21, which removes 0.20 at position 4 and leaves positions 2
    // and 5 to share all the draws.
    PLOVENFlashSampler sampler(requestWith(1, 0.8F, 3, minP, std::nullopt));
    const auto seen = histogram(sampler, logOf(probabilities), 400);
    EXPECT_EQ(seen[2] + seen[5], 400);
}

TEST(FlashSampler, FiltersKeepOnlyTheirEntries) {
    PLOVENFlashGenerationOptions minP;
    minP.minP = 0.8F;
    struct Case {
        const char* name;
        PLOVENFlashRequest request;
        std::vector<double> probabilities;
        // True means drawn at least once in the 300 tries, false means not drawn at all. The
        // rarest reachable entry has probability 0.1, so missing it every time has a chance of
        // about 2 in 10^14.
        std::vector<bool> reachable;
    };
    // For {0.1, 0.6, 0.3} the sums from the smallest are 0.1, 0.4 and 1.0. Top-p 0.5 drops sums up
    // to 0.5, leaving 0.6 alone; top-p 0.7 drops sums up to 0.3, so the entry 0.3 stays. Min-p 0.8
    // of 0.4 cuts at 0.32, between 0.35 and 0.25. A temperature of 1e-30 stretches the gaps
    // between logits until the largest takes all the probability.
    const Case cases[] = {
        {"top-p below the largest mass", requestWith(1, 0.5F), {0.1, 0.6, 0.3}, {false, true, false}},
        {"top-p over two entries", requestWith(1, 0.7F), {0.1, 0.6, 0.3}, {false, true, true}},
        {"top-p whose complement rounds to 1", requestWith(1, 1e-9F), {0.3, 0.35, 0.35 - 1e-3}, {false, true, false}},
        {"top-p 1", requestWith(1, 1), {0.1, 0.6, 0.3}, {true, true, true}},
        {"min-p", requestWith(1, 1, 0, minP), {0.4, 0.35, 0.25}, {true, true, false}},
        {"min-p needs options", requestWith(1, 1, 0, std::nullopt), {0.4, 0.35, 0.25}, {true, true, true}},
        {"top-k", requestWith(1, 1, 2), {0.2, 0.5, 0.3}, {false, true, true}},
        {"top-k as large as the row", requestWith(1, 1, 3), {0.2, 0.5, 0.3}, {true, true, true}},
        {"top-k 0", requestWith(1, 1, 0), {0.2, 0.5, 0.3}, {true, true, true}},
        {"temperature near 0", requestWith(1e-30F), {0.2, 0.5, 0.3}, {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PLOVENFlashSampler sampler(c.request);
        const auto seen = histogram(sampler, logOf(c.probabilities), 300);
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i] > 0, c.reachable[i]) << i << ": " << seen[i];
    }
}

}  // namespace ploven::flashSamplerTests

namespace ploven::flashSamplerTests {

// The filter as first stated: a stable ascending sort, the precise softmax and its inclusive
// cumulative sum from the smallest; entries at or below 1 - topP go, the largest always stays.
std::vector<float> referenceNucleus(std::vector<float> x, float topP) {
    // Sorts positions, not values, so entries can be blanked where they stand. The row must not be
    // empty, as the last position is read below.
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    // Stability settles ties: of equal values the one at the lower position comes first and is
    // dropped first, and of several equal largest values the last one survives.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    // Subtracting the largest logit before exponentiating keeps each term between 0 and 1, so
    // large logits cannot overflow. A -infinity entry adds exactly 0.
    const double top = x[order.back()];
    double total = 0;
    for (const float v : x) total += std::exp(double(v) - top);
    double cumulative = 0;
    // Stopping one short of the end is what keeps the largest entry, however small topP is.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        cumulative += std::exp(double(x[order[i]]) - top) / total;
        // The complement is taken in float before widening: for 1e-9F it is exactly 1, a limit
        // that a double subtraction would put slightly lower.
        if (!(cumulative > double(1.0F - topP))) x[order[i]] = -inf;
    }
    return x;
}

TEST(FlashSampler, NucleusMatchesTheSortedDefinition) {
    // The generator is seeded, but std::normal_distribution may give other values with another
    // standard library. That does no harm here, since the reference is computed from the same row
    // instead of being recorded.
    std::mt19937 random(5);
    struct Row {
        const char* name;
        std::size_t size;
        float spread;
        // 0 leaves the values continuous; a positive number folds them onto that many whole
        // numbers.
        int distinctValues;
    };
    // Wide and narrow rows, rows full of ties, and rows with -infinity entries.
    for (const Row row : {Row{"wide", 20000, 4, 0}, Row{"narrow", 5000, 0.01F, 0}, Row{"ties", 3000, 2, 7},
                          Row{"with -infinity", 2000, 3, 0}}) {
        for (const float topP : {1e-9F, 0.05F, 0.5F, 0.9F, 0.95F, 0.999F}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(topP));
            std::normal_distribution<float> normal(0, row.spread);
            std::vector<float> x(row.size);
            // For the tied row a draw of -4.6 becomes 4 and one of 8.2 becomes 1, so 3000 entries
            // share the values 0 to 6 and the cut can fall inside a group of equals.
            for (float& v : x) v = row.distinctValues ? float(int(std::abs(normal(random))) % row.distinctValues) : normal(random);
            if (std::string(row.name) == "with -infinity") {
                for (std::size_t i = 0; i < x.size(); i += 3) x[i] = -inf;
            }
            // keepNucleus changes the row in place, so it works on a copy and the reference starts
            // from the same untouched values.
            std::vector<float> fast = x;
            PLOVENFlashSampler::keepNucleus(fast, topP);
            const std::vector<float> expected = referenceNucleus(x, topP);
            std::size_t differences = 0;
            // Only which entries are -infinity is compared, not the values of those kept. Entries
            // that were -infinity from the start agree as long as both filters leave them so.
            for (std::size_t i = 0; i < x.size(); ++i) differences += (fast[i] == -inf) != (expected[i] == -inf);
            EXPECT_EQ(differences, 0U);
        }
    }
}

}  // namespace ploven::flashSamplerTests

namespace ploven::flashSamplerTests {

// A row of the service's vocabulary size with roughly normal logits of spread 3 (twelve uniform draws of an
// integer hash each), the same on every platform; `levels` > 0 rounds them onto that many values per unit
// (rows full of ties), and every `infinityEvery`-th entry is -infinity.
std::vector<float> vocabularyRow(std::uint64_t salt, int levels = 0, int infinityEvery = 0) {
    std::vector<float> row(static_cast<std::size_t>(PLOVENFlashRequest::vocabularySize));
    std::uint64_t state = salt;
    for (std::size_t i = 0; i < row.size(); ++i) {
        double sum = 0;
        for (int k = 0; k < 12; ++k) {
            // Unsigned arithmetic wraps modulo 2^64 by definition, which is part of what makes the
            // sequence the same everywhere.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The shift keeps the top 24 bits and the divisor is 2^24, so each term lies in [0,
            // 1).
            sum += static_cast<double>(state >> 40) / 16777216.0;
        }
        // Twelve uniform terms have mean 6 and variance 1, so subtracting 6 and multiplying by 3
        // centres the row on 0 with spread 3, inside -18 to 18.
        float value = static_cast<float>(3 * (sum - 6));
        // With 4 levels a value of 1.37 becomes 5.48, rounds to 5 and ends as 1.25.
        if (levels > 0) value = std::round(value * static_cast<float>(levels)) / static_cast<float>(levels);
        // Applied after the hash has advanced, so punching holes does not shift the values of the
        // other entries. Entry 0 is always among the holes.
        if (infinityEvery > 0 && i % static_cast<std::size_t>(infinityEvery) == 0) value = -inf;
        row[i] = value;
    }
    return row;
}

// Neutral values are 0 for min-p, 1 for repetition because it multiplies or divides, and 0 for the
// two penalties that are subtracted.
PLOVENFlashGenerationOptions generationOptions(float minP, float repetition, float frequency, float presence) {
    PLOVENFlashGenerationOptions options;
    options.minP = minP;
    options.repetitionPenalty = repetition;
    options.frequencyPenalty = frequency;
    options.presencePenalty = presence;
    return options;
}

// Seeded draws over full-size rows, recorded from the sampler that sorted every kept entry: any faster way of
// filtering and drawing must give the same tokens for the same seed and settings. Each case draws six tokens
// a seed, counting each as the executor does, so that penalties grow from draw to draw.
TEST(FlashSampler, SeededDrawsOverTheVocabularyStayAsRecorded) {
    const std::vector<float> wide = vocabularyRow(1);
    const std::vector<float> ties = vocabularyRow(2, 4);
    const std::vector<float> holes = vocabularyRow(3, 0, 4);
    std::vector<std::int32_t> everyThird;
    // Built from the highest id downwards, so list positions run against the ids and a draw that
    // forgot to map back, or assumed ascending order, would give other tokens.
    for (std::int32_t id = PLOVENFlashRequest::vocabularySize - 1; id >= 0; id -= 3) everyThird.push_back(id);
    struct Case {
        const char* name;
        // A reference, so the table does not copy a whole row per case; the rows above must
        // outlive it.
        const std::vector<float>& row;
        PLOVENFlashRequest request;
        bool allowedEveryThird;
        // Eighteen tokens: six for each of the three seeds, in the order the loops below draw
        // them.
        std::vector<std::int32_t> expected;
    };
    // Without options the counted tokens have no influence, so these cases test filtering and
    // drawing apart from penalties.
    const auto none = std::optional<PLOVENFlashGenerationOptions>{};
    // The lists pin the use of random numbers as well as the filters: taking a different number of
    // them per draw, or walking the candidates in another order, can change the tokens even if the
    // probabilities stay the same.
    const Case cases[] = {
        {"default settings", wide, requestWith(1, 0.95F, 64, none, 0), false,
         {81311, 125030, 59266, 123308, 134055, 169237, 235725, 15296, 169924, 219752, 226473, 27440, 56620, 66913, 15824, 72090, 59266, 226579}},
        {"top-p with penalties", wide, requestWith(0.7F, 0.95F, 0, generationOptions(0, 1.1F, 0.5F, 0.25F), 0), false,
         {36894, 92929, 59266, 129207, 28296, 169237, 188713, 152047, 178322, 219752, 214588, 27440, 22399, 66913, 116647, 72090, 15296, 226579}},
        {"narrow top-p", wide, requestWith(1, 0.5F, 0, none, 0), false,
         {36894, 92929, 59266, 129207, 1667, 169237, 188713, 152047, 178322, 219752, 226473, 27440, 36894, 66913, 204484, 72090, 59266, 226579}},
        {"wide top-p, warm", wide, requestWith(1.5F, 0.999F, 0, none, 0), false,
         {36894, 71029, 155220, 37018, 28296, 40227, 188713, 233622, 178322, 45677, 214588, 27440, 22399, 28506, 116647, 241722, 16332, 184447}},
        {"top-k alone", wide, requestWith(1, 1, 40, none, 0), false,
         {81311, 27440, 223047, 123308, 134055, 96599, 235725, 15296, 72090, 96599, 226473, 27440, 226473, 221985, 15824, 72090, 15296, 226579}},
        {"large top-k with top-p", wide, requestWith(0.8F, 0.9F, 5000, none, 0), false,
         {36894, 92929, 59266, 129207, 1667, 169237, 188713, 152047, 178322, 219752, 226473, 27440, 22399, 66913, 116647, 72090, 15296, 226579}},
        {"min-p alone", wide, requestWith(1, 1, 0, generationOptions(0.05F, 1, 0, 0), 0), false,
         {83753, 92929, 59266, 225723, 134055, 169237, 235725, 152047, 169924, 219752, 226473, 27440, 125068, 66913, 204484, 72090, 59266, 226579}},
        {"min-p, top-p, top-k and repetition", wide,
         requestWith(1, 0.95F, 64, generationOptions(0.1F, 1.3F, 0, 0), 0), false,
         {81311, 125030, 59266, 123308, 134055, 169237, 235725, 15296, 169924, 219752, 226473, 27440, 56620, 66913, 15824, 72090, 59266, 226579}},
        {"no filter", wide, requestWith(1, 1, 0, none, 0), false,
         {36894, 218831, 59266, 129207, 117021, 169237, 188713, 152047, 178322, 219752, 214588, 27440, 22399, 28506, 116647, 241722, 59266, 226579}},
        {"no filter with penalties", wide, requestWith(0.9F, 1, 0, generationOptions(0, 1.2F, 0.3F, 0.1F), 0), false,
         {36894, 218831, 59266, 129207, 117021, 169237, 188713, 152047, 178322, 219752, 214588, 27440, 22399, 66913, 116647, 241722, 15296, 226579}},
        {"allowed tokens with top-p", wide, requestWith(1, 0.9F, 0, none, 0), true,
         {120267, 16986, 95943, 39177, 2157, 81252, 61113, 246912, 134055, 201801, 155943, 242406, 183591, 243816, 129966, 208497, 159876, 46992}},
        {"allowed tokens with top-k", wide, requestWith(1, 1, 64, none, 0), true,
         {120267, 16986, 202608, 175383, 131511, 192525, 241644, 246912, 134055, 11091, 50085, 226473, 247026, 12570, 129966, 210450, 221985, 46992}},
        {"ties with top-p and top-k", ties, requestWith(1, 0.95F, 100, none, 0), false,
         {124958, 112844, 119018, 29894, 211715, 133762, 129184, 129184, 195966, 199475, 2778, 73968, 166151, 239815, 18150, 213564, 188643, 88516}},
        {"ties with top-p", ties, requestWith(1, 0.8F, 0, none, 0), false,
         {124958, 135864, 245413, 122155, 82054, 214509, 129184, 129184, 182633, 55900, 2778, 73968, 125337, 71775, 18150, 213564, 64149, 88516}},
        {"-infinity entries with top-p", holes, requestWith(1, 0.8F, 0, none, 0), false,
         {80070, 61897, 199450, 152321, 106603, 139594, 169330, 81329, 151327, 212483, 119597, 46573, 211838, 77542, 183405, 214095, 168217, 136825}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> drawn;
        for (const std::uint64_t seed : {1ULL, 7ULL, 123456789ULL}) {
            PLOVENFlashRequest request = c.request;
            // Replaces the 0 passed in the table, which is only a placeholder there.
            request.seed = seed;
            // A new sampler for each seed starts with fresh random state and empty counts, so the
            // three runs of a case do not affect one another.
            PLOVENFlashSampler sampler(request);
            // A long answer's worth of counted tokens, some of them among the likeliest.
            for (std::int32_t id = 0; id < 512; ++id) sampler.observe(id * 97);
            for (int draw = 0; draw < 6; ++draw) {
                const std::int32_t token = c.allowedEveryThird ? sampler.select(c.row, everyThird)
                                                               : sampler.select(c.row, std::nullopt);
                // Counting comes after the draw, so a token is penalised from the next draw on;
                // observing it earlier or not at all would change the cases with penalties.
                sampler.observe(token);
                drawn.push_back(token);
            }
        }
        EXPECT_EQ(drawn, c.expected) << c.name;
    }
    // A top-p whose complement rounds to 1 keeps the largest entry alone.
    const auto largest = static_cast<std::int32_t>(std::max_element(wide.begin(), wide.end()) - wide.begin());
    // With one entry left the seed must not matter, so two seeds and repeated draws all have to
    // give the same id.
    for (const std::uint64_t seed : {1ULL, 7ULL}) {
        PLOVENFlashSampler sampler(requestWith(1, 1e-9F, 0, none, seed));
        for (int draw = 0; draw < 3; ++draw) EXPECT_EQ(sampler.select(wide, std::nullopt), largest);
    }
}

}  // namespace ploven::flashSamplerTests
