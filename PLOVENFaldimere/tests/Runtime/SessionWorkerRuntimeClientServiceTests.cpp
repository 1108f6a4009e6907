// The session worker client on the shipped service executable over a tiny installed model: launch,
// handshake, negotiation, load, preflight, a generation to its end, a cancelled one, and the
// confirmed end of the worker.

#include "PLOVENFaldimere/tests/Runtime/TinyModelServiceTestSupport.hpp"

namespace ploven::sessionWorkerRuntimeClientServiceTests {

namespace {

using namespace sessionWorkerTesting;
using namespace eventLoopTesting;

// Upper limit handed to the awaited client operations of this test, since the real service has to
// start and load a model. The drain and nextOf helpers take no guard from here and run under the
// loop helper's default one.
constexpr std::chrono::seconds guard{60};

// Gives a test its own session and a client on the service executable. The client must exist
// before a body runs, because the helpers below go through client_.
class SessionWorkerRuntimeClientServiceTests : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = std::make_unique<SessionWorkerRuntimeClient>(session_, service_.executable);
    }
    void TearDown() override {
        // The client goes first, because it owns the worker; only then can the list of children
        // become empty. The check polls for up to two seconds, so a leaked worker fails here and
        // not in a later test.
        client_.reset();
        EXPECT_TRUE(spinUntil([] { return childrenOfThisProcess().empty(); }, std::chrono::seconds(2)))
            << "a worker was left behind";
    }

    // Builds a request with a fresh requestID on each call, so two generations of one test stay
    // distinct and a cancel names just one. The sessionID is the client's own.
    RuntimeGenerationArguments arguments(std::int64_t maxTokens) const {
        RuntimeGenerationArguments value;
        value.modelID = serviceTest::modelID;
        value.revision = engineTestSupport::tinyRevision;
        value.prompt = "say three words";
        value.maxTokens = maxTokens;
        value.requestID = UUID::random();
        value.sessionID = session_;
        return value;
    }
    // Loads the model once and admits a request.
    RuntimeGenerationArguments admitted(std::int64_t maxTokens) {
        const RuntimeGenerationArguments request = arguments(maxTokens);
        const RuntimePreflightOutcome outcome = runToCompletion([&] { return client_->preflight(request); }, guard);
        // A refused budget marks the test failed but does not stop it. The caller gets back the
        // very request that was admitted, so the requestID it streams is the one the worker
        // preflighted.
        EXPECT_TRUE(outcome.admittedBudget());
        return request;
    }

    // Declared before client_, so the service is destroyed after the client that runs its
    // executable.
    TinyModelService service_;
    UUID session_ = UUID::random();
    std::unique_ptr<SessionWorkerRuntimeClient> client_;
};

TEST_F(SessionWorkerRuntimeClientServiceTests, ASessionWorkerServesAModelFromLaunchToItsConfirmedEnd) {
    EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }, guard).kind, RuntimeEventKind::negotiated);
    const std::optional<RuntimeWorkerMemorySample> sample = client_->workerMemorySample();
    ASSERT_TRUE(sample);
    // Holds only if there is exactly one child and it is the sampled process.
    EXPECT_EQ(childrenOfThisProcess(), std::vector<pid_t>{sample->processID});
    const RuntimeEvent loaded = runToCompletion(
        [&] { return client_->load(serviceTest::modelID, engineTestSupport::tinyRevision); }, guard);
    ASSERT_EQ(loaded.kind, RuntimeEventKind::ready) << loaded.message.value_or("");

    // A generation to its end: a valid run of tokens closed by `completed`.
    const RuntimeGenerationArguments finished = admitted(4);
    const StreamRun run = drain(client_->streamGeneration(finished));
    EXPECT_FALSE(run.failure) << describe(run.failure);
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().kind, RuntimeEventKind::completed) << run.events.back().message.value_or("");
    EXPECT_NO_THROW(serviceTest::expectValidRun(finished.requestID, run.events));

    // A cancel at the first token ends the run cancelled.
    const RuntimeGenerationArguments cancelled = admitted(96);
    // The budget of 96 tokens, against 4 above, leaves the run room to be still going when the
    // cancel arrives.
    EventStream<RuntimeEvent> stream = client_->streamGeneration(cancelled);
    // Events ahead of the first token are skipped. If the stream ends without a token, first is
    // empty and the assertion below stops the test.
    std::optional<RuntimeEvent> first = nextOf(stream);
    while (first && first->kind != RuntimeEventKind::token) first = nextOf(stream);
    ASSERT_TRUE(first);
    EXPECT_TRUE(runToCompletion([&] { return client_->cancel(cancelled.requestID); }, guard));
    // The stream stays open across the cancel, so its closing event can still be read here.
    const StreamRun rest = drain(std::move(stream));
    EXPECT_FALSE(rest.failure) << describe(rest.failure);
    ASSERT_FALSE(rest.events.empty());
    EXPECT_EQ(rest.events.back().kind, RuntimeEventKind::cancelled);

    EXPECT_TRUE(runToCompletion([&] { return client_->terminateWorkerAndWait(); }, guard));
    // Checked at once, without polling: when the awaited termination answers true, the process is
    // already gone.
    EXPECT_FALSE(client_->workerMemorySample());
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

}  // namespace

}  // namespace ploven::sessionWorkerRuntimeClientServiceTests
