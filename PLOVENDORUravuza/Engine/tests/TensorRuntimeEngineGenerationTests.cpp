/*
 * Runs whole generations on small installed models and checks what the engine reports about them:
 * prompt counts, error codes, cancellation and the order of its log lines. The fixture installs
 * and loads a model, builds a request for it and drives the engine with a blocking call, so a
 * model has to be loaded before a run can succeed. Several tests call back into the engine from a
 * chunk callback, which is how they reach it while a generation is active. The last test needs no
 * engine and checks just the sampling parameters chosen for a model ID.
 */
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace ploven::tensorRuntimeEngineGenerationTests {

using namespace engineTestSupport;
using Code = EngineError::Code;

constexpr const char* modelID = "CM-TINY-GEN";
// Models of their own for cases whose persona choice must not be remembered from another case.
const std::vector<std::string> caseModels{"CM-TINY-GEN-0", "CM-TINY-GEN-1", "CM-TINY-GEN-2", "CM-TINY-GEN-3"};

// The engine's whole catalogue: the default model and one for each entry of `caseModels`.
std::vector<CuratedModel> approvedModels() {
    std::vector<CuratedModel> models{approvedModel(modelID)};
    for (const auto& id : caseModels) models.push_back(approvedModel(id));
    return models;
}

// GoogleTest makes a new fixture for each test, so every test starts with an engine that has
// nothing loaded. The engine is declared last because it uses the allocator and the log, and so it
// is also destroyed first.
struct GenerationFixture : ::testing::Test {
    InstalledModels models;
    // 64 << 30 is 64 GiB and 1 << 30 is 1 GiB. The std::size_t keeps the first shift from
    // overflowing an int.
    tensor::Allocator allocator{std::size_t{64} << 30, std::size_t{1} << 30, 0};
    CapturedLog log;
    TensorRuntimeEngine engine{approved(approvedModels()), allocator, log.logger()};

    // The files must be installed before the engine is asked to load them. The chat template is
    // the part that differs between cases, and an empty one stands for a model without a template.
    void load(const std::string& chatTemplate = roleTemplate, const std::string& id = modelID) {
        models.install(id, chatTemplate);
        engine.load(id, tinyRevision);
    }
    // Allows 3 tokens and always names the revision that load uses, so a test that wants a
    // mismatch has to change it afterwards.
    static GenerationRequest request(std::string prompt, std::optional<std::string> instructions = std::nullopt,
                                     const std::string& id = modelID) {
        GenerationRequest generation = generationRequest(id, tinyRevision, std::move(prompt), 3);
        generation.instructions = std::move(instructions);
        return generation;
    }
    // The default model loaded, and a request for it of `maxTokens`.
    GenerationRequest loadedRequest(std::int64_t maxTokens) {
        load();
        GenerationRequest generation = request("hello");
        generation.maxTokens = maxTokens;
        return generation;
    }
    // Blocks until the generation ends and lets its exceptions through. The test for an empty
    // `onChunk` is needed because calling an empty std::function throws std::bad_function_call.
    RuntimeGenerationMetrics run(const GenerationRequest& generation, const MLXRuntimeEngine::ChunkCallback& onChunk = {}) {
        return engine.generate(generation, {}, [&](const std::string& text, const auto& update) {
            if (onChunk) onChunk(text, update);
        });
    }
};

// The count a preflight measures is the count the generation's completion reports, for every way the
// prompt is put together.
TEST_F(GenerationFixture, PreflightCountEqualsTheGenerationsPromptCount) {
    const struct {
        const char* label;
        std::string chatTemplate;
        std::optional<std::string> instructions;
    } cases[] = {
        {"plain text without a template", "", std::nullopt},
        {"chat template", roleTemplate, std::nullopt},
        {"instructions as a system message", roleTemplate, "be kind"},
        {"instructions framed into the turn", userOnlyTemplate, "be kind"},
    };
    // The index also picks the model, so there can be no more cases than entries in `caseModels`.
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& c = cases[index];
        load(c.chatTemplate, caseModels[index]);
        const GenerationRequest generation = request("hello there", c.instructions, caseModels[index]);
        // The preflight is made from the very request that is generated next, so the two counts
        // can differ only if the engine builds the prompt in two different ways.
        const PreflightMeasurement measured = engine.measurePreflight(preflightOf(generation));
        const RuntimeGenerationMetrics metrics = run(generation);
        EXPECT_EQ(measured.exactPromptTokens, metrics.promptTokenCount) << c.label;
        // Rules out a match in which both counts are zero.
        EXPECT_GT(measured.exactPromptTokens, 0) << c.label;
    }
}

// Finds out indirectly how the engine placed the instructions: it measures them once as a field
// and once written into the prompt by hand, then compares the token counts. Equal counts are
// expected exactly when the template knows only user turns.
TEST_F(GenerationFixture, PersonaModeIsProbedFromTheTemplate) {
    const std::string prompt = "hello";
    const std::string instructions = "be kind";
    const struct {
        std::string chatTemplate;
        bool framed;
    } cases[] = {{roleTemplate, false}, {userOnlyTemplate, true}};
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& [chatTemplate, framed] = cases[index];
        load(chatTemplate, caseModels[index]);
        GenerationRequest generation = request(prompt, instructions, caseModels[index]);
        const auto withInstructions = engine.measurePreflight(preflightOf(generation));
        // Cleared so that the instructions are not counted a second time beside the framed prompt.
        generation.instructions.reset();
        // For this case the prompt reads "[Companion identity]", "be kind" and "[End companion
        // identity]" on lines of their own, then an empty line and "hello". The text has to match
        // the engine's own framing, or the counts would drift apart.
        generation.prompt = "[Companion identity]\n" + instructions + "\n[End companion identity]\n\n" + prompt;
        const auto framedByHand = engine.measurePreflight(preflightOf(generation));
        EXPECT_EQ(withInstructions.exactPromptTokens == framedByHand.exactPromptTokens, framed) << chatTemplate;
    }
}

TEST_F(GenerationFixture, RequestsTheModelCannotTakeAreRefusedAndLeaveItIdle) {
    load();
    RuntimeMediaReference pdf;
    pdf.kind = PLOVENMediaKind::pdf;
    // Each case starts from a valid request and changes one field, so the error code can come only
    // from that field.
    const struct {
        const char* label;
        std::function<void(GenerationRequest&)> change;
        Code code;
    } cases[] = {
        {"flash configuration", [](auto& g) { g.zuvozEvor = RuntimeZuvozEvorRequest("{}", true); }, Code::unsupportedModelIdentity},
        {"pdf", [&](auto& g) { g.media = {pdf}; }, Code::unsupportedInputModality},
        {"thinking switch", [](auto& g) { g.modelThinkingEnabled = false; }, Code::unsupportedModelIdentity},
        {"other revision", [](auto& g) { g.revision = std::string(40, 'b'); }, Code::revisionMismatch},
    };
    for (const auto& c : cases) {
        GenerationRequest generation = request("hi");
        c.change(generation);
        try {
            run(generation);
            ADD_FAILURE() << c.label;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), c.code) << c.label;
            if (c.code == Code::unsupportedInputModality) {
                EXPECT_EQ(error.modality(), "PDF");
            }
        }
    }
    // Four cases but three lines: the request with the other revision is turned away before it is
    // tied to the loaded model. The count is read before the closing run, whose own exit could add
    // a line.
    EXPECT_EQ(log.count("Tensor library cache reclaim generationTerminal:"), 3u);  // all but the unresolved one
    EXPECT_NO_THROW(run(request("hi")));
}

// The first chunk cancels twice, and both calls return true because the request is still active.
// The budget is 20 tokens, yet exactly one chunk may arrive. Once generate has thrown, the same ID
// is unknown and the answer is false.
TEST_F(GenerationFixture, CancellationStopsAtTheNextElementAndTheModelIsFreeAgain) {
    const GenerationRequest generation = loadedRequest(20);
    int chunks = 0;
    try {
        run(generation, [&](const std::string&, const auto&) {
            ++chunks;
            EXPECT_TRUE(engine.cancelGeneration(generation.requestID));
            EXPECT_TRUE(engine.cancelGeneration(generation.requestID));
        });
        ADD_FAILURE() << "not cancelled";
    } catch (const TaskCancellationError&) {
    }
    EXPECT_EQ(chunks, 1);
    EXPECT_FALSE(engine.cancelGeneration(generation.requestID));
    // The next generation runs, not stopped by the earlier request's cancellation.
    EXPECT_GE(run(request("again")).promptTokenCount, 1);
}

TEST_F(GenerationFixture, OneGenerationPerModel) {
    const GenerationRequest generation = loadedRequest(2);
    std::optional<Code> second;
    std::optional<Code> unloading;
    // The second run and the unload are tried from inside the first generation's callback. They
    // have to be refused at once, because waiting for the first generation here would never end.
    run(generation, [&](const std::string&, const auto&) {
        // Only the first chunk makes the attempts. If no error is thrown both optionals stay
        // empty, and the comparisons below fail.
        if (second) return;
        try {
            run(request("other"));
        } catch (const EngineError& error) {
            second = error.code();
        }
        try {
            engine.unload(modelID, tinyRevision);
        } catch (const EngineError& error) {
            unloading = error.code();
        }
    });
    EXPECT_EQ(second, Code::generationAlreadyActive);
    EXPECT_EQ(unloading, Code::generationAlreadyActive);
    EXPECT_EQ(engine.unload(modelID, tinyRevision), modelID);
}

// unloadAll reports a generating model only once its generation has run its exit sequence, so the model's
// memory is given back when the service front releases its commitment.
TEST_F(GenerationFixture, UnloadAllDuringGenerationWaitsForItsExit) {
    const GenerationRequest generation = loadedRequest(20);
    // The two promises fix the order of the threads: `inChunk` tells that the generation has
    // reached its callback, and `resume` holds it there until unloadAll has begun.
    std::promise<void> inChunk;
    std::promise<void> resume;
    auto generating = std::async(std::launch::async, [&] {
        bool first = true;
        run(generation, [&](const std::string&, const auto&) {
            // A promise can be set only once and a second set_value would throw, so later chunks
            // return here.
            if (!std::exchange(first, false)) return;
            inChunk.set_value();
            resume.get_future().wait();
        });
    });
    inChunk.get_future().wait();
    auto unloading = std::async(std::launch::async, [&] { return engine.unloadAll(); });
    while (engine.loadedIdentity()) std::this_thread::yield();  // the model no longer counts as warm
    // Released only after the identity is gone, which proves that unloadAll has started while the
    // generation was still running. Released sooner, the generation might end before the unload
    // touched it.
    resume.set_value();
    // The future rethrows what the worker threw, so this shows that unloadAll cancels the running
    // generation and does not let it use its 20 tokens.
    EXPECT_THROW(generating.get(), TaskCancellationError);
    EXPECT_EQ(unloading.get(), std::vector<std::string>{modelID});
    const auto lines = log.lines();
    const auto position = [&](const std::string& prefix) {
        // rfind from position 0 matches only at the start of a line, so whatever follows the
        // prefix does not matter.
        return std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
    };
    // The generation's exit must be logged before the unload's reclaim, which shows that unloadAll
    // waited for it.
    EXPECT_LT(position("Tensor library cache reclaim generationTerminal:"),
              position("Tensor library cache reclaim allModelsUnloaded:"));
    // Gone for good: a new generation does not find it.
    try {
        run(request("later"));
        ADD_FAILURE() << "still warm";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), Code::modelNotLoaded);
    }
}

// generationParameters is static, so no model is installed. The expected values are compared
// exactly, as both sides come from plain constants without arithmetic.
TEST(GenerationParameters, EveryLibraryModelButTheNemotronSamplesAlike) {
    struct Sampling {
        std::string_view modelID;
        float temperature;
        float topP;
        float repetitionPenalty;
    };
    // In the first row `modelID` is the constant of this namespace, not the struct's field. It
    // serves as an ordinary library model against the one with its own sampling.
    for (const Sampling& expected :
         {Sampling{modelID, 0.6f, 1.0f, 1.1f}, Sampling{EngineAllocatorLimits::nemotronModelID, 1.0f, 0.95f, 1.0f}}) {
        SCOPED_TRACE(expected.modelID);
        const lm::GenerateParameters parameters = TensorRuntimeEngine::generationParameters(expected.modelID, 300);
        // The requested limit of 300 is passed on unchanged for both models.
        EXPECT_EQ(parameters.maxTokens, 300);
        EXPECT_EQ(parameters.temperature, expected.temperature);
        EXPECT_EQ(parameters.topP, expected.topP);
        EXPECT_EQ(parameters.topK, 0);
        EXPECT_EQ(parameters.minP, 0.0f);
        EXPECT_EQ(parameters.repetitionPenalty, expected.repetitionPenalty);
        EXPECT_EQ(parameters.repetitionContextSize, 64);
        // From here on, an empty optional means the engine leaves the setting unset, whichever
        // model is asked for.
        EXPECT_EQ(parameters.presencePenalty, std::nullopt);
        EXPECT_EQ(parameters.frequencyPenalty, std::nullopt);
        EXPECT_EQ(parameters.prefillStepSize, 512);
        EXPECT_EQ(parameters.seed, std::nullopt);
        EXPECT_EQ(parameters.maxKVSize, std::nullopt);
        EXPECT_EQ(parameters.kvBits, std::nullopt);
    }
}

}  // namespace ploven::tensorRuntimeEngineGenerationTests
