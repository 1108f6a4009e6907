/*
 * Repeats the generation checks on a tiny Llama checkpoint with random weights, going through the
 * real loader, tokenizer and model. The fixture writes the checkpoint folder once for the suite
 * and loads a new context from it before each test. Expected tokens are not written down: each
 * test compares two routes to the same result, such as cached against recomputed, or a chat
 * session against one fresh prompt. A forwarding model counts the tokens of each pass to show how
 * much a session reuses.
 */
#include "Libraries/LM/ChatSession.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/Loading/TokenizerLoader.hpp"
#include "Libraries/LM/TextUserInputProcessor.hpp"
#include "Libraries/LM/TokenIterator.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/LM/tests/GenerationTestSupport.hpp"
#include "Libraries/LM/tests/TinyCheckpoint.hpp"

#include <gtest/gtest.h>

namespace lm::llama_generation_tests {

using namespace lm::testing;

// Forwards to a model and records the token count of every pass.
class CountingModel : public LanguageModel {
public:
    explicit CountingModel(std::shared_ptr<LanguageModel> inner) : inner_(std::move(inner)) {}
    LMOutput operator()(const LMInput::Text& input, const KVCacheList& cache) override {
        // The length is recorded before the call is forwarded, so the order of entries is the
        // order of the passes.
        passLengths.push_back(int(input.length()));
        return (*inner_)(input, cache);
    }
    // The cache comes from the inner model, so it has the layers that model expects.
    KVCacheList newCache(const GenerateParameters& parameters) const override { return inner_->newCache(parameters); }
    std::vector<int> passLengths;

private:
    std::shared_ptr<LanguageModel> inner_;
};

// A tiny random-weight Llama folder, loaded once for this file's tests, with the library's text processor.
class LlamaGenerationTests : public ::testing::Test {
protected:
    // The folder lives behind a static pointer because it must outlast the single test objects;
    // TearDownTestSuite deletes it after the last test.
    static void SetUpTestSuite() {
        folder_ = new TemporaryFolder();
        HostTensors tensors = randomTensors(tinyLlama, 5);
        writeTinyCheckpoint(folder_->path(), tinyLlama, tensors, false);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // A new context for each test lets a test change the configuration, as the stop reason test
    // does with the end ids, without affecting the next one.
    void SetUp() override {
        context_ = loadModelContext(folder_->path(), FolderTokenizerLoader());
        context_.processor = std::make_shared<TextUserInputProcessor>(context_.tokenizer);
    }

    // The list is taken by value but its layers are shared, so a cache passed in is advanced by
    // the run. With the default empty list the iterator starts without any history.
    std::vector<int> generated(const LMInput& input, const GenerateParameters& parameters, KVCacheList cache = {}) {
        TokenIterator iterator(input, *context_.model, std::move(cache), parameters);
        return drainTokens(iterator);
    }

    static GenerateParameters greedy(int maxTokens) { return greedyParameters(maxTokens); }

    static inline TemporaryFolder* folder_ = nullptr;
    ModelContext context_;
};

const std::vector<int> prompt = {40, 71, 72, 0, 84, 72, 69, 82, 69, 14, 0, 41};

TEST_F(LlamaGenerationTests, GreedyWithCacheEqualsRecomputingTheWholePrefix) {
    GenerateParameters parameters = greedy(6);
    // Twelve prompt tokens in steps of 5 take passes of 5, 5 and 2, so the prefill crosses step
    // boundaries before the first token.
    parameters.prefillStepSize = 5;
    const std::vector<int> cached = generated(LMInput(prompt), parameters);

    // Each step runs the whole sequence so far without any cache.
    std::vector<int> sequence = prompt;
    std::vector<int> recomputed;
    for (int i = 0; i < 6; ++i) {
        const Array all(std::vector<std::int32_t>(sequence.begin(), sequence.end()), {1, std::int64_t(sequence.size())});
        const Array logits = (*context_.model)(LMInput::Text{all, std::nullopt}, {}).logits;
        // The model returns logits for every position; only the last one predicts the next token.
        const std::vector<float> last =
            tensor::sliceAxis(logits, 1, std::int64_t(sequence.size()) - 1, std::int64_t(sequence.size())).toVector<float>();
        recomputed.push_back(ArgMaxSampler().sample(last));
        sequence.push_back(recomputed.back());
    }
    EXPECT_EQ(cached, recomputed);
}

TEST_F(LlamaGenerationTests, TrimmingThenRegeneratingAndAFixedSeedRepeat) {
    TokenIterator first(LMInput(prompt), *context_.model, {}, greedy(8));
    const std::vector<int> produced = drainTokens(first);
    KVCacheList cache = first.cache();
    // The cache holds 12 prompt tokens and 7 of the 8 produced, 19 in all. Removing 8 leaves 11,
    // the prompt without its last token, which the next line feeds again.
    ASSERT_EQ(trimPromptCache(cache, 8), 8);
    EXPECT_EQ(generated(LMInput(std::vector<int>{prompt.back()}), greedy(8), cache), produced);

    GenerateParameters sampled;
    sampled.temperature = 1.0f;
    sampled.maxTokens = 12;
    sampled.seed = 21;
    const std::vector<int> once = generated(LMInput(prompt), sampled);
    // Each call builds its own iterator from the same parameters, so the random draws start over
    // from the seed.
    EXPECT_EQ(generated(LMInput(prompt), sampled), once);
}

TEST_F(LlamaGenerationTests, StopReasonsLengthStopAndCancelled) {
    const std::vector<int> greedyTokens = generated(LMInput(prompt), greedy(3));
    const auto run = [&](int maxTokens, bool cancelAtFirst) {
        return generateTokens(LMInput(prompt), greedy(maxTokens), context_,
                              [&](int) { return cancelAtFirst ? GenerateDisposition::stop : GenerateDisposition::more; });
    };
    // The configuration's end ids stop: make the third greedy token one.
    context_.configuration.eosTokenIds = {greedyTokens[2]};
    context_.configuration.extraEOSTokens.clear();
    const auto stopped = run(10, false);
    EXPECT_EQ(stopped.stopReason, GenerateStopReason::stop);
    // The expected count is the first place where the chosen id occurs, not simply 2, because
    // greedy output may repeat. For tokens 7, 9, 7 the run would already stop at the first one,
    // with a count of 0.
    EXPECT_EQ(stopped.generationTokenCount, int(std::find(greedyTokens.begin(), greedyTokens.end(), greedyTokens[2]) -
                                                    greedyTokens.begin()));
    // The id set above is removed so that it cannot end the next two runs before their own reason
    // does.
    context_.configuration.eosTokenIds.clear();
    EXPECT_EQ(run(2, false).stopReason, GenerateStopReason::length);
    const auto cancelled = run(10, true);
    EXPECT_EQ(cancelled.stopReason, GenerateStopReason::cancelled);
    // The token whose callback asks to stop has already been produced, so it counts.
    EXPECT_EQ(cancelled.generationTokenCount, 1);
    EXPECT_EQ(cancelled.promptTokenCount, int(prompt.size()));
}

TEST_F(LlamaGenerationTests, ChatSessionReusesItsCacheAndCountsAsPreflightDoes) {
    auto counting = std::make_shared<CountingModel>(context_.model);
    ModelContext countingContext = context_;
    // Only the copied context gets the counting model. context_ keeps the plain one, so the fresh
    // generation at the end adds nothing to the recorded passes.
    countingContext.model = counting;
    auto container = std::make_shared<ModelContainer>(countingContext);
    GenerateParameters parameters = greedy(4);
    ChatSession session(container, std::nullopt, parameters);
    const auto first = session.streamResponse("Hello", {}, {}, {}, [](const Generation&) { return GenerateDisposition::more; });
    // The count before admission: the processor's tokens of the same user input.
    EXPECT_EQ(first.promptTokenCount, context_.processor->prepare(UserInput(std::string("Hello"))).text.length());

    // This is also the index of the second turn's first pass, because passes are appended in
    // order.
    const std::size_t firstTurnPasses = counting->passLengths.size();
    std::string reply;
    const auto second = session.streamResponse("How?", {}, {}, {}, [&](const Generation& element) {
        if (const auto* chunk = std::get_if<std::string>(&element)) {
            reply += *chunk;
        }
        return GenerateDisposition::more;
    });
    // The whole conversation as a fresh prompt gives the same count and reply.
    const auto history = session.history();
    // The last history entry is the second reply. Leaving it out gives exactly the conversation
    // that the second turn had to answer.
    const LMInput whole =
        context_.processor->prepare(UserInput(std::vector<UserInput::Message>(history.begin(), history.end() - 1)));
    EXPECT_EQ(second.promptTokenCount, whole.text.length());
    // The second turn ran only what the cache did not hold: at least the first prompt is shared (without a chat
    // template the reply's text follows it after a blank line).
    ASSERT_GT(counting->passLengths.size(), firstTurnPasses);
    EXPECT_GT(counting->passLengths[firstTurnPasses], 0);
    // If the first prompt had 6 tokens and the second 20, the first new pass could read at most
    // 14. A session that started over would be expected to exceed that.
    EXPECT_LE(counting->passLengths[firstTurnPasses], second.promptTokenCount - first.promptTokenCount);
    std::string freshReply;
    generate(whole, parameters, context_, [&](const Generation& element) {
        if (const auto* chunk = std::get_if<std::string>(&element)) {
            freshReply += *chunk;
        }
        return GenerateDisposition::more;
    });
    // Equal text shows that continuing from the reused cache gives the same answer as reading the
    // whole conversation anew.
    EXPECT_EQ(reply, freshReply);
}

} // namespace lm::llama_generation_tests
