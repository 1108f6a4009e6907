/*
 * Runs the workspace's quick test of an installed model against scripted fake runtimes and checks
 * the verdict, the reported phases and the calls the runtime received. One fixture lets start-up
 * and quick test share a single fake client; the other builds a fake worker per request for one
 * and puts a memory supervisor in front of it. A test scripts the fake's handlers first, then
 * `run` drives the coroutine on the event loop until it has a result. The fakes log their calls in
 * order and many checks count them exactly, so a test with several runs must empty or replace the
 * log in between. A failure after the first phase is expected to end in a cancel, an unload and a
 * wait for the worker's end, while a cancelled run kills the worker first and then just waits for
 * its end.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/Runtime/RuntimeEventTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ploven::workspaceSetupQuickTestTests {
namespace {

using namespace ploven::workspaceTesting;
using runtimeTesting::FakeRuntimeServing;
using Phase = PLOVENSetupModelQuickTestPhase;

// The shifted one is 64 bits wide, so products such as 64 * GiB (2 to the 36th) are computed
// without overflowing an int.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// The order matters, because tests compare it with the recorded phases element by element. A run
// whose answer turns out malformed reports this same full list, since the fault shows while
// generating and the cleanup follows anyway.
const std::vector<Phase> allPhases{Phase::preparing,    Phase::checkingMemory, Phase::loading,
                                   Phase::preflighting, Phase::generating,     Phase::cleaningUp};
// Expected wherever the runtime replies with a failed event: to the negotiation, to the load or in
// the answer stream.
const std::string unexpectedResult = "The isolated Local runtime returned an unexpected test result.";
// Starts with a space because it is appended directly to the sentence of the failure that came
// first, as in "Quick Test was cancelled." plus this suffix.
const std::string cleanupSuffix = " PLOVEN could not confirm test-worker cleanup.";

// An admission whose token budget becomes the generation's `maxTokens`: admitted(6) leads to a
// request for 6 tokens. With 0 the outcome is still an admission, yet the quick test is expected
// to treat it as a refusal.
RuntimePreflightOutcome admitted(std::int64_t tokens) {
    PLOVENOutputBudgetResolution budget;
    budget.effectiveOutputTokens = tokens;
    LocalRequestMemoryCalculation calculation;
    calculation.reservedBytes = 64 << 20;
    budget.memoryCalculation = calculation;
    return RuntimePreflightOutcome::admitted(budget);
}

// Takes the outcome by value so that the coroutine frame owns its copy. The handlers that call it
// return at once, and a reference to their temporary would dangle once the task is awaited.
QCoro::Task<RuntimePreflightOutcome> answeringOutcome(RuntimePreflightOutcome outcome) { co_return outcome; }

// As the preflight's answer this sends the run into polling `onQueueStatus`; as the answer to a
// poll it makes the run ask again until its limit is reached.
RuntimePreflightOutcome waiting() { return RuntimePreflightOutcome::waiting(LocalRequestQueueRecord{}); }

// One streamed event: its kind and, for a token, its text. `sequence` none: the next one.
struct Streamed {
    RuntimeEventKind kind;
    std::string text;
    // Left out of the braces it is empty, so the event takes the running number. A value replaces
    // that number and the later events count on from it.
    std::optional<std::int64_t> sequence;
};

// What a run returned, together with the phases its callback received in the order they came,
// repeats included.
struct Outcome {
    PLOVENSetupModelQuickTestResult result;
    std::vector<Phase> phases;
};

// The single-service layout (no session workers, no supervisor) over a scripted runtime, with the
// fixture's one model installed.
class SetupModelQuickTest : public ::testing::Test {
protected:
    // Handlers have to be in place before a run starts, and the admitting preflight set here is
    // the one a test must set again after replacing the fake. The 1 ms poll interval keeps a run
    // that uses up all 120 queue questions short.
    void SetUp() override {
        WorkspaceModel::Dependencies dependencies;
        dependencies.runtimeClient = runtime_;
        dependencies.localMemoryBudgetGiBOverride = 8;
        dependencies.setupQuickTestQueuePollInterval = std::chrono::milliseconds(1);
        model_ = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
        install(curated_);
        runtime_->onPreflight = [](const RuntimeGenerationArguments&) { return answeringOutcome(admitted(6)); };
    }

    // Sets the state in the model's own library, so `model_` must exist already. The method can be
    // const because it changes what the pointer points to, not the fixture.
    void install(const CuratedModel& model) const { model_->localModels().setState(model.id, LocalModelState::installed); }

    // Each generation streams `events` from the event loop, then ends (with `failure` when given).
    void streamAnswer(std::vector<Streamed> events, std::exception_ptr failure = nullptr) {
        // The events and the failure are captured by value, as the handler stays installed after
        // `streamAnswer` returns and may serve more than one generation.
        runtime_->onStreamGeneration = [this, events, failure](const RuntimeGenerationArguments& arguments) {
            // The zero timer defers the events to a later turn of the event loop, after the
            // handler has returned. The request id is copied because `arguments` is a reference
            // that may no longer be valid by then.
            QTimer::singleShot(0, [this, events, failure, requestID = arguments.requestID] {
                // Looked up when the timer fires, so it is the newest generation's stream that
                // gets the events, even when earlier runs left theirs in the list.
                const auto& continuation = runtime_->generations.back().continuation;
                std::int64_t sequence = 0;
                for (const auto& streamed : events) {
                    // For the sequence gap case the numbers go 0, then 2 from the explicit value,
                    // then 3 for the completed event, so number 1 is missing.
                    sequence = streamed.sequence.value_or(sequence);
                    RuntimeEvent event = runtimeEventTesting::event(requestID, sequence++, streamed.kind);
                    if (streamed.kind == RuntimeEventKind::token) event.text = streamed.text;
                    continuation.yield(event);
                }
                // Ends the stream even if no completed or failed event was sent, which is how the
                // case without a terminal event is produced. A null failure is a normal end.
                continuation.finish(failure);
            });
        };
    }

    // The phase list is shared with the callback, so it stays alive for as long as the run holds a
    // copy of that callback. It is copied out once the result is there.
    Outcome run(const CuratedModel& model) {
        auto phases = std::make_shared<std::vector<Phase>>();
        auto result = eventLoopTesting::runToCompletion([this, model, phases] {
            return model_->runSetupModelQuickTest(model, [phases](Phase phase) { phases->push_back(phase); });
        });
        return {result, *phases};
    }
    Outcome run() { return run(curated_); }

    // The failure cleanup ran in full: the request cancelled, the model unloaded, the worker ended.
    void expectFailureCleanup() const {
        EXPECT_EQ(runtime_->count("cancel "), 1u);
        EXPECT_EQ(runtime_->count("unload " + curated_.id + " " + *curated_.revision), 1u);
        EXPECT_EQ(runtime_->count("terminateWorkerAndWait"), 1u);
        EXPECT_FALSE(model_->hasActiveRequests());
    }

    const WorkspaceFixture fixture_;
    const std::shared_ptr<FakeRuntimeServing> runtime_ = std::make_shared<FakeRuntimeServing>();
    // Declared after the fixture and the runtime, so it is destroyed before them and never
    // outlives what it was built on.
    std::unique_ptr<WorkspaceModel> model_;
    const CuratedModel curated_ = catalogueTest::installableModel();
};

}  // namespace

TEST_F(SetupModelQuickTest, PassesWithTheTrimmedAnswerAndEndsItsWorker) {
    streamAnswer({{RuntimeEventKind::token, " \n RE"}, {RuntimeEventKind::token, "ADY \n"}, {RuntimeEventKind::completed, ""}});
    const Outcome outcome = run();
    // The pieces " \n RE" and "ADY \n" join to " \n READY \n", which trims to the 5 characters of
    // READY. Trimming happens on the joined text, as the pieces are only fragments of a word.
    EXPECT_EQ(outcome.result, (PLOVENSetupModelQuickTestResult{curated_.id, true, 5,
                                                               "The model loaded and answered a short test prompt."}));
    EXPECT_EQ(outcome.phases, allPhases);

    ASSERT_EQ(runtime_->generations.size(), 1u);
    const RuntimeGenerationArguments& generation = runtime_->generations.front().arguments;
    EXPECT_EQ(generation.prompt, "Reply with the single word READY.");
    EXPECT_EQ(generation.modelID, curated_.id);
    EXPECT_EQ(generation.revision, *curated_.revision);
    // The admitted budget, not the 8 tokens the preflight asked for.
    EXPECT_EQ(generation.maxTokens, 6);
    EXPECT_TRUE(generation.media.empty());
    // A model without a pinned policy gets a plain request; the hybrid model's test below expects
    // two of these three to be set.
    EXPECT_FALSE(generation.instructions || generation.reasoning || generation.zuvozEvor);
    // A session of its own, known to no stored session.
    EXPECT_TRUE(std::none_of(model_->sessions().begin(), model_->sessions().end(),
                             [&](const PLOVENSession& s) { return s.id == generation.sessionID; }));
    // A finished request has nothing left to cancel, so a successful run unloads the model and
    // waits for the worker's end without a cancel.
    EXPECT_EQ(runtime_->count("cancel "), 0u);
    EXPECT_EQ(runtime_->count("unload "), 1u);
    EXPECT_EQ(runtime_->calls.back(), "terminateWorkerAndWait");
    EXPECT_FALSE(model_->hasActiveRequests());
}

TEST_F(SetupModelQuickTest, AMalformedOrEmptyAnswerFailsAndStillEndsTheWorker) {
    struct Case {
        const char* name;
        std::vector<Streamed> events;
        std::exception_ptr failure;
        std::string message;
    };
    const std::vector<Case> cases{
        {"white space only",
         {{RuntimeEventKind::token, "  \n\t"}, {RuntimeEventKind::token, " "}, {RuntimeEventKind::completed, ""}},
         nullptr,
         "The model completed without producing non-empty text."},
        {"a failed event", {{RuntimeEventKind::token, "RE"}, {RuntimeEventKind::failed, ""}}, nullptr, unexpectedResult},
        {"no terminal event",
         {{RuntimeEventKind::token, "READY"}},
         nullptr,
         RuntimeContractError(RuntimeContractError::Code::missingTerminalState).what()},
        {"a sequence gap",
         {{RuntimeEventKind::token, "RE"}, {RuntimeEventKind::token, "ADY", 2}, {RuntimeEventKind::completed, ""}},
         nullptr,
         RuntimeContractError(RuntimeContractError::Code::invalidEventSequence).what()},
        {"a lost runtime",
         {{RuntimeEventKind::token, "RE"}},
         std::make_exception_ptr(RuntimeClientError(RuntimeClientError::Code::serviceUnavailable)),
         RuntimeClientError(RuntimeClientError::Code::serviceUnavailable).what()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // `expectFailureCleanup` wants one call of each kind, so the calls of the previous case,
        // and of the start-up before the first, must go.
        runtime_->calls.clear();
        streamAnswer(testCase.events, testCase.failure);
        const Outcome outcome = run();
        // The count stays 0 even where text such as "RE" had already arrived: a partial answer is
        // not reported.
        EXPECT_EQ(outcome.result, (PLOVENSetupModelQuickTestResult{curated_.id, false, 0, testCase.message}));
        EXPECT_EQ(outcome.phases, allPhases);
        expectFailureCleanup();
    }
}

TEST_F(SetupModelQuickTest, AFailedStepSkipsToTheCleanup) {
    struct Case {
        const char* name;
        std::function<void(FakeRuntimeServing&)> script;
        std::string message;
        std::vector<Phase> phases;
    };
    // Each case lists the phases up to the step that fails and then the cleanup. A negotiation
    // that fails ends after `preparing`, so `checkingMemory` is not reported.
    const std::vector<Case> cases{
        {"a negotiation answered otherwise",
         [](FakeRuntimeServing& runtime) {
             runtime.onNegotiate = FakeRuntimeServing::answering<>(FakeRuntimeServing::answer(RuntimeEventKind::failed));
         },
         unexpectedResult,
         {Phase::preparing, Phase::cleaningUp}},
        {"a refused load",
         [](FakeRuntimeServing& runtime) {
             runtime.onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
                 FakeRuntimeServing::answer(RuntimeEventKind::failed, "no"));
         },
         unexpectedResult,
         {Phase::preparing, Phase::checkingMemory, Phase::loading, Phase::cleaningUp}},
        {"a budget without output tokens",
         [](FakeRuntimeServing& runtime) {
             runtime.onPreflight = [](const RuntimeGenerationArguments&) { return answeringOutcome(admitted(0)); };
         },
         "The Local runtime refused the short test prompt. Close other Local work, then retry the Quick Test.",
         {Phase::preparing, Phase::checkingMemory, Phase::loading, Phase::preflighting, Phase::cleaningUp}},
        {"a request queued for good",
         [](FakeRuntimeServing& runtime) {
             // Both handlers must keep waiting: the preflight puts the request in the queue and
             // each later question finds it still there. The run then gives up with the same
             // sentence as for a refusal.
             runtime.onPreflight = [](const RuntimeGenerationArguments&) { return answeringOutcome(waiting()); };
             runtime.onQueueStatus = [](const UUID&) { return answeringOutcome(waiting()); };
         },
         "The Local runtime refused the short test prompt. Close other Local work, then retry the Quick Test.",
         {Phase::preparing, Phase::checkingMemory, Phase::loading, Phase::preflighting, Phase::cleaningUp}},
        {"a worker whose end is not confirmed",
         [](FakeRuntimeServing& runtime) {
             // Two faults at once: the failed negotiation supplies the sentence and the
             // unconfirmed end adds the suffix, so the first cause is not hidden by the cleanup's.
             runtime.onNegotiate = FakeRuntimeServing::answering<>(FakeRuntimeServing::answer(RuntimeEventKind::failed));
             runtime.onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
         },
         unexpectedResult + cleanupSuffix,
         {Phase::preparing, Phase::cleaningUp}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        runtime_->calls.clear();
        testCase.script(*runtime_);
        const Outcome outcome = run();
        EXPECT_EQ(outcome.result, (PLOVENSetupModelQuickTestResult{curated_.id, false, 0, testCase.message}));
        EXPECT_EQ(outcome.phases, testCase.phases);
        expectFailureCleanup();
        // No step after the failed one may run, so the runtime must not have been asked to
        // generate.
        EXPECT_TRUE(runtime_->generations.empty());
        *runtime_ = FakeRuntimeServing();
        // Assigning a new fake into the same object drops this case's handlers while the model
        // keeps its pointer. It also drops the preflight from `SetUp`, without which the next case
        // would not start from an admitting runtime.
        runtime_->onPreflight = [](const RuntimeGenerationArguments&) { return answeringOutcome(admitted(6)); };
    }
}

TEST_F(SetupModelQuickTest, AsksAQueuedRequestAgainAtMost120Times) {
    runtime_->onPreflight = [](const RuntimeGenerationArguments&) { return answeringOutcome(waiting()); };
    // Shared with the handler, so the test can set it back to zero. The preflight itself is not
    // counted, just the questions that follow it.
    auto questions = std::make_shared<int>(0);
    // Admitted at the 120th question: the last one still counts.
    runtime_->onQueueStatus = [questions](const UUID&) {
        return answeringOutcome(++*questions == 120 ? admitted(4) : waiting());
    };
    streamAnswer({{RuntimeEventKind::token, "OK"}, {RuntimeEventKind::completed, ""}});
    EXPECT_TRUE(run().result.passed);
    EXPECT_EQ(runtime_->count("queueStatus "), 120u);

    *questions = 0;
    // Without this the second count would include the first run's 120 questions and come to 240.
    runtime_->calls.clear();
    runtime_->onQueueStatus = [](const UUID&) { return answeringOutcome(waiting()); };
    EXPECT_EQ(run().result.message,
              "The Local runtime refused the short test prompt. Close other Local work, then retry the Quick Test.");
    EXPECT_EQ(runtime_->count("queueStatus "), 120u);
}

TEST_F(SetupModelQuickTest, AnUnconfirmedEndAfterSuccessRunsTheFailureCleanupToo) {
    streamAnswer({{RuntimeEventKind::token, "READY"}, {RuntimeEventKind::completed, ""}});
    runtime_->onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    const Outcome outcome = run();
    EXPECT_EQ(outcome.result.message, "PLOVEN could not confirm that the isolated test worker stopped." + cleanupSuffix);
    EXPECT_FALSE(outcome.result.passed);
    // The successful path reports `cleaningUp` once and the failure cleanup reports it again,
    // which makes seven entries. The worker's end is asked for twice and refused twice, hence the
    // suffix on the message.
    std::vector<Phase> phases = allPhases;
    phases.push_back(Phase::cleaningUp);
    EXPECT_EQ(outcome.phases, phases);
    EXPECT_EQ(runtime_->count("terminateWorkerAndWait"), 2u);
    EXPECT_EQ(runtime_->count("unload "), 2u);
}

TEST_F(SetupModelQuickTest, RefusesAModelThatIsNotInstalledAtItsRevisionWithoutAnyPhase) {
    CuratedModel withoutRevision = curated_;
    withoutRevision.revision.reset();
    CuratedModel notInstalled = catalogueTest::installableModel("CM-OTHER-1B-4B");
    // What the start-up's negotiation asked.
    const std::vector<std::string> before = runtime_->calls;
    // The fourth row leaves `curated_` installed, so the last row shows that another model being
    // installed does not count. That row sets no state, as its own model is the one under test.
    for (const auto& [state, model] : std::vector<std::pair<std::optional<LocalModelState>, CuratedModel>>{
             {LocalModelState::downloading(0.5), curated_},
             {LocalModelState::paused(0.5), curated_},
             {LocalModelState::failed("The model download failed."), curated_},
             {LocalModelState::installed, withoutRevision},
             {std::nullopt, notInstalled}}) {
        if (state) model_->localModels().setState(curated_.id, *state);
        const Outcome outcome = run(model);
        EXPECT_EQ(outcome.result, (PLOVENSetupModelQuickTestResult{
                                      model.id, false, 0, "The exact Starter model revision is not installed and available."}));
        EXPECT_TRUE(outcome.phases.empty());
    }
    // The refusal comes before anything is sent: not even a negotiation or a cleanup call may be
    // added to the log.
    EXPECT_EQ(runtime_->calls, before);
}

TEST_F(SetupModelQuickTest, CancellingKillsTheWorkerAtOnceAndEndsItWithoutStartingAnother) {
    for (const bool endConfirmed : {true, false}) {
        SCOPED_TRACE(endConfirmed);
        *runtime_ = FakeRuntimeServing();
        // The new fake has lost the preflight from `SetUp`. Its list of generations is empty too,
        // so the wait below is met by this round's stream and not by one left from the round
        // before.
        runtime_->onPreflight = [](const RuntimeGenerationArguments&) { return answeringOutcome(admitted(6)); };
        runtime_->onTerminateWorkerAndWait = [endConfirmed]() -> QCoro::Task<bool> { co_return endConfirmed; };
        auto result = std::make_shared<std::optional<PLOVENSetupModelQuickTestResult>>();
        const AsyncTask testing = AsyncTask::start([model = model_.get(), curated = curated_, result]() -> QCoro::Task<void> {
            QCoro::Task<PLOVENSetupModelQuickTestResult> running = model->runSetupModelQuickTest(curated, {});
            *result = co_await running;
        });
        // Generating: the stream is open and nothing arrives.
        ASSERT_TRUE(eventLoopTesting::spinUntil([this] { return !runtime_->generations.empty(); }));
        testing.cancel();
        // Checked before the event loop turns again, so the kill has to happen inside `cancel`
        // itself and not in a later step of the coroutine.
        EXPECT_EQ(runtime_->calls.back(), "terminateWorker");
        ASSERT_TRUE(eventLoopTesting::spinUntil([result] { return result->has_value(); }));
        EXPECT_EQ(**result, (PLOVENSetupModelQuickTestResult{
                                curated_.id, false, 0, endConfirmed ? "Quick Test was cancelled." : "Quick Test was cancelled." + cleanupSuffix}));
        // The killed worker took the request and the model with it: a cancel or an unload would
        // only start a new worker. Its exit is still waited for.
        const auto killed = std::ranges::find(runtime_->calls, "terminateWorker");
        ASSERT_NE(killed, runtime_->calls.end());
        EXPECT_EQ(std::vector<std::string>(killed + 1, runtime_->calls.end()), std::vector<std::string>{"terminateWorkerAndWait"});
        EXPECT_FALSE(model_->hasActiveRequests());
    }
}

TEST_F(SetupModelQuickTest, ThePinnedHybridModelIsAskedWithItsThinkingOff) {
    if (PLOVENQwen4Policy::revision.empty()) GTEST_SKIP() << "This build pins no hybrid model revision.";
    CuratedModel hybrid = curated_;
    hybrid.id = std::string(PLOVENQwen4Policy::modelID);
    hybrid.revision = std::string(PLOVENQwen4Policy::revision);
    install(hybrid);
    streamAnswer({{RuntimeEventKind::token, "READY"}, {RuntimeEventKind::completed, ""}});
    ASSERT_TRUE(run(hybrid).result.passed);
    const RuntimeGenerationArguments& generation = runtime_->generations.front().arguments;
    ASSERT_TRUE(generation.zuvozEvor && generation.reasoning);
    EXPECT_EQ(generation.zuvozEvor->configurationJSON, R"({"enableThinking":false})");
    EXPECT_TRUE(generation.zuvozEvor->isQwen4());
    EXPECT_TRUE(generation.reasoning->enabled);
    // The two flags differ on purpose of the request: the reasoning arguments are present and
    // enabled, while the model's own thinking is switched off, in line with the configuration JSON
    // above.
    EXPECT_EQ(generation.reasoning->modelThinkingEnabled, std::optional<bool>(false));
    EXPECT_EQ(generation.reasoning->contractVersion,
              hybrid.reasoningOutputContract ? std::optional<std::int64_t>(hybrid.reasoningOutputContract->version)
                                             : std::nullopt);
}

// The default layout: the test runs in a worker of its own, admitted by the memory supervisor.
class SetupModelQuickTestInAWorker : public ::testing::Test {
protected:
    // The envelope's size decides the admission under the 8 GiB budget set below: 1 GiB is let in
    // and 40 GiB is refused.
    void make(std::uint64_t modelGiB) {
        supervisor_ = std::make_shared<SessionWorkerMemorySupervisor>(
            64 * GiB, 16 * GiB,
            SessionWorkerMemorySupervisor::EnvelopesByID{
                {curated_.id, {curated_.id, *curated_.revision, modelGiB * GiB, "EV-TEST", false}}});
        WorkspaceModel::Dependencies dependencies;
        dependencies.compatibilityRuntimeClientOverride = shared_;
        dependencies.sessionWorkerMemorySupervisorOverride = supervisor_;
        dependencies.localMemoryBudgetGiBOverride = 8;
        // Runs when a worker is needed, not when the model is made, so a test may set `script_`
        // after `make` as long as it does so before the run. `workers_` keeps each fake alive for
        // checks after its end.
        dependencies.sessionRuntimeClientFactory = [this](const UUID&) {
            workers_.push_back(std::make_shared<FakeRuntimeServing>());
            workers_.back()->onPreflight = [](const RuntimeGenerationArguments&) { return answeringOutcome(admitted(6)); };
            if (script_) script_(*workers_.back());
            return workers_.back();
        };
        model_ = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
        model_->localModels().setState(curated_.id, LocalModelState::installed);
    }
    // Passes an empty phase callback, which the run must accept without calling it.
    PLOVENSetupModelQuickTestResult run() {
        return eventLoopTesting::runToCompletion([this] { return model_->runSetupModelQuickTest(curated_, {}); });
    }
    // Takes a new snapshot at each call, so checks made during and after a run see the
    // reservations of that moment.
    LocalMemorySafetySnapshot memory() const { return *supervisor_->manager().detailedSnapshot(); }

    const WorkspaceFixture fixture_;
    const CuratedModel curated_ = catalogueTest::installableModel();
    const std::shared_ptr<FakeRuntimeServing> shared_ = std::make_shared<FakeRuntimeServing>();
    std::shared_ptr<SessionWorkerMemorySupervisor> supervisor_;
    std::vector<std::shared_ptr<FakeRuntimeServing>> workers_;
    std::function<void(FakeRuntimeServing&)> script_;
    // Declared last and so destroyed first: the factory it holds uses this fixture's `workers_`
    // and `script_`.
    std::unique_ptr<WorkspaceModel> model_;
};

TEST_F(SetupModelQuickTestInAWorker, HoldsAndReleasesItsReservationsInAWorkerOfItsOwn) {
    make(1);
    script_ = [this](FakeRuntimeServing& worker) {
        // The reference to the worker stays valid because `workers_` shares its ownership until
        // the fixture goes. The expectations run inside the handler, the one point where the
        // request is known to be in progress.
        worker.onStreamGeneration = [this, &worker](const RuntimeGenerationArguments& arguments) {
            // Both reservations are held while the answer streams.
            EXPECT_GT(memory().committedModelBytes, 0u);
            EXPECT_GT(memory().requestReservationBytes, 0u);
            QTimer::singleShot(0, [&worker, requestID = arguments.requestID] {
                const auto& continuation = worker.generations.back().continuation;
                continuation.yield(runtimeEventTesting::event(requestID, 0, RuntimeEventKind::token));
                continuation.yield(runtimeEventTesting::event(requestID, 1, RuntimeEventKind::completed));
                continuation.finish();
            });
        };
    };
    EXPECT_TRUE(run().passed);
    ASSERT_EQ(workers_.size(), 1u);
    EXPECT_EQ(workers_.front()->calls.back(), "terminateWorkerAndWait");
    // The shared client must stay untouched: negotiation, load and generation all belong to the
    // worker.
    EXPECT_TRUE(shared_->calls.empty());
    EXPECT_EQ(memory().committedModelBytes, 0u);
    EXPECT_EQ(memory().pendingLoadBytes, 0u);
    EXPECT_EQ(memory().requestReservationBytes, 0u);
}

TEST_F(SetupModelQuickTestInAWorker, ARefusedLoadAdmissionNamesItsReason) {
    make(40);
    const auto result = run();
    EXPECT_EQ(result.message,
              "The configured Local memory limit cannot admit this model test (insufficientEffectiveBudget).");
    // The worker is created before the admission is decided, so a refusal still has one to end,
    // though it never receives a load.
    ASSERT_EQ(workers_.size(), 1u);
    EXPECT_EQ(workers_.front()->count("load "), 0u);
    EXPECT_EQ(workers_.front()->calls.back(), "terminateWorkerAndWait");
    EXPECT_EQ(memory().pendingLoadBytes, 0u);
}

TEST_F(SetupModelQuickTestInAWorker, CountsAsActiveWorkAndItsWorkerIsKilledAtExit) {
    make(1);
    // Holds the worker's unanswered negotiation. It is filled when the run reaches that call,
    // which the test uses as the sign that the run is under way.
    std::optional<OneShotReply<RuntimeEvent>> negotiation;
    script_ = [&negotiation](FakeRuntimeServing& worker) {
        // The coroutine reads its capture through the closure, which lives in the worker's
        // `onNegotiate` and so remains valid while the reply is awaited.
        worker.onNegotiate = [&negotiation]() -> QCoro::Task<RuntimeEvent> {
            RuntimeEvent answer = co_await OneShotReply<RuntimeEvent>::await(
                [&negotiation](OneShotReply<RuntimeEvent> reply) { negotiation.emplace(std::move(reply)); });
            co_return answer;
        };
    };
    auto result = std::make_shared<std::optional<PLOVENSetupModelQuickTestResult>>();
    const AsyncTask testing = AsyncTask::start([this, result]() -> QCoro::Task<void> {
        QCoro::Task<PLOVENSetupModelQuickTestResult> running = model_->runSetupModelQuickTest(curated_, {});
        *result = co_await running;
    });
    ASSERT_TRUE(eventLoopTesting::spinUntil([&negotiation] { return negotiation.has_value(); }));

    EXPECT_TRUE(model_->hasActiveRequests());
    // The second run is turned away while the first is pending and must not create a worker; the
    // later check for a single worker covers this.
    EXPECT_EQ(run().message, "Finish the active Local response before testing Starter models.");
    EXPECT_FALSE(eventLoopTesting::runToCompletion([this] { return model_->prepareForOrderlyApplicationTermination(); }));
    EXPECT_EQ(model_->errorMessage(), std::string(WorkspaceModel::terminationRefusedMessage));
    model_->cancelPersistenceShutdown();

    model_->terminateSessionWorkersForApplicationExit();
    ASSERT_EQ(workers_.size(), 1u);
    // The exit path kills the worker without waiting for its end. The wait appears in the log once
    // the pending negotiation has failed and the run's own cleanup has followed.
    EXPECT_EQ(workers_.front()->calls.back(), "terminateWorker");
    EXPECT_TRUE(shared_->calls.empty());

    // The killed worker's pending command fails, and the test cleans up after it.
    negotiation->fail(std::make_exception_ptr(RuntimeClientError(RuntimeClientError::Code::serviceUnavailable)));
    ASSERT_TRUE(eventLoopTesting::spinUntil([result] { return result->has_value(); }));
    EXPECT_FALSE((*result)->passed);
    EXPECT_FALSE(model_->hasActiveRequests());
    EXPECT_EQ(workers_.front()->calls.back(), "terminateWorkerAndWait");
}

}  // namespace ploven::workspaceSetupQuickTestTests
