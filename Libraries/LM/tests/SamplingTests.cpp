/*
 * Checks token sampling and logit penalties from three sides: small rows whose results can be
 * worked out by hand, a plain reference draw, and recorded token ids. A sampler is built from
 * settings and a seed and then advances its own random state with each draw, so equal settings,
 * seed and logits give equal sequences. A penalty processor is told the prompt first, edits the
 * logits in place before a draw and is told the drawn token afterwards; the recorded-draw test
 * runs both in that order. Settings are written positionally as temperature, topP, topK, minP,
 * where topP 1, topK 0 and minP 0 switch a filter off.
 */
#include "Libraries/LM/LogitProcessor.hpp"
#include "Libraries/LM/LogitSampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>

namespace lm::sampling_tests {

// Logits of tokens 0 … 5 with probabilities falling by half per token (token 0 most likely).
const std::vector<float> halving = {0.0f, -0.6931472f, -1.3862944f, -2.0794415f, -2.7725887f, -3.4657359f};

// One sampler serves the whole loop, so its random state moves on between draws, while a new call
// starts again from the seed. Two calls with the same arguments are therefore comparable element
// by element.
std::vector<int> draws(CategoricalSettings settings, std::uint64_t seed, int count) {
    CategoricalSampler sampler(settings, seed);
    std::vector<int> tokens;
    for (int i = 0; i < count; ++i) {
        tokens.push_back(sampler.sample(halving));
    }
    return tokens;
}

// Reduces 400 draws to the set of tokens seen, which catches a token wrongly let through as well
// as one wrongly removed. Unfiltered, token 5 has probability 1/63 and is expected about six times
// in 400 draws, so even the rarest token should turn up. The fixed seed makes the outcome
// repeatable.
std::set<int> drawnTokens(CategoricalSettings settings, std::uint64_t seed) {
    const std::vector<int> tokens = draws(settings, seed, 400);
    return {tokens.begin(), tokens.end()};
}

TEST(LogitSamplerTests, FiltersKeepExactlyTheTokensTheyAllow) {
    struct Case {
        const char* name;
        CategoricalSettings settings;
        std::set<int> expected;
    };
    // In "filters intersect", topP 0.8 alone would keep three tokens and topK 2 cuts that to two.
    // At temperature 0.05 the gap of 0.693 between neighbours becomes 13.9, so token 1 weighs
    // about a millionth of token 0.
    const std::vector<Case> cases = {
        {"unfiltered", {1.0f, 1.0f, 0, 0.0f}, {0, 1, 2, 3, 4, 5}},
        {"topK 2", {1.0f, 1.0f, 2, 0.0f}, {0, 1}},
        // Token 2 has a quarter of token 0's probability: kept just below, dropped just above.
        {"minP 0.24", {1.0f, 1.0f, 0, 0.24f}, {0, 1, 2}},
        {"minP 0.26", {1.0f, 1.0f, 0, 0.26f}, {0, 1}},
        // Tokens 0 and 1 hold 0.5 + 0.25 of 63/64: reaching 0.7 needs both, 0.8 needs a third.
        {"topP 0.7", {1.0f, 0.7f, 0, 0.0f}, {0, 1}},
        {"topP 0.8", {1.0f, 0.8f, 0, 0.0f}, {0, 1, 2}},
        {"topP tiny keeps the top token", {1.0f, 1e-6f, 0, 0.0f}, {0}},
        {"filters intersect", {1.0f, 0.8f, 2, 0.0f}, {0, 1}},
        {"low temperature narrows", {0.05f, 1.0f, 0, 0.0f}, {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drawnTokens(c.settings, 7), c.expected) << c.name;
    }
}

TEST(LogitSamplerTests, DrawsRepeatForASeedAndDifferAcrossSeeds) {
    const CategoricalSettings plain{1.0f, 1.0f, 0, 0.0f};
    EXPECT_EQ(draws(plain, 42, 64), draws(plain, 42, 64));
    EXPECT_NE(draws(plain, 42, 64), draws(plain, 43, 64));
}

// The draw as first stated: the whole vocabulary stably sorted by falling probability when topK or topP cut
// it (else in id order), then cut, thinned by minP, and one uniform draw over the cumulative weights left.
int referenceDraw(const std::vector<float>& logits, CategoricalSettings settings, std::mt19937_64& generator) {
    const std::size_t n = logits.size();
    const float top = *std::max_element(logits.begin(), logits.end());
    std::vector<double> weight(n);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Subtracting the top logit gives the most likely token weight 1. The exponential cannot
        // overflow, and minP can later be compared with a weight directly, as a fraction of the
        // top one.
        weight[i] = std::exp(double(logits[i] - top) / settings.temperature);
        total += weight[i];
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // The stable sort leaves equal weights in id order, which decides both who survives a cut
    // among ties and which token a given random number lands on. With minP alone the order stays
    // by id.
    if (settings.topK > 0 || settings.topP < 1.0f) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weight[a] > weight[b]; });
    }
    std::size_t kept = settings.topK > 0 ? std::min(n, std::size_t(settings.topK)) : n;
    if (settings.topP < 1.0f) {
        double mass = 0;
        std::size_t reach = 0;
        // The target is a share of the total over the whole vocabulary, not of what topK leaves.
        // For the halving row the total is 1.96875, so topP 0.8 asks for 1.575: the running mass
        // goes 1, 1.5, 1.75 and stops at three tokens.
        while (reach < n && mass < settings.topP * total) {
            mass += weight[order[reach++]];
        }
        // The stricter of the two cuts wins, and at least one token stays even when topP is zero
        // and the loop never runs.
        kept = std::min(kept, std::max<std::size_t>(reach, 1));
    }
    std::vector<double> cumulative;
    std::vector<int> candidates;
    double sum = 0;
    for (std::size_t r = 0; r < kept; ++r) {
        // The top token has weight 1 and is within the kept range, so a minP of at most 1 leaves
        // at least one candidate.
        if (weight[order[r]] >= settings.minP) {
            sum += weight[order[r]];
            cumulative.push_back(sum);
            candidates.push_back(order[r]);
        }
    }
    // The upper 53 bits make a uniform number in [0, 1), scaled to the weight left. With
    // cumulative weights 1 and 1.5, a uniform 0.6 gives 0.9 and picks the first candidate, while
    // 0.7 gives 1.05 and picks the second. Exactly one generator output is used per draw.
    const double draw = double(generator() >> 11) * 0x1.0p-53 * sum;
    const auto chosen = std::upper_bound(cumulative.begin(), cumulative.end(), draw) - cumulative.begin();
    // The clamp covers a product that rounds up to the full sum, where the search would end one
    // past the last candidate.
    return candidates[std::min<std::size_t>(std::size_t(chosen), candidates.size() - 1)];
}

TEST(LogitSamplerTests, LargeVocabulariesDrawWhatTheWholeSortedOrderGives) {
    // Wide and narrow spreads (the narrow one needs most of the vocabulary for a large topP) and rows full of
    // ties; each seeded draw must be the reference's.
    std::mt19937 random(11);
    struct Row {
        const char* name;
        float spread;
        bool ties;
    };
    const std::vector<CategoricalSettings> settings = {
        {1.0f, 0.95f, 64, 0.0f}, {0.7f, 0.9f, 0, 0.0f},   {1.0f, 0.999f, 0, 0.0f}, {1.0f, 1.0f, 40, 0.0f},
        {1.5f, 0.5f, 3, 0.05f},  {1.0f, 1.0f, 0, 0.01f}, {1.0f, 1e-6f, 0, 0.0f},
    };
    for (const Row row : {Row{"wide", 4, false}, Row{"narrow", 0.01f, false}, Row{"ties", 2, true}}) {
        std::normal_distribution<float> normal(0, row.spread);
        std::vector<float> logits(20000);
        for (float& v : logits) {
            // Rounding to whole numbers leaves only a few distinct values among 20,000 tokens, so
            // cuts fall inside long runs of equal logits.
            v = row.ties ? std::round(normal(random)) : normal(random);
        }
        for (const CategoricalSettings& s : settings) {
            CategoricalSampler sampler(s, 5);
            // Seeded like the sampler and kept across the 20 draws, so both sides consume the same
            // random sequence in step. A sampler that used a different number of outputs per draw
            // would drift from the reference after the first one.
            std::mt19937_64 generator(5);
            for (int draw = 0; draw < 20; ++draw) {
                ASSERT_EQ(sampler.sample(logits), referenceDraw(logits, s, generator))
                    << row.name << " topP " << s.topP << " topK " << s.topK << " draw " << draw;
            }
        }
    }
}

TEST(LogitSamplerTests, GreedyAtTemperatureZeroAndBadInputRefused) {
    GenerateParameters parameters;
    parameters.temperature = 0;
    const std::vector<float> ties = {1.0f, 3.0f, 3.0f, -1.0f};
    // Tokens 1 and 2 share the highest logit; the lower id is expected.
    EXPECT_EQ(makeSampler(parameters)->sample(ties), 1);
    EXPECT_THROW(ArgMaxSampler().sample({}), std::invalid_argument);
    EXPECT_THROW(CategoricalSampler({0.0f, 1.0f, 0, 0.0f}, 1), std::invalid_argument);
    // A minP above 1 would leave nothing to draw from.
    EXPECT_THROW(CategoricalSampler({1.0f, 1.0f, 0, 1.5f}, 1), std::invalid_argument);
    // NaN compares false with everything, so a plain "greater than 1" test would not catch it, and
    // no weight would pass a minP filter.
    EXPECT_THROW(CategoricalSampler({1.0f, 1.0f, 0, std::nanf("")}, 1), std::invalid_argument);
}

// An empty optional leaves that penalty off. Only the repetition and frequency windows are set
// here; presence keeps its default.
GenerateParameters penalties(std::optional<float> repetition, int repetitionWindow, std::optional<float> presence,
                             std::optional<float> frequency, int frequencyWindow) {
    GenerateParameters parameters;
    parameters.repetitionPenalty = repetition;
    parameters.repetitionContextSize = repetitionWindow;
    parameters.presencePenalty = presence;
    parameters.frequencyPenalty = frequency;
    parameters.frequencyContextSize = frequencyWindow;
    return parameters;
}

TEST(LogitProcessorTests, PenaltiesApplyOverTheirOwnWindows) {
    // Context, oldest first: 1 1 2 3; then token 3 is sampled.
    struct Case {
        const char* name;
        GenerateParameters settings;
        std::vector<float> expected;
    };
    // After the sampled token the context is 1 1 2 3 3. Frequency 0.5 takes 0.5 per occurrence:
    // token 1 goes from 4 to 3, token 2 from -2 to -2.5, token 3 from 2 to 1. A frequency window
    // of 3 sees only 2 3 3, so token 1 keeps its 4. Tokens 0 and 4 never occur and must stay
    // unchanged.
    const std::vector<Case> cases = {
        // Positive logits are divided, negative ones multiplied; each token once however often it occurs.
        {"repetition over all", penalties(2.0f, 20, std::nullopt, std::nullopt, 20), {4, 2, -4, 1, 4}},
        // Window of 2: only tokens 3 (twice) count.
        {"repetition window", penalties(2.0f, 2, std::nullopt, std::nullopt, 20), {4, 4, -2, 1, 4}},
        {"presence", penalties(std::nullopt, 20, 0.5f, std::nullopt, 20), {4, 3.5f, -2.5f, 1.5f, 4}},
        {"frequency", penalties(std::nullopt, 20, std::nullopt, 0.5f, 20), {4, 3, -2.5f, 1, 4}},
        {"frequency window", penalties(std::nullopt, 20, std::nullopt, 0.5f, 3), {4, 4, -2.5f, 1, 4}},
    };
    for (const Case& c : cases) {
        PenaltyProcessor processor(c.settings);
        const std::vector<int> prompt = {1, 1, 2, 3};
        processor.prompt(prompt);
        // This moves the window on: with a window of 2 it now holds 3 3. Had the sampled token not
        // been counted, it would hold 2 3 and token 2 would be penalised as well.
        processor.didSample(3);
        std::vector<float> logits = {4, 4, -2, 2, 4};
        processor.process(logits);
        // Exact comparison works because these halvings, doublings and steps of 0.5 have no
        // rounding error in binary.
        EXPECT_EQ(logits, c.expected) << c.name;
    }
}

TEST(LogitProcessorTests, NoProcessorWithoutPenalties) {
    GenerateParameters parameters;
    EXPECT_EQ(makeLogitProcessor(parameters), nullptr);
    parameters.presencePenalty = 0.1f;
    EXPECT_NE(makeLogitProcessor(parameters), nullptr);
}

// Seeded draws over a row of a large vocabulary (248,320 entries), penalties applied as generation does, recorded
// from the sampler that ranked the whole kept set: a faster ranking must keep every token. Six draws a seed.
TEST(LogitSamplerTests, SeededDrawsOverALargeVocabularyStayAsRecorded) {
    // The recorded ids depend on this row value for value, so the seed, the distribution and the
    // fill order must stay as they are. The standard fixes the output of mt19937 but leaves the
    // algorithm of normal_distribution to the library.
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0, 3);
    std::vector<float> row(248320);
    for (float& v : row) {
        v = normal(random);
    }
    struct Case {
        const char* name;
        CategoricalSettings settings;
        GenerateParameters penalties;
        std::vector<int> expected;
    };
    // Each list holds 18 ids: six draws for each of the three seeds, in seed order. Empty
    // penalties mean no processor is made.
    const std::vector<Case> cases = {
        {"topP and topK", {1.0f, 0.95f, 64, 0.0f}, {},
         {53469, 53469, 150022, 53469, 226980, 129609, 79318, 120153, 53469, 109994, 53469, 53469, 226980, 166333, 53469, 53469, 65779, 226980}},
        {"topP with penalties", {0.7f, 0.95f, 0, 0.0f}, penalties(1.1f, 64, 0.25f, 0.5f, 64),
         {53469, 166333, 110148, 226980, 166333, 426, 86265, 81309, 53469, 21690, 166333, 226980, 166333, 53469, 226980, 150022, 16175, 236678}},
        {"narrow topP", {1.0f, 0.5f, 0, 0.0f}, {},
         {166333, 166333, 17282, 53469, 135078, 226729, 162731, 42758, 53469, 103279, 166333, 53469, 135078, 226980, 166333, 53469, 244879, 135078}},
        {"wide topP, warm", {1.5f, 0.999f, 0, 0.0f}, {},
         {206318, 210163, 4661, 150022, 73170, 46167, 32062, 150120, 14583, 219473, 135187, 198007, 180738, 161905, 210163, 80696, 80646, 158846}},
        {"topK alone", {1.0f, 1.0f, 40, 0.0f}, {},
         {53469, 53469, 226980, 53469, 226980, 177212, 88701, 47007, 53469, 30247, 53469, 53469, 226980, 166333, 53469, 53469, 90316, 226980}},
        {"large topK with topP", {0.8f, 0.9f, 5000, 0.0f}, {},
         {53469, 53469, 135078, 53469, 226980, 10036, 212728, 170514, 53469, 39011, 53469, 53469, 226980, 166333, 53469, 53469, 157741, 226980}},
        {"minP alone", {1.0f, 1.0f, 0, 0.05f}, {},
         {53469, 53469, 133294, 24863, 87938, 226980, 166333, 226980, 53469, 226980, 53469, 53469, 87938, 53469, 53469, 24863, 226980, 87938}},
        {"minP, topP and topK", {1.0f, 0.95f, 64, 0.1f}, penalties(1.3f, 20, std::nullopt, std::nullopt, 20),
         {53469, 166333, 135078, 226980, 110148, 79318, 150022, 87938, 53469, 135791, 166333, 226980, 166333, 53469, 226980, 150022, 114743, 116693}},
        {"no filter", {1.0f, 1.0f, 0, 0.0f}, {},
         {42604, 42877, 114182, 6765, 87938, 226980, 178266, 230040, 37336, 222979, 43577, 17785, 87938, 66542, 42906, 9467, 214159, 87938}},
        {"no filter with penalties", {0.9f, 1.0f, 0, 0.0f}, penalties(1.2f, 64, 0.1f, 0.3f, 64),
         {49014, 50483, 115359, 8679, 87938, 226980, 172896, 226980, 41838, 206034, 48606, 20075, 87938, 62957, 49625, 12056, 217547, 88538}},
    };
    std::vector<int> prompt;
    for (int id = 0; id < 512; ++id) {
        // Distinct ids up to 511 * 97 = 49567, inside the vocabulary. A window of 64 starts with
        // only the last 64 of them, from 43456 up.
        prompt.push_back(id * 97);
    }
    for (const Case& c : cases) {
        std::vector<int> drawn;
        for (const std::uint64_t seed : {1ULL, 7ULL, 123456789ULL}) {
            CategoricalSampler sampler(c.settings, seed);
            // A new processor for each seed keeps the tokens drawn under one seed from penalising
            // the next.
            const std::unique_ptr<LogitProcessor> processor = makeLogitProcessor(c.penalties);
            if (processor) {
                processor->prompt(prompt);
            }
            for (int draw = 0; draw < 6; ++draw) {
                // Penalties are written into the logits, so each draw starts from a fresh copy;
                // reusing one would pile them up from draw to draw.
                std::vector<float> logits = row;
                if (processor) {
                    processor->process(logits);
                }
                drawn.push_back(sampler.sample(logits));
                if (processor) {
                    // The drawn token changes the penalties of the following draws, so with
                    // penalties on, one differing token can alter the rest of that seed's ids.
                    processor->didSample(drawn.back());
                }
            }
        }
        EXPECT_EQ(drawn, c.expected) << c.name;
    }
}

} // namespace lm::sampling_tests
