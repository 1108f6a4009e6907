// The engine's pinned-model paths over the small hybrid checkpoint: a load through the executor, a
// generation and its cancellation, a preflight with the input it parks for its generation, and an unload.

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Engine/TensorRuntimeEngine.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashCheckpointSupport.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace ploven::tensorRuntimeEngineFlashTests {

namespace fs = std::filesystem;
using engineTestSupport::CapturedLog;

// Owned string copies of the policy's constants, for the calls below that take a std::string. An
// empty revision makes every test of the fixture skip.
const std::string pinnedID(PLOVENQwen4Policy::modelID);
const std::string pinnedRevision(PLOVENQwen4Policy::revision);

// Both objects are function statics, so the returned reference outlives every fixture that keeps
// its address. The host is declared first because the environment is made from it. Tests share
// this one host, so a test that needs particular readings scripts its own `host_` instead.
const PLOVENFlashHostEnvironment& roomyHost() {
    static flashhost::FakeHost host;
    static const PLOVENFlashHostEnvironment environment = host.environment();
    return environment;
}

class TensorRuntimeEngineFlashTests : public ::testing::Test {
protected:
    // Runs before each test: files and record go to disk first, then the catalogue entry and the
    // accepted checkpoint are filled in, and the engine is built last because it takes those
    // values as they are at that moment. The skip returns from here and the test body does not
    // run.
    void SetUp() override {
        if (pinnedRevision.empty()) GTEST_SKIP() << "this build pins no hybrid model revision";
        const fs::path folder = EngineModelStore::modelFolder(pinnedID);
        fs::create_directories(folder);
        // The files are copied, so a test may append to its config.json without changing the
        // shared checkpoint. Without an overwrite option copy_file throws on an existing target,
        // so the folder must hold none of these names yet.
        for (const auto& entry : fs::directory_iterator(flashcheckpoint::sharedCheckpoint().path())) {
            fs::copy_file(entry.path(), folder / entry.path().filename());
        }
        models_.writeRecord(pinnedID, {{"schemaVersion", 1},
                                       {"modelID", pinnedID},
                                       {"repository", std::string(PLOVENQwen4Policy::repository)},
                                       {"revision", pinnedRevision}});
        CuratedModel model = engineTestSupport::approvedModel(pinnedID);
        model.repository = PLOVENQwen4Policy::repository;
        model.revision = pinnedRevision;
        model.contextWindowTokens = PLOVENQwen4Policy::contextTokens;

        model_ = model;
        // The small checkpoint stands where the pinned one would: its files pass the layout check and it
        // is accepted under the pinned identity.
        checkpoint_ = flashcheckpoint::sharedCheckpoint().checkpoint();
        // `checkpoint_` is this fixture's own copy, so giving it the pinned identity leaves the
        // shared checkpoint as it was.
        checkpoint_.repository = PLOVENQwen4Policy::repository;
        checkpoint_.revision = pinnedRevision;
        makeEngine();
    }

    // Builds a new engine from the present `model_`, `checkpoint_` and `executorHost_`. A test
    // that changes one of them must call this again before it loads, since the running engine does
    // not see the change. The old engine is destroyed only after the new one is constructed, and
    // whatever it had loaded goes with it.
    void makeEngine() {
        EngineFlashSetup setup;
        // Both integrity hooks answer true for every input, so a load in these tests can be
        // refused only by other checks, such as the executor's on the configuration digest.
        setup.integrity = {[](const CuratedModel&) { return true; }, [](const fs::path&) { return true; }};
        setup.executor = {.checkpoints = {checkpoint_}, .environment = executorHost_, .residencyDevice = {}};
        engine_ = std::make_unique<TensorRuntimeEngine>(engineTestSupport::approved({model_}), allocator_,
                                                        log_.logger(), TensorRuntimeEngine::NemotronFactory{},
                                                        std::move(setup));
    }

    // Temperature 0 makes the sampling pick the likeliest token each time, which is what lets the
    // tests compare the generated text word for word.
    GenerationRequest request(std::int64_t maxTokens) const {
        GenerationRequest generation = engineTestSupport::generationRequest(pinnedID, pinnedRevision, "Weather?", maxTokens);
        RuntimeZuvozEvorRequest configuration(R"({"presencePenalty":1,"temperature":0})", true);
        // The small checkpoint is a community one, which takes no configuration marked for the standard model.
        configuration.qwen4.reset();
        generation.zuvozEvor = configuration;
        return generation;
    }

    engineTestSupport::InstalledModels models_;
    // 8 << 30 is 8 GiB and 256 << 20 is 256 MiB. The std::size_t comes before the shift because 8
    // << 30 does not fit a 32-bit int. The allocator and the log are declared ahead of `engine_`,
    // which uses them and is therefore destroyed before them.
    tensor::Allocator allocator_{std::size_t{8} << 30, std::size_t{256} << 20, 0};
    CapturedLog log_;
    CuratedModel model_;
    PLOVENFlashExecutor::Checkpoint checkpoint_;
    // A machine whose readings a test scripts, for the executor when a test asks.
    flashhost::FakeHost host_;
    // Must follow `host_`, since members are initialised in the order of their declaration.
    // Samples put into `host_` later still reach an executor that was given this environment.
    const PLOVENFlashHostEnvironment scriptedHost_ = host_.environment();
    // Points at the calm shared host unless a test redirects it to `scriptedHost_` and then calls
    // makeEngine.
    const PLOVENFlashHostEnvironment* executorHost_ = &roomyHost();
    std::unique_ptr<TensorRuntimeEngine> engine_;
};

TEST_F(TensorRuntimeEngineFlashTests, LoadsGeneratesAndUnloadsThroughTheExecutor) {
    engine_->load(pinnedID, pinnedRevision);
    EXPECT_EQ(engine_->loadedIdentity(), (ModelIdentity{pinnedID, pinnedRevision}));
    EXPECT_EQ(engine_->flashLoadStatusMessage(), std::nullopt) << "the load's progress line is cleared after it";

    std::string text;
    std::vector<RuntimeRequestProgressStage> stages;
    // The call returns only when the generation is over, so the lambdas may hold local variables
    // by reference and the checks below read finished results.
    const RuntimeGenerationMetrics metrics = engine_->generate(
        request(3), [&](const RuntimeRequestProgress& progress) { stages.push_back(progress.stage); },
        [&](const std::string& chunk, const std::optional<RuntimeReasoningOutputUpdate>&) { text += chunk; });
    // The three tokens are "Weighing", "</think>" and "Sunny". They use up the budget of 3, so the
    // stop reason is length and not an end chosen by the model.
    EXPECT_EQ(text, "Weighing</think>Sunny");
    EXPECT_EQ(metrics.generationTokenCount, 3);
    EXPECT_EQ(metrics.stopReason, RuntimeGenerationStopReason::length);
    EXPECT_GT(metrics.promptTokenCount, 0);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), RuntimeRequestProgressStage::readingInput);
    EXPECT_EQ(stages.back(), RuntimeRequestProgressStage::generating);
    EXPECT_EQ(log_.count("Qwen attachment preparation"), 0U) << "a request without media never meets the slot";

    EXPECT_EQ(engine_->unload(pinnedID, pinnedRevision), pinnedID);
    EXPECT_EQ(engine_->loadedIdentity(), std::nullopt);
}

// Cancels from inside the chunk callback, while the generation is still on the stack.
// cancelGeneration therefore has to return without waiting for the generation to end, which
// generate then reports by throwing.
TEST_F(TensorRuntimeEngineFlashTests, ACancelledGenerationEndsAndTheModelServesAgain) {
    engine_->load(pinnedID, pinnedRevision);
    // Kept in a variable because the callback and the later check need the same request ID. The
    // budget of 8 leaves tokens still to come when the first chunk cancels.
    const GenerationRequest first = request(8);
    EXPECT_THROW(engine_->generate(first, {},
                                   [&](const std::string&, const std::optional<RuntimeReasoningOutputUpdate>&) {
                                       EXPECT_TRUE(engine_->cancelGeneration(first.requestID));
                                   }),
                 TaskCancellationError);
    EXPECT_FALSE(engine_->cancelGeneration(first.requestID)) << "nothing runs any more";

    std::string text;
    // A budget of 1 gives just the first token of the answer, so the cancelled run has left no
    // text or state behind that changes the result.
    engine_->generate(request(1), {},
                      [&](const std::string& chunk, const std::optional<RuntimeReasoningOutputUpdate>&) { text += chunk; });
    EXPECT_EQ(text, "Weighing");
}

TEST_F(TensorRuntimeEngineFlashTests, APreflightWithoutTheReviewedProfileFailsClosed) {
    // A configuration the executor takes but whose digest is not the pinned one: a build may pin the small
    // checkpoint's own.
    const fs::path configuration = EngineModelStore::modelFolder(pinnedID) / "config.json";
    // The extra space keeps the JSON valid but changes its digest. The temporary stream closes at
    // the end of the statement, so the space is on disk before the file is read back.
    std::ofstream(configuration, std::ios::app) << " ";
    std::ifstream written(configuration, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // Both places that hold the configuration digest get the new value, so the load accepts the
    // changed file and the test gets as far as the preflight. Changing only one would leave the
    // two in disagreement.
    checkpoint_.configurationSHA256 = checkpoint_.acceptance.digests.configuration = SHA256::hex(bytes);
    ASSERT_NE(checkpoint_.configurationSHA256, PLOVENQwen4Policy::configurationSHA256);
    makeEngine();
    engine_->load(pinnedID, pinnedRevision);
    PreflightMeasurementRequest preflight;
    preflight.requestID = UUID::random();
    preflight.prompt = "Weather?";
    // The cancellation is registered under the request ID, so the ID has to be set first.
    preflight.cancellation = engine_->measuringFlashAttachments().start(*preflight.requestID);
    // The memory profile is derived only from the pinned configuration's own digest.
    try {
        engine_->measurePreflight(preflight);
        FAIL() << "no request profile, no admission";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), EngineError::Code::requestMemoryProfileUnavailable);
    }
}

// Appends the same space as the test above but leaves `checkpoint_` with its old digest. Here the
// load itself throws, and neither an identity nor a progress line may remain after it.
TEST_F(TensorRuntimeEngineFlashTests, ARefusedCheckpointLeavesNothingWarm) {
    models_.writeRecord(pinnedID, {{"schemaVersion", 1},
                                   {"modelID", pinnedID},
                                   {"repository", std::string(PLOVENQwen4Policy::repository)},
                                   {"revision", pinnedRevision}});
    std::ofstream(EngineModelStore::modelFolder(pinnedID) / "config.json", std::ios::app) << " ";
    EXPECT_THROW(engine_->load(pinnedID, pinnedRevision), PLOVENFlashError);
    EXPECT_EQ(engine_->loadedIdentity(), std::nullopt);
    EXPECT_EQ(engine_->flashLoadStatusMessage(), std::nullopt);
}

// The small checkpoint in the pinned layout: only under the configuration digest a build pins does the model
// have a request memory profile, without which no preflight measures it.
const flashcheckpoint::FlashCheckpoint& pinnedLayout() {
    // Built on the first call and then shared, so a run that never reaches the picture test does
    // not build it.
    static const flashcheckpoint::FlashCheckpoint instance({}, flashcheckpoint::FlashCheckpoint::Layout::pinned);
    return instance;
}

// Shows through the log whether a generation reuses the picture its preflight prepared. The host
// readings are scripted so that only the one deciding the parking differs between the cases.
TEST_F(TensorRuntimeEngineFlashTests, APreparedPictureIsParkedOnlyWhileMemoryPressureIsNormal) {
    const flashcheckpoint::FlashCheckpoint& standIn = pinnedLayout();
    // Both the configuration and the index digest must be those the build pins, otherwise the
    // pinned identity would not accept these files.
    if (PLOVENQwen4Policy::configurationSHA256 != standIn.tiny.digests.configuration ||
        Qwen4ExpApprovedDigests::pinned().index != standIn.tiny.digests.index) {
        GTEST_SKIP() << "this build does not pin the test checkpoint";
    }
    const fs::path folder = EngineModelStore::modelFolder(pinnedID);
    // Clears the files SetUp copied, because copy_file would throw on a name that is still there.
    // The installation record stays, as it is not among the files copied next.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != EngineModelStore::installationRecordName) fs::remove(entry.path());
    }
    for (const std::string& name : PLOVENQwen4Policy::allowedDataPaths())
        fs::copy_file(standIn.path() / name, folder / name);
    checkpoint_ = flashcheckpoint::FlashCheckpoint::pinnedStandIn();
    model_.inputModalities = {{PLOVENModelInputModality::text, PLOVENModelInputModality::image}};
    // The scripted host, the image modality and the new checkpoint take effect only through the
    // makeEngine call that follows.
    executorHost_ = &scriptedHost_;
    makeEngine();
    engine_->load(pinnedID, pinnedRevision);

    // Runs one preflight as a caller would: the cancellation is registered first, handed to the
    // measurement and removed afterwards.
    const auto measure = [&](const GenerationRequest& generation) {
        PreflightMeasurementRequest preflight = engineTestSupport::preflightOf(generation);
        preflight.cancellation = engine_->measuringFlashAttachments().start(generation.requestID);
        engine_->measurePreflight(preflight);
        engine_->measuringFlashAttachments().remove(generation.requestID);
    };
    const auto pictureRequest = [&] {
        GenerationRequest generation =
            engineTestSupport::generationRequest(pinnedID, pinnedRevision, "What is this?", 1);
        generation.media = {engineTestSupport::pictureAttachment(generation.sessionID)};
        return generation;
    };
    // `atParking` is the last reading the preflight takes, and `generation` is the word the log
    // line must carry when the generation runs.
    struct Case {
        const char* name;
        flashhost::Sample atParking;
        const char* generation;
    };
    const Case cases[] = {
        {"normal", flashhost::fine(), "reused"},
        {"elevated", {.pressure = LocalMemoryPressure::elevated}, "repeated"},
        {"critical", {.pressure = LocalMemoryPressure::critical}, "repeated"},
        {"no reading", {.unreadable = true}, "repeated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every reading of a preflight before its last sees a calm machine: the media checks and the
        // preparation refuse to work under pressure. The last reading decides the parking.
        const int before = host_.samplesTaken;
        // A trial preflight that only counts the readings. If it takes 4, the script becomes 3
        // calm samples, then the case's own sample, then one calm sample for the generation.
        measure(pictureRequest());
        const int readings = host_.samplesTaken - before;
        // At least one reading must come before the deciding one. The check also keeps `readings -
        // 1` from going negative before the cast to std::size_t.
        ASSERT_GT(readings, 1);
        host_.samples.assign(static_cast<std::size_t>(readings - 1), flashhost::fine());
        host_.samples.push_back(c.atParking);
        host_.samples.push_back(flashhost::fine());

        // The same request is measured and then generated, since the parked input belongs to its
        // generation. The trial request above is never generated.
        const GenerationRequest generation = pictureRequest();
        measure(generation);
        // The script holds one sample more than the count, so exactly one left proves that the
        // case's sample was the preflight's last reading.
        ASSERT_EQ(host_.samples.size(), 1U) << "as many readings as the preflight before";
        // Drops the lines both preflights wrote, so the count below covers the generation alone.
        log_.clear();
        engine_->generate(generation, {},
                          [](const std::string&, const std::optional<RuntimeReasoningOutputUpdate>&) {});
        EXPECT_EQ(log_.count(std::string("Qwen attachment preparation ") + c.generation), 1U);
    }
}

}  // namespace ploven::tensorRuntimeEngineFlashTests
