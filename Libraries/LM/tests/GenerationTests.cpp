/*
 * Drives token generation over the fake model at two levels. The iterator tests pull tokens
 * straight from TokenIterator and check its forward passes, its cache and its refusals. The
 * generate tests go through the callback functions and check chunks, stop reasons, penalties and
 * seeding. The fake model reads its history back from the cache, so a token that is lost, doubled
 * or out of place there can change the next answer. Expected values therefore follow from the
 * prompt length and the rule given to the model.
 */
#include "Libraries/LM/Generate.hpp"
#include "Libraries/LM/QuantizedKVCache.hpp"
#include "Libraries/LM/RotatingKVCache.hpp"
#include "Libraries/LM/TokenIterator.hpp"
#include "Libraries/LM/tests/GenerationTestSupport.hpp"

#include <gtest/gtest.h>

namespace lm::generation_tests {

using namespace lm::testing;

GenerateParameters greedy(int maxTokens) { return greedyParameters(maxTokens); }

// With mixingRule these ten ids give a weighted sum of 795, and 795 % 26 is 15, so the first
// greedy token is 5 + 15 = 20.
const std::vector<int> prompt = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

TEST(TokenIteratorTests, PrefillRunsInStepsAndGreedyWithCacheEqualsRecomputingThePrefix) {
    FakeLanguageModel model(smallVocabularySize, mixingRule);
    // Six tokens need five passes after the prompt, because the last token is returned without
    // being fed back to the model.
    GenerateParameters parameters = greedy(6);
    parameters.prefillStepSize = 4;
    TokenIterator iterator(LMInput(prompt), model, {}, parameters);
    const std::vector<int> produced = drainTokens(iterator);
    // 10 prompt tokens: passes of 4 and 4, the last 2 give the first token; one pass per further token.
    EXPECT_EQ(model.passLengths, (std::vector<int>{4, 4, 2, 1, 1, 1, 1, 1}));
    EXPECT_EQ(iterator.promptTokenCount(), 10);
    EXPECT_EQ(iterator.generatedTokenCount(), 6);

    std::vector<int> sequence = prompt;
    std::vector<int> recomputed;
    for (int i = 0; i < 6; ++i) {
        const Array all(std::vector<std::int32_t>(sequence.begin(), sequence.end()), {1, std::int64_t(sequence.size())});
        // Each round starts a new iterator with an empty cache over the whole sequence, so its one
        // token cannot depend on anything cached by an earlier round.
        TokenIterator fresh(LMInput(LMInput::Text{all, std::nullopt}), model, {}, greedy(1));
        recomputed.push_back(*fresh.next());
        sequence.push_back(recomputed.back());
    }
    EXPECT_EQ(produced, recomputed);
    // The cache holds the prompt and every produced token but the last.
    std::vector<int> expectedCached = prompt;
    expectedCached.insert(expectedCached.end(), produced.begin(), produced.end() - 1);
    EXPECT_EQ(iterator.cachedTokens(), expectedCached);
    // The offset is 10 prompt tokens plus the 5 produced tokens that were fed back.
    EXPECT_EQ(iterator.cache()[0]->offset(), 15);
}

TEST(TokenIteratorTests, TrimmingTheCacheThenRegeneratingGivesTheSameTokens) {
    FakeLanguageModel model(smallVocabularySize, mixingRule);
    TokenIterator first(LMInput(prompt), model, {}, greedy(8));
    const std::vector<int> produced = drainTokens(first);
    // The list shares its layers with the first iterator, so trimming here changes the very cache
    // that iterator filled.
    KVCacheList cache = first.cache();
    // Back to the prompt minus its last token, which the regeneration runs again.
    ASSERT_EQ(trimPromptCache(cache, 7 + 1), 8);
    // After 8 tokens the cache holds 10 + 7 = 17. Trimming 7 + 1 leaves 9, and feeding the last
    // prompt token again brings it to 10 and yields the logits for the first produced token.
    // Without the extra 1 that token would stand in the cache twice.
    TokenIterator again(LMInput(std::vector<int>{prompt.back()}), model, cache, greedy(8));
    EXPECT_EQ(drainTokens(again), produced);
}

TEST(TokenIteratorTests, QuantisedAndBoundedCachesFollowTheParameters) {
    FakeLanguageModel model(smallVocabularySize, mixingRule);
    TokenIterator plain(LMInput(prompt), model, {}, greedy(5));
    const std::vector<int> expected = drainTokens(plain);

    GenerateParameters quantized = greedy(5);
    quantized.kvBits = 8;
    // The threshold lies between the 10 prompt tokens and the 14 held at the end, so the
    // conversion has to happen in the middle of generation.
    quantized.quantizedKVStart = 12;
    TokenIterator iterator(LMInput(prompt), model, {}, quantized);
    // Before draining, at most the 10 prompt tokens can be held, which is below the start of 12,
    // so the layer is still a plain one.
    EXPECT_EQ(dynamic_cast<QuantizedKVCache*>(iterator.cache()[0].get()), nullptr);
    EXPECT_EQ(drainTokens(iterator), expected);
    // Past 12 tokens the plain cache was replaced by a quantised one holding the same tokens.
    const auto* converted = dynamic_cast<QuantizedKVCache*>(iterator.cache()[0].get());
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->offset(), 14);
    EXPECT_EQ(converted->bits(), 8);

    GenerateParameters bounded = greedy(2);
    bounded.maxKVSize = 32;
    TokenIterator rotating(LMInput(prompt), model, {}, bounded);
    const auto* cache = dynamic_cast<RotatingKVCache*>(rotating.cache()[0].get());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->maxSize(), 32);
}

TEST(TokenIteratorTests, RefusesEmptyPromptsBatchesAndBadParameters) {
    FakeLanguageModel model(smallVocabularySize, mixingRule);
    EXPECT_THROW(TokenIterator(LMInput(std::vector<int>{}), model, {}, greedy(1)), std::invalid_argument);
    // Two rows of two tokens form a batch, while the iterator takes a single sequence.
    const Array batch(std::vector<std::int32_t>{5, 6, 7, 8}, {2, 2});
    EXPECT_THROW(TokenIterator(LMInput(LMInput::Text{batch, std::nullopt}), model, {}, greedy(1)),
                 std::invalid_argument);
    GenerateParameters bad = greedy(1);
    bad.topP = 0;
    EXPECT_THROW(TokenIterator(LMInput(prompt), model, {}, bad), std::invalid_argument);
    TokenIterator none(LMInput(prompt), model, {}, greedy(0));
    EXPECT_FALSE(none.next().has_value());
    // The count covers every iterator above: neither the three refused constructions nor the one
    // with maxTokens 0 may run the model.
    EXPECT_TRUE(model.passLengths.empty());
}

// The text chunks and the completion info of one generation.
struct Streamed {
    std::vector<std::string> chunks;
    std::optional<GenerateCompletionInfo> info;
    // Counts every callback, the completion info included, so a test can tell that nothing came
    // beyond the chunks and one info.
    int elements = 0;
};

Streamed stream(ModelContext& context, const LMInput& input, const GenerateParameters& parameters,
                std::optional<int> stopAfterChunks = std::nullopt) {
    Streamed result;
    generate(input, parameters, context, [&](const Generation& element) {
        ++result.elements;
        if (const auto* chunk = std::get_if<std::string>(&element)) {
            result.chunks.push_back(*chunk);
            // The limit is checked after the chunk is stored, so a limit of 1 still leaves one
            // chunk in the result. Without a limit the callback never asks to stop.
            if (stopAfterChunks && int(result.chunks.size()) >= *stopAfterChunks) {
                return GenerateDisposition::stop;
            }
        } else {
            result.info = std::get<GenerateCompletionInfo>(element);
        }
        return GenerateDisposition::more;
    });
    return result;
}

TEST(GenerateTests, EachStopReasonIsReachedAndCounted) {
    // Writes "abc" then the end token.
    ModelContext context = fakeContext([](const std::vector<int>& seen) {
        // The prompt has 3 tokens, so a history of 3 gives 0 and token 5, the letter a. A history
        // of 6 gives 3 and the end token.
        const int produced = int(seen.size()) - 3;
        return produced < 3 ? 5 + produced : smallEOS;
    });
    const LMInput input(std::vector<int>{2, 5, 3});
    struct Case {
        const char* name;
        std::optional<int> maxTokens;
        std::optional<int> stopAfterChunks;
        GenerateStopReason reason;
        std::vector<std::string> chunks;
        int generated;
    };
    // The end token is neither streamed nor counted, hence 3 and not 4 in the first row. The
    // limits of 10 in the first and last rows are high enough that the length cannot be what ends
    // them.
    for (const Case& c : {Case{"end token", 10, std::nullopt, GenerateStopReason::stop, {"a", "b", "c"}, 3},
                          Case{"length", 2, std::nullopt, GenerateStopReason::length, {"a", "b"}, 2},
                          Case{"cancelled", 10, 1, GenerateStopReason::cancelled, {"a"}, 1}}) {
        GenerateParameters parameters = greedy(0);
        parameters.maxTokens = c.maxTokens;
        const Streamed result = stream(context, input, parameters, c.stopAfterChunks);
        // This has to be an ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(result.info) << c.name;
        EXPECT_EQ(result.chunks, c.chunks) << c.name;
        EXPECT_EQ(result.info->stopReason, c.reason) << c.name;
        EXPECT_EQ(result.info->generationTokenCount, c.generated) << c.name;
        EXPECT_EQ(result.info->promptTokenCount, 3) << c.name;
        EXPECT_GE(result.info->promptTime, 0) << c.name;
        EXPECT_GE(result.info->generateTime, 0) << c.name;
        // The completion info comes last.
        EXPECT_EQ(result.elements, int(result.chunks.size()) + 1) << c.name;
    }
}

TEST(GenerateTests, ChunksHoldWholeUtf8CharactersOnly) {
    // "é" (C3 A9), "€" (E2 82 AC), then the end token; each byte is one token.
    const std::vector<int> bytes = {byteToken(0xC3), byteToken(0xA9), byteToken(0xE2), byteToken(0x82),
                                    byteToken(0xAC)};
    ModelContext context = fakeContext([&](const std::vector<int>& seen) {
        // The prompt is one token long, so the history minus one is the index of the next byte to
        // write.
        const std::size_t produced = seen.size() - 1;
        return produced < bytes.size() ? bytes[produced] : smallEOS;
    });
    const Streamed result = stream(context, LMInput(std::vector<int>{2}), greedy(10));
    EXPECT_EQ(result.chunks, (std::vector<std::string>{"é", "€"}));
    // Five tokens are counted though only two chunks arrive: the count follows tokens, while the
    // text of an incomplete character is held back until its last byte.
    EXPECT_EQ(result.info->generationTokenCount, 5);
}

TEST(GenerateTests, ExtraEndTokensOfTheConfigurationStop) {
    // The model answers 4 at every step, which is the id of <system> in the small tokenizer. The
    // very first token therefore ends the run, and no text is streamed.
    ModelContext context = fakeContext([](const std::vector<int>&) { return 4; });
    context.configuration.extraEOSTokens = {"<system>"};
    const Streamed result = stream(context, LMInput(std::vector<int>{2}), greedy(5));
    EXPECT_EQ(result.info->stopReason, GenerateStopReason::stop);
    EXPECT_TRUE(result.chunks.empty());
    EXPECT_EQ(stopTokenIDs(context), (std::set<int>{1, 4}));
}

TEST(GenerateTests, PenaltiesSeeTheTokensTheCacheAlreadyHolds) {
    ModelContext context = fakeContext([](const std::vector<int>&) { return 10; });
    GenerateParameters parameters = greedy(1);
    // The preferred token 10 has logit 0 and its neighbours 9 and 11 have -0.5. A penalty of 5
    // takes token 10 to -5, well below both.
    parameters.presencePenalty = 5;
    struct Case {
        std::vector<int> cachedTokens;
        int firstToken;
        int promptTokenCount;
    };
    // Token 10 held by the cache is penalised; of its neighbours, equally likely, the lower id wins.
    for (const Case& c : {Case{{}, 10, 1}, Case{{10}, 9, 2}}) {
        GenerateOptions options;
        options.cachedTokens = c.cachedTokens;
        std::vector<int> tokens;
        const GenerateCompletionInfo info = generateTokens(LMInput(std::vector<int>{2}), parameters, context, [&](int token) {
            tokens.push_back(token);
            return GenerateDisposition::more;
        }, &options);
        EXPECT_EQ(tokens, std::vector<int>{c.firstToken});
        // Cached tokens count as part of the prompt: one cached and one given make 2.
        EXPECT_EQ(info.promptTokenCount, c.promptTokenCount);
    }
}

TEST(GenerateTests, SampledGenerationRepeatsForAFixedSeed) {
    ModelContext context = fakeContext(mixingRule);
    GenerateParameters parameters;
    // Neighbouring ids differ by 0.5 in logit, or a third after dividing by 1.5, so the next id is
    // still about 0.72 times as likely as the preferred one. That spread lets two seeds part ways
    // within 24 tokens.
    parameters.temperature = 1.5f;
    parameters.maxTokens = 24;
    parameters.seed = 11;
    // Every call generates from the same prompt, so the seed is the only input that changes
    // between runs.
    const auto tokensFor = [&](std::uint64_t seed) {
        parameters.seed = seed;
        std::vector<int> tokens;
        generateTokens(LMInput(prompt), parameters, context, [&](int token) {
            tokens.push_back(token);
            return GenerateDisposition::more;
        });
        return tokens;
    };
    const std::vector<int> first = tokensFor(11);
    EXPECT_EQ(tokensFor(11), first);
    EXPECT_NE(tokensFor(12), first);
}

} // namespace lm::generation_tests
