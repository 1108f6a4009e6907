// The pinned model from the pipe's first line to its tokens: the service executable in session-worker
// mode over the tests' small checkpoint standing in for the pinned one, in the standard format and the
// pinned layout, described by a catalogue record that this build's pinned digests approve.

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENDORUravuza/Engine/EngineModelStore.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENQwen4Integrity.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashCheckpointSupport.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestConfiguration.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"
#include "PLOVENDORUravuza/tests/SessionWorkerClient.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace ploven::pinnedModelServiceProcessTests {

namespace {

using namespace serviceTest;
namespace fs = std::filesystem;

const std::string pinnedID(PLOVENQwen4Policy::modelID);
// Empty in a build that pins no revision, in which case `SetUp` skips the test.
const std::string pinnedRevision(PLOVENQwen4Policy::revision);

// Binary mode keeps the bytes exact, as both the size and the digest in the record are taken from
// them. A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

// The small checkpoint in the pinned layout, written once, and the catalogue record describing it.
struct StandIn {
    flashcheckpoint::FlashCheckpoint checkpoint{{}, flashcheckpoint::FlashCheckpoint::Layout::pinned};

    // Starts from the tests' installable model and replaces what the policy fixes. The file list
    // follows the order of `allowedDataPaths()`, with sizes and digests computed from the files on
    // disk at each call, so the record describes the checkpoint as it was really written.
    CuratedModel record() const {
        CuratedModel model = catalogueTest::installableModel(pinnedID);
        model.repository = PLOVENQwen4Policy::repository;
        model.revision = pinnedRevision;
        model.role = CuratedModel::Role::advanced;
        model.contextWindowTokens = PLOVENQwen4Policy::contextTokens;
        model.maximumOutputTokens = 65536;
        model.files.clear();
        for (const std::string& name : PLOVENQwen4Policy::allowedDataPaths()) {
            const std::string bytes = fileBytes(checkpoint.path() / name);
            model.files.push_back({name, static_cast<std::int64_t>(bytes.size()), SHA256::hex(bytes)});
        }
        // One figure serves both the runtime profile and the memory recommendation, so the two
        // cannot drift apart.
        const auto resident = static_cast<std::uint64_t>(PLOVENQwen4Policy::maximumResidentWeightBytes);
        model.runtimeProfile = CuratedModelRuntimeProfile{.requiredBytes = resident, .evidenceID = "TEST-EVIDENCE-1"};
        model.memoryRecommendation = CuratedModelMemoryRecommendation{32, 26, resident, "Derived from the runtime profile."};
        model.inputModalities = {{PLOVENModelInputModality::text, PLOVENModelInputModality::document,
                                  PLOVENModelInputModality::image}};
        model.reasoningOutputContract = PLOVENReasoningOutputContract{
            .version = 1, .format = PLOVENReasoningOutputFormat::structuredChannels,
            .runtimeAdapter = PLOVENReasoningRuntimeAdapter::qwenFlashThinking};
        return model;
    }

    // What a build must be configured with to pin this checkpoint, when it pins something else.
    std::string identityMismatch() const {
        // An empty result means that the build approves this checkpoint. The policy judges the
        // record, and the configuration and index digests are compared on their own; if one of the
        // three checks fails, the text names all three options with the digests computed here,
        // ready to be passed to the build.
        const CuratedModel model = record();
        if (PLOVENQwen4Policy::validates(model) &&
            PLOVENQwen4Policy::configurationSHA256 == checkpoint.tiny.digests.configuration &&
            Qwen4ExpApprovedDigests::pinned().index == checkpoint.tiny.digests.index) {
            return {};
        }
        return "this build does not pin the test checkpoint; configure it with -DPLOVEN_QWEN4_CONFIGURATION_SHA256=" +
               checkpoint.tiny.digests.configuration + " -DPLOVEN_QWEN4_INDEX_SHA256=" + checkpoint.tiny.digests.index +
               " -DPLOVEN_QWEN4_FILE_LIST_SHA256=" + SHA256::hex(PLOVENQwen4Policy::canonicalFileListText(model.files));
    }
};

const StandIn& standIn() {
    // Built on the first call and kept until the process ends, so the tests share one checkpoint.
    // They install copies of its files and must leave the originals alone, since later tests copy
    // from them again.
    static const StandIn instance;
    return instance;
}

// Gives each test its own service executable, installed model and worker process, so a test may
// damage the model or replace the worker without touching the next one. The helpers talk to the
// worker over its line protocol, where a reply is matched to its request by the ID of the line
// that asked for it.
class PinnedModelServiceProcessTests : public ::testing::Test {
protected:
    // Requests with schemas are checked here as well as in the worker.
    static void SetUpTestSuite() { flashhost::compileSchemasOnARoomyHost(); }
    static void TearDownTestSuite() { PLOVENFlashJSONSchema::readHostMemoryWith(nullptr); }

    void SetUp() override {
        // Comes before the first use of `standIn()`, so a build without a pinned revision does not
        // write the checkpoint just to skip.
        if (pinnedRevision.empty()) GTEST_SKIP() << "this build pins no hybrid model revision";
        // scripts/run builds without the test checkpoint's digests; a build with other digests cannot
        // approve it either.
        if (const std::string mismatch = standIn().identityMismatch(); !mismatch.empty()) GTEST_SKIP() << mismatch;

        executable_ = placeService(platform::test::buildTreePath(PLOVEN_PINNED_STAND_IN_SERVICE_PATH), folder_.path(),
                                   {standIn().record()});
        const fs::path model = EngineModelStore::modelFolder(pinnedID);
        fs::create_directories(model);
        for (const std::string& name : PLOVENQwen4Policy::allowedDataPaths()) {
            // Copied, not linked, because one test changes a byte of an installed file.
            fs::copy_file(standIn().checkpoint.path() / name, model / name);
        }
        models_.writeRecord(pinnedID, {{"schemaVersion", 1},
                                       {"modelID", pinnedID},
                                       {"repository", std::string(PLOVENQwen4Policy::repository)},
                                       {"revision", pinnedRevision}});
        // Last, when the executable, the model's files and the installation record are all in
        // place for the worker to find.
        startWorker();
    }
    // A second call starts the new worker before the assignment destroys the old client, so for a
    // moment both exist over the same folders.
    void startWorker() { worker_ = std::make_unique<SessionWorkerClient>(executable_, models_.root(), folder_.path()); }

    SessionWorkerMessage read() { return worker_->read(); }
    UUID write(const RuntimeCommand& value, bool streamsEvents = false) { return worker_->write(value, streamsEvents); }
    RuntimeEvent answerTo(const UUID& lineID) { return worker_->answerTo(lineID); }
    RuntimeEvent send(const RuntimeCommand& value) { return worker_->send(value); }

    RuntimeCommand pinned(RuntimeCommandKind kind, UUID requestID = UUID::random()) const {
        RuntimeCommand value = command(kind, requestID);
        value.modelID = pinnedID;
        value.revision = pinnedRevision;
        return value;
    }
    // A request of "Weather?" with `media`, with the model's defaults or the request configuration `options`.
    RuntimeCommand request(RuntimeCommandKind kind, const UUID& requestID, std::int64_t maxTokens,
                           std::vector<RuntimeMediaReference> media = {},
                           const std::optional<std::string>& options = std::nullopt) const {
        // The session is the current worker's, so a request has to be built after the worker that
        // will serve it has started.
        RuntimeCommand value = pinned(kind, requestID);
        value.sessionID = worker_->session();
        value.prompt = "Weather?";
        value.maxTokens = maxTokens;
        // Without media the field stays as `command` left it, instead of being set to an empty
        // list.
        if (!media.empty()) value.media = std::move(media);
        if (options) value.zuvozEvor = RuntimeZuvozEvorRequest(*options, true);
        return value;
    }
    // A picture among the session's managed attachments.
    RuntimeMediaReference picture() const { return engineTestSupport::pictureAttachment(worker_->session()); }

    // Raises the memory budget above the record's envelope, then loads; answers the load's status lines seen
    // while it ran.
    std::vector<std::string> load() {
        // The budget has to be raised before the load is sent. 48 GiB is 51,539,607,552 bytes.
        RuntimeCommand memory = command(RuntimeCommandKind::configureMemory);
        memory.configuredMemoryBytes = std::uint64_t{48} << 30;
        EXPECT_EQ(send(memory).kind, RuntimeEventKind::memoryConfigured);
        const UUID loadLine = write(pinned(RuntimeCommandKind::load));
        std::vector<std::string> statuses;
        std::optional<RuntimeEvent> loaded;
        UUID statusLine = write(pinned(RuntimeCommandKind::modelLoadStatus));
        // The load runs while status requests are answered, so lines of both arrive mixed and are
        // told apart by their request ID. One status request is open at a time: its `finished` is
        // what triggers the next, which keeps the polling from piling up requests.
        while (!loaded) {
            const SessionWorkerMessage message = read();
            if (message.requestID == statusLine && message.kind == SessionWorkerMessageKind::finished) {
                statusLine = write(pinned(RuntimeCommandKind::modelLoadStatus));
            } else if (message.requestID == statusLine && message.event && message.event->message) {
                // Only repeats in a row are dropped: readings of 10, 10 and 20 percent leave 10
                // and 20, but 10, 20 and 10 leave all three, so that a status going backwards
                // still shows in the result.
                if (statuses.empty() || statuses.back() != *message.event->message) {
                    statuses.push_back(*message.event->message);
                }
            } else if (message.requestID == loadLine && message.event) {
                // The first event for the load's line ends the loop whatever its kind, so a failed
                // load is reported by the check below instead of being waited on.
                loaded = *message.event;
            }
        }
        EXPECT_EQ(loaded->kind, RuntimeEventKind::ready) << loaded->message.value_or("");
        // The last status request and the load's `finished`.
        int finished = 0;
        // Exactly two are open here, since a finished status request was replaced at once by
        // another and the load has only given its event so far. Reading both now keeps them from
        // turning up among the lines of the next request.
        while (finished < 2) {
            const SessionWorkerMessage message = read();
            if (message.kind == SessionWorkerMessageKind::finished) ++finished;
        }
        return statuses;
    }
    // Changes only the kind in a copy, so the preflight carries the same request ID, prompt, limit
    // and media as the generation it prepares. The service refuses a generation whose ID it holds
    // no preflight for.
    RuntimeEvent preflight(const RuntimeCommand& generate) {
        RuntimeCommand value = generate;
        value.kind = RuntimeCommandKind::preflight;
        return send(value);
    }
    // The streamed run of `value` to its `finished`.
    std::vector<RuntimeEvent> run(const RuntimeCommand& value) { return worker_->readRun(write(value, true)); }
    // Preflights and generates `value`, checking the run's events; answers them.
    std::vector<RuntimeEvent> preflightAndRun(const RuntimeCommand& value) {
        // The checks are non-fatal because the method returns a value, which the `ASSERT` macros
        // do not allow. After a failed preflight the run is therefore still attempted.
        const RuntimeEvent preflighted = preflight(value);
        EXPECT_EQ(preflighted.kind, RuntimeEventKind::preflighted) << preflighted.message.value_or("");
        const std::vector<RuntimeEvent> events = run(value);
        EXPECT_NO_THROW(expectValidRun(value.requestID, events));
        return events;
    }
    static std::size_t count(const std::vector<RuntimeEvent>& events, RuntimeRequestProgressStage stage) {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [stage](const RuntimeEvent& event) {
            return event.requestProgress && event.requestProgress->stage == stage;
        }));
    }
    // Whether the service logs a line holding `text` (reading its log up to there).
    bool logs(std::string_view text) {
        // The lines passed over are used up, so a later call cannot find a text logged before the
        // line found here. Tests that look for several texts must ask for them in the order they
        // were logged. The answer is false only once no further line can be read.
        while (const std::optional<std::string> line = worker_->process().readErrorLine()) {
            if (line->find(text) != std::string::npos) return true;
        }
        return false;
    }
    void unload() {
        const RuntimeEvent unloaded = send(pinned(RuntimeCommandKind::unload));
        EXPECT_EQ(unloaded.kind, RuntimeEventKind::unloaded) << unloaded.message.value_or("");
    }

    TemporaryFolder folder_;
    engineTestSupport::InstalledModels models_;
    fs::path executable_;
    // Declared after the folders so that it is destroyed before them, while the files the worker
    // uses still exist.
    std::unique_ptr<SessionWorkerClient> worker_;
};

TEST_F(PinnedModelServiceProcessTests, LoadsWithItsStagesGeneratesAndUnloads) {
    EXPECT_EQ(send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
    const std::vector<std::string> statuses = load();
    ASSERT_FALSE(statuses.empty()) << "the load's status line is read while it runs";
    // The integrity check's percentages, then the load's stages, never back.
    const auto loading = std::find_if(statuses.begin(), statuses.end(),
                                      [](const std::string& status) { return status.starts_with("Loading model"); });
    // `loading` splits the list at the first stage line: what stands before it must be an
    // integrity percentage and what follows must be a stage, so a percentage after a stage fails.
    // If no stage line was seen, `loading` is the end and every line must be a percentage.
    for (auto status = statuses.begin(); status != statuses.end(); ++status) {
        EXPECT_TRUE(status < loading ? status->starts_with(PLOVENQwen4Integrity::progressPrefix)
                                     : status->starts_with("Loading model"))
            << *status;
    }

    const RuntimeCommand generate = request(RuntimeCommandKind::generate, UUID::random(), 4);
    const RuntimeEvent preflighted = preflight(generate);
    ASSERT_EQ(preflighted.kind, RuntimeEventKind::preflighted) << preflighted.message.value_or("");
    // Fatal, because the count is dereferenced below.
    ASSERT_TRUE(preflighted.outputBudget && preflighted.outputBudget->exactPromptTokens);
    const std::vector<RuntimeEvent> events = run(generate);
    EXPECT_NO_THROW(expectValidRun(generate.requestID, events));
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().kind, RuntimeEventKind::completed) << events.back().message.value_or("");
    const RuntimeGenerationMetrics& metrics = *events.back().generationMetrics;
    // The count promised by the preflight must be the one the run really used, as the output
    // budget is worked out from it.
    EXPECT_EQ(metrics.promptTokenCount, *preflighted.outputBudget->exactPromptTokens);
    EXPECT_EQ(metrics.generationTokenCount, 4);
    // The run used up its limit of 4 tokens, so it ended by length and not by an end token.
    EXPECT_EQ(metrics.stopReason, RuntimeGenerationStopReason::length);
    EXPECT_GE(count(events, RuntimeRequestProgressStage::readingInput), 1U);
    EXPECT_EQ(count(events, RuntimeRequestProgressStage::generating), 5U) << "at the start and after each token";

    // A request the service holds no preflight for never reaches the model; the model serves on.
    const std::vector<RuntimeEvent> refused = run(request(RuntimeCommandKind::generate, UUID::random(), 4));
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back().kind, RuntimeEventKind::failed);
    EXPECT_EQ(count(refused, RuntimeRequestProgressStage::generating), 0U);
    const RuntimeCommand again = request(RuntimeCommandKind::generate, UUID::random(), 2);
    EXPECT_EQ(preflight(again).kind, RuntimeEventKind::preflighted);
    EXPECT_EQ(run(again).back().kind, RuntimeEventKind::completed);

    unload();
    // No stage line of the earlier load may be left behind once the model is gone.
    EXPECT_EQ(send(pinned(RuntimeCommandKind::modelLoadStatus)).message, std::nullopt);
}

// The streamed text of a run and the reasoning and answer segments its updates leave.
struct StreamedOutput {
    std::string text;
    std::vector<PLOVENReasoningSegment> segments;

    // The order of the events matters: text is joined piece by piece, and an update is applied to
    // the segments that the earlier updates left. Events with neither are passed over.
    explicit StreamedOutput(const std::vector<RuntimeEvent>& events) {
        for (const RuntimeEvent& event : events) {
            if (event.text) text += *event.text;
            if (event.reasoningUpdate) event.reasoningUpdate->apply(segments);
        }
    }
    // Gives the first segment of the kind. A missing segment and an empty one both give an empty
    // string.
    std::string segment(PLOVENReasoningSegmentKind kind) const {
        const auto found = std::find_if(segments.begin(), segments.end(),
                                        [kind](const PLOVENReasoningSegment& s) { return s.kind == kind; });
        return found == segments.end() ? std::string() : found->text;
    }
};

TEST_F(PinnedModelServiceProcessTests, ReasoningSchemasAndToolCallsComeThroughTheService) {
    load();
    // Greedy decoding where every used token falls behind the unused ones (see the checkpoint's token list).
    const std::string scripted = R"({"temperature":0,"presencePenalty":1)";
    // The schema travels as a string inside the options' JSON, so its quotes carry a backslash:
    // `\"city\"` here is read as `"city"` once the options have been parsed.
    const std::string cityOslo = R"({\"type\":\"object\",\"properties\":{\"city\":{\"type\":\"string\",)"
                                 R"(\"enum\":[\"Oslo\"]}},\"required\":[\"city\"],\"additionalProperties\":false})";
    using Kind = PLOVENReasoningSegmentKind;

    {
        SCOPED_TRACE("reasoning");
        // `scripted` is an object left open, so each case adds its own fields and then the closing
        // brace.
        const RuntimeCommand generate =
            request(RuntimeCommandKind::generate, UUID::random(), 4, {}, scripted + R"(,"enableThinking":true})");
        const StreamedOutput output(preflightAndRun(generate));
        // The raw text keeps the marker that ends the thinking, while the segments are split at it
        // and leave it out.
        EXPECT_EQ(output.text, "Weighing</think>Sunny.");
        EXPECT_EQ(output.segment(Kind::reasoning), "Weighing");
        EXPECT_EQ(output.segment(Kind::answer), "Sunny.");
    }
    {
        SCOPED_TRACE("schema");
        // The limit of 20 leaves room beyond the short answer, so that the stop reason can tell a
        // completed value from a run cut off by length.
        const RuntimeCommand generate = request(
            RuntimeCommandKind::generate, UUID::random(), 20, {},
            scripted + R"(,"responseFormat":{"kind":"json_schema","schemaJSON":")" + cityOslo + R"(","strict":true}})");
        const std::vector<RuntimeEvent> events = preflightAndRun(generate);
        ASSERT_EQ(events.back().kind, RuntimeEventKind::completed) << events.back().message.value_or("");
        EXPECT_EQ(events.back().generationMetrics->stopReason, RuntimeGenerationStopReason::stop)
            << "the value is complete without an end token";
        const Json answer = parseJSON(StreamedOutput(events).segment(Kind::answer));
        // The schema requires `city`, allows it one value and bars other properties, so this is
        // the only object that satisfies it.
        EXPECT_EQ(answer, Json({{"city", "Oslo"}}));
    }
    {
        SCOPED_TRACE("tool call");
        const std::string tools = R"(,"tools":[{"name":"get","description":"Weather","strict":true,"parametersJSON":")" + cityOslo + R"("}]})";
        const std::vector<RuntimeEvent> events =
            preflightAndRun(request(RuntimeCommandKind::generate, UUID::random(), 20, {}, scripted + tools));
        ASSERT_EQ(events.back().kind, RuntimeEventKind::completed) << events.back().message.value_or("");
        const Json calls = parseJSON(StreamedOutput(events).segment(Kind::answer));
        ASSERT_EQ(calls["tool_calls"].size(), 1U) << calls.dump();
        const Json& call = calls["tool_calls"][0];
        // Only the presence of an ID is checked, as the test does not fix its value.
        EXPECT_TRUE(call["id"].is_string() && !call["id"].get<std::string>().empty());
        // The arguments are JSON text held in a string, not a nested object, which is why their
        // quotes appear escaped in the dump.
        EXPECT_EQ(call["function"].dump(), R"({"arguments":"{\"city\":\"Oslo\"}","name":"get"})");
    }
    unload();
}

TEST_F(PinnedModelServiceProcessTests, APreflightParksThePreparedPictureForItsGeneration) {
    load();
    // `preflight` copies this command, so the measuring and the generation name the same picture
    // under the same request ID.
    const RuntimeCommand generate = request(RuntimeCommandKind::generate, UUID::random(), 3, {picture()});
    const RuntimeEvent preflighted = preflight(generate);
    ASSERT_EQ(preflighted.kind, RuntimeEventKind::preflighted) << preflighted.message.value_or("");
    const std::vector<RuntimeEvent> events = run(generate);
    EXPECT_NO_THROW(expectValidRun(generate.requestID, events));
    ASSERT_EQ(events.back().kind, RuntimeEventKind::completed) << events.back().message.value_or("");
    EXPECT_EQ(events.back().generationMetrics->promptTokenCount, *preflighted.outputBudget->exactPromptTokens);
    // The events look the same whether the picture was prepared once or twice, so the log is what
    // shows the reuse.
    EXPECT_TRUE(logs("Qwen attachment preparation reused")) << "the generation took the parked input";
    unload();
}

TEST_F(PinnedModelServiceProcessTests, AnExpiredPreparedPictureIsPreparedAgain) {
    // A parked input lives for 30 seconds; this worker's stand-in keeps it for one.
    ::setenv("PLOVEN_STAND_IN_PREPARED_INPUT_LIFETIME_MS", "1000", 1);
    // A process gets its environment when it starts, so a new worker has to replace the one from
    // `SetUp`. The variable is removed straight afterwards so that workers started by later tests
    // do not inherit it.
    startWorker();
    ::unsetenv("PLOVEN_STAND_IN_PREPARED_INPUT_LIFETIME_MS");
    load();
    const RuntimeCommand generate = request(RuntimeCommandKind::generate, UUID::random(), 3, {picture()});
    const RuntimeEvent preflighted = preflight(generate);
    ASSERT_EQ(preflighted.kind, RuntimeEventKind::preflighted) << preflighted.message.value_or("");
    // Half a second longer than the lifetime of 1000 ms set above, so the parked picture has
    // expired when the generation asks for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::vector<RuntimeEvent> events = run(generate);
    EXPECT_NO_THROW(expectValidRun(generate.requestID, events));
    ASSERT_FALSE(events.empty());
    // Only the prepared picture expires, not the preflight's reservation: the generation is still
    // accepted and completes.
    EXPECT_EQ(events.back().kind, RuntimeEventKind::completed) << events.back().message.value_or("");
    EXPECT_TRUE(logs("Qwen attachment preparation repeated"));
    unload();
}

TEST_F(PinnedModelServiceProcessTests, ACancelDuringTheStreamEndsItAndTheModelServesOn) {
    load();
    // A limit of 200 tokens leaves the run enough to do for the cancel to reach it midway.
    const RuntimeCommand generate = request(RuntimeCommandKind::generate, UUID::random(), 200);
    ASSERT_EQ(preflight(generate).kind, RuntimeEventKind::preflighted);
    bool cancelWritten = false;
    const std::vector<RuntimeEvent> events = worker_->readRun(write(generate, true), [&](const RuntimeEvent& event) {
        const auto& progress = event.requestProgress;
        // A generating event is also sent at the start, before there is a token. Waiting for at
        // least one completed unit places the cancel inside the stream, and the flag keeps later
        // events from sending it again.
        if (!cancelWritten && progress && progress->stage == RuntimeRequestProgressStage::generating &&
            progress->completedUnits >= 1) {
            // The cancel carries the generation's own request ID, which is how the service knows
            // what to stop.
            write(command(RuntimeCommandKind::cancel, generate.requestID));
            cancelWritten = true;
        }
    });
    EXPECT_NO_THROW(expectValidRun(generate.requestID, events));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, RuntimeEventKind::cancelled) << events.back().message.value_or("");
    // A full run would give 201 of these events, one at the start and one for each of 200 tokens,
    // so a count below 200 shows that it was cut short.
    EXPECT_LT(count(events, RuntimeRequestProgressStage::generating), 200U);

    const RuntimeCommand next = request(RuntimeCommandKind::generate, UUID::random(), 2);
    EXPECT_EQ(preflight(next).kind, RuntimeEventKind::preflighted);
    EXPECT_EQ(run(next).back().kind, RuntimeEventKind::completed);
    unload();
}

TEST_F(PinnedModelServiceProcessTests, AnUnloadDuringAPreflightDropsItsPreparedInput) {
    load();
    const RuntimeCommand generate = request(RuntimeCommandKind::generate, UUID::random(), 3, {picture()});
    RuntimeCommand measuring = generate;
    measuring.kind = RuntimeCommandKind::preflight;
    // Written without waiting for the answer, so that the unload on the next line can overtake the
    // preflight or meet it halfway.
    const UUID preflightLine = write(measuring);
    const UUID unloadLine = write(pinned(RuntimeCommandKind::unload));
    EXPECT_EQ(answerTo(unloadLine).kind, RuntimeEventKind::unloaded);
    std::optional<RuntimeEventKind> measured;
    // The preflight may have been answered before the unload. Its line was then set aside while
    // `answerTo` looked for the unload's, so it is sought there first; waiting for it again would
    // wait for a line already read.
    for (const SessionWorkerMessage& message : worker_->otherLines()) {
        if (message.requestID == preflightLine && message.event) measured = message.event->kind;
    }
    if (!measured) measured = answerTo(preflightLine).kind;
    // The timing is left open, so any of three ends is right: measured before the unload,
    // cancelled by it, or failed because the model was gone.
    EXPECT_TRUE(*measured == RuntimeEventKind::preflighted || *measured == RuntimeEventKind::cancelled ||
                *measured == RuntimeEventKind::failed)
        << enumText(*measured);

    // Loaded again, the request measured before the unload holds no reservation any more and never reaches
    // the model; the next one is measured and prepared anew.
    load();
    const std::vector<RuntimeEvent> measuredRun = run(generate);
    ASSERT_FALSE(measuredRun.empty());
    EXPECT_EQ(measuredRun.back().kind, RuntimeEventKind::failed);
    // A new request ID with its own preflight after the second load, so the picture reused below
    // was parked by this model instance and not by the one unloaded.
    const RuntimeCommand fresh = request(RuntimeCommandKind::generate, UUID::random(), 3, {picture()});
    ASSERT_EQ(preflight(fresh).kind, RuntimeEventKind::preflighted);
    EXPECT_EQ(run(fresh).back().kind, RuntimeEventKind::completed);
    EXPECT_TRUE(logs("Qwen attachment preparation reused"));
    unload();
}

TEST_F(PinnedModelServiceProcessTests, AModelFileChangedAfterItsCheckIsRefused) {
    load();
    // The first load has accepted the files as they were. The change comes after that, so the
    // refusal shows that a later load does not rest on the earlier result.
    unload();
    // The same size, one byte different: only the digest tells.
    const fs::path shard = EngineModelStore::modelFolder(pinnedID) / "model-00004-of-00007.safetensors";
    // Opened for both reading and writing, which keeps the contents; opening for writing alone
    // would empty the file and change its size.
    std::fstream file(shard, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1, std::ios::end);
    const char last = static_cast<char>(file.get());
    // Reading the byte moved the position past it, so it is set back to overwrite the same byte. A
    // file stream also needs a seek between reading and writing.
    file.seekp(-1, std::ios::end);
    // Flipping the lowest bit always gives a different byte, such as 0x40 for 0x41.
    file.put(static_cast<char>(last ^ 1));
    // Closing writes the buffered byte out before the worker reads the file.
    file.close();

    // `load()` expects the model to become ready, so the budget is set and the load sent by hand
    // here.
    RuntimeCommand memory = command(RuntimeCommandKind::configureMemory);
    memory.configuredMemoryBytes = std::uint64_t{48} << 30;
    EXPECT_EQ(send(memory).kind, RuntimeEventKind::memoryConfigured);
    const RuntimeEvent refused = send(pinned(RuntimeCommandKind::load));
    EXPECT_EQ(refused.kind, RuntimeEventKind::failed);
    // A refused load must not leave its last progress line behind as the status.
    EXPECT_EQ(send(pinned(RuntimeCommandKind::modelLoadStatus)).message, std::nullopt);
    const RuntimeEvent measured = preflight(request(RuntimeCommandKind::generate, UUID::random(), 2));
    EXPECT_EQ(measured.kind, RuntimeEventKind::failed) << "nothing is loaded";
}

}  // namespace

}  // namespace ploven::pinnedModelServiceProcessTests
