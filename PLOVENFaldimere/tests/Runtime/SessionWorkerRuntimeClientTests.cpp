// The session worker client's operations against a scripted worker: what each command answers, the
// generation stream and the cancel after it, the command time-out, and termination with its
// confirmed exit.

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/Runtime/SessionWorkerTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

namespace ploven::sessionWorkerRuntimeClientTests {

namespace {

using namespace sessionWorkerTesting;
using namespace eventLoopTesting;
using Code = SessionWorkerError::Code;

// Runs the client against the scripted worker. A test calls client() before anything else, picks
// the worker's behaviour through the prompt, the model ID or an environment variable, and reads
// from log_ which commands arrived.
class SessionWorkerRuntimeClientTests : public ::testing::Test {
protected:
    void TearDown() override {
        client_.reset();
        // The replies the termination failed resume their tasks through the loop; let them end here.
        spinFor(std::chrono::milliseconds(20));
        EXPECT_TRUE(spinUntil([] { return childrenOfThisProcess().empty(); }, std::chrono::seconds(2)))
            << "a worker was left behind";
    }

    // Builds the test's client, replacing one that exists. The long default time-out keeps slow
    // answers from failing tests that are not about time-outs.
    SessionWorkerRuntimeClient& client(std::chrono::milliseconds commandTimeout = std::chrono::seconds(20)) {
        SessionWorkerRuntimeClient::Timing timing;
        timing.startupTimeout = std::chrono::seconds(5);
        timing.commandTimeout = commandTimeout;
        client_ = std::make_unique<SessionWorkerRuntimeClient>(
            session_, platform::test::buildTreePath(PLOVEN_FAKE_SESSION_WORKER_PATH), timing);
        return *client_;
    }
    // Answers 0 when the client has no worker to sample.
    std::int32_t workerProcessID() const {
        const std::optional<RuntimeWorkerMemorySample> sample = client_->workerMemorySample();
        return sample ? sample->processID : 0;
    }
    // The prompt selects what the scripted worker does with the request; the other fields only
    // have to be valid and carry this client's session.
    RuntimeGenerationArguments generation(const std::string& prompt) const {
        RuntimeGenerationArguments arguments;
        arguments.modelID = "model";
        arguments.revision = testRevision;
        arguments.prompt = prompt;
        arguments.maxTokens = 8;
        arguments.requestID = UUID::random();
        arguments.sessionID = session_;
        return arguments;
    }

    // Order matters: log_ sets its variable through environment_, so environment_ is built first
    // and restores the variables last. client_ comes after both and is destroyed before them.
    ScopedEnvironment environment_;
    const WorkerLog log_{environment_};
    UUID session_ = UUID::random();
    std::unique_ptr<SessionWorkerRuntimeClient> client_;
};

TEST_F(SessionWorkerRuntimeClientTests, AnswersAreReadAsEachOperationNeeds) {
    client();
    EXPECT_TRUE(runToCompletion([&] { return client_->cancel(UUID::random()); }));
    // Nothing was queued by this test, so the 3 is the worker's own answer passed through.
    EXPECT_EQ(runToCompletion([&] { return client_->invalidateQueuedRequests(session_); }), 3);
    const RuntimePreflightOutcome queued = runToCompletion([&] { return client_->preflight(generation("queue")); });
    ASSERT_TRUE(queued.queueRecord());
    // A queue answer without its record is not an outcome.
    try {
        // The failure below is reached only if nothing is thrown; an error of another type escapes
        // the catch and fails the test as well.
        runToCompletion([&] { return client_->preflight(generation("queuedWithoutRecord")); });
        ADD_FAILURE() << "no error";
    } catch (const RuntimeClientError& error) {
        EXPECT_EQ(error.code(), RuntimeClientError::Code::invalidEvent);
    }
    // The shift is done in 64 bits: 8 << 30 is 8,589,934,592, which would not fit in a 32-bit
    // integer.
    EXPECT_EQ(runToCompletion([&] { return client_->configureMemory(std::uint64_t{8} << 30); }).kind,
              RuntimeEventKind::memoryConfigured);
}

TEST_F(SessionWorkerRuntimeClientTests, AnotherSessionsRequestIsRefusedBeforeAnyWorkerStarts) {
    client();
    RuntimeGenerationArguments foreign = generation("tokens");
    // Only the session differs from a valid request, so the refusal can have no other cause.
    foreign.sessionID = UUID::random();
    EXPECT_EQ(workerErrorOf([&] { return client_->preflight(foreign); }), Code::invalidMessage);
    EXPECT_EQ(workerErrorOf([&] { return client_->invalidateQueuedRequests(UUID::random()); }), Code::invalidMessage);
    // The refusal is thrown by the call itself, before there is a stream to read.
    EXPECT_THROW(client_->streamGeneration(foreign), SessionWorkerError);
    // A command that fails its own validation is not sent either.
    EXPECT_THROW(runToCompletion([&] { return client_->configureMemory(1); }), RuntimeContractError);
    EXPECT_TRUE(childrenOfThisProcess().empty());
    // With no worker started there may be no log file; count then reads nothing and answers 0.
    EXPECT_EQ(log_.count("configureMemory"), 0u);
}

TEST_F(SessionWorkerRuntimeClientTests, AGenerationStreamsItsRunAndIsCancelledOnceAfterItsEnd) {
    client();
    const StreamRun run = drain(client_->streamGeneration(generation("tokens")));
    EXPECT_FALSE(run.failure) << describe(run.failure);
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events.back().kind, RuntimeEventKind::completed);
    // The cancel follows the end of the stream on its own, so the log is polled for it. The
    // further 50 ms would reveal a second one.
    EXPECT_TRUE(spinUntil([&] { return log_.count("cancel") == 1; }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(log_.count("cancel"), 1u);
}

TEST_F(SessionWorkerRuntimeClientTests, AConsumerThatStopsListeningCancelsTheRequest) {
    client();
    {
        // The inner scope destroys the stream while the request hangs. Reading a token first
        // ensures that the worker has already begun it.
        EventStream<RuntimeEvent> stream = client_->streamGeneration(generation("hang"));
        const std::optional<RuntimeEvent> first = nextOf(stream);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->kind, RuntimeEventKind::token);
    }
    EXPECT_TRUE(spinUntil([&] { return log_.count("cancel") == 1; }));
}

TEST_F(SessionWorkerRuntimeClientTests, AStreamThatBreaksItsRunOrLosesItsWorkerEndsWithTheError) {
    client();
    // Answers the contract error's code, or none for a null failure or any other error, so a wrong
    // type fails the comparison and describe prints what came instead.
    const auto contractCode = [](const std::exception_ptr& failure) -> std::optional<RuntimeContractError::Code> {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const RuntimeContractError& error) {
            return error.code();
        } catch (...) {
        }
        return std::nullopt;
    };
    // The event before the break is still delivered, then the stream ends with the error. The same
    // client goes on to serve the next generation.
    const StreamRun skipped = drain(client_->streamGeneration(generation("outOfSequence")));
    EXPECT_EQ(skipped.events.size(), 1u);
    EXPECT_EQ(contractCode(skipped.failure), RuntimeContractError::Code::invalidEventSequence)
        << describe(skipped.failure);
    // Both events arrive; the fault shows only when the run ends without a closing one.
    const StreamRun unfinished = drain(client_->streamGeneration(generation("noTerminal")));
    EXPECT_EQ(unfinished.events.size(), 2u);
    EXPECT_EQ(contractCode(unfinished.failure), RuntimeContractError::Code::missingTerminalState)
        << describe(unfinished.failure);

    const StreamRun died = drain(client_->streamGeneration(generation("dieMidStream")));
    EXPECT_EQ(died.events.size(), 1u);
    // Compared by message, because this failure is not a contract error and contractCode would
    // answer none.
    EXPECT_EQ(describe(died.failure), "The Session-owned Local runtime is unavailable.");
}

TEST_F(SessionWorkerRuntimeClientTests, AHungCommandTimesOutAndItsWorkerIsReplaced) {
    // A short limit, so the hung load fails after about 300 ms and not after the default 20
    // seconds.
    client(std::chrono::milliseconds(300));
    runToCompletion([&] { return client_->negotiate(); });
    const std::int32_t hung = workerProcessID();
    // The model ID makes the worker hang. The earlier negotiation has started that worker, so its
    // process ID is known for the comparison below.
    EXPECT_EQ(workerErrorOf([&] { return client_->load("hang", testRevision); }), Code::commandTimedOut);
    EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }).kind, RuntimeEventKind::negotiated);
    EXPECT_NE(workerProcessID(), hung);
    // One child means that the hung worker is gone and did not stay beside its replacement.
    EXPECT_EQ(childrenOfThisProcess().size(), 1u);
}

TEST_F(SessionWorkerRuntimeClientTests, TerminationFailsEveryWaiterAndConfirmsTheExit) {
    client();
    // With no worker started, termination already counts as confirmed.
    EXPECT_TRUE(client_->terminateWorker());
    runToCompletion([&] { return client_->negotiate(); });
    // The load waits in a task of its own, since running it to completion would block the test on
    // a command that never answers.
    const WaitingCaller command([&] { return client_->load("hang", testRevision); });
    EventStream<RuntimeEvent> stream = client_->streamGeneration(generation("hang"));
    ASSERT_TRUE(nextOf(stream));
    // Both waiters must be pending at the worker before it is killed: the stream has given an
    // event and the load is in the log.
    ASSERT_TRUE(spinUntil([&] { return log_.count("load") == 1; }));

    // The worker ignores SIGTERM; the kill is a SIGKILL, confirmed and reaped.
    EXPECT_TRUE(client_->terminateWorker());
    EXPECT_TRUE(childrenOfThisProcess().empty());
    EXPECT_FALSE(client_->workerMemorySample());
    // The process is gone at once, but the failure reaches the waiting task through the loop,
    // which has to be spun.
    EXPECT_TRUE(spinUntil([&] { return command.ended; }));
    EXPECT_EQ(command.error, Code::unavailable);
    const StreamRun rest = drain(std::move(stream));
    EXPECT_EQ(describe(rest.failure), "The Session-owned Local runtime is unavailable.");
    // The stream's end sends no cancel to a worker that is gone, and starts none to carry it.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST_F(SessionWorkerRuntimeClientTests, ATerminationDuringTheHandshakeEndsTheLaunch) {
    // Set before the launch, because a worker inherits the environment as it stands when it
    // starts.
    environment_.set("PLOVEN_FAKE_WORKER_START", "silent");
    client();
    const WaitingCaller launching([&] { return client_->negotiate(); });
    // A child exists while the silent worker leaves the handshake open, which is the moment the
    // termination has to hit.
    ASSERT_TRUE(spinUntil([] { return childrenOfThisProcess().size() == 1; }));
    EXPECT_TRUE(client_->terminateWorker());
    EXPECT_TRUE(spinUntil([&] { return launching.ended; }));
    EXPECT_EQ(launching.error, Code::unavailable);
    EXPECT_FALSE(client_->workerMemorySample());
}

TEST_F(SessionWorkerRuntimeClientTests, ReconnectAndTheLongWaitEndTheWorkerOffTheMainThread) {
    client();
    runToCompletion([&] { return client_->negotiate(); });
    const std::int32_t first = workerProcessID();
    // Reconnecting answers with the new worker's negotiation, and the changed process ID proves
    // that the old one was not reused.
    const RuntimeEvent negotiated = runToCompletion([&] { return client_->reconnect(); });
    EXPECT_EQ(negotiated.kind, RuntimeEventKind::negotiated);
    EXPECT_NE(workerProcessID(), first);
    EXPECT_TRUE(runToCompletion([&] { return client_->terminateWorkerAndWait(); }));
    EXPECT_TRUE(childrenOfThisProcess().empty());
    EXPECT_FALSE(client_->workerMemorySample());
}

TEST_F(SessionWorkerRuntimeClientTests, DestroyingTheClientEndsItsWorker) {
    client();
    runToCompletion([&] { return client_->negotiate(); });
    ASSERT_EQ(childrenOfThisProcess().size(), 1u);
    client_.reset();
    // No polling here: the destructor itself must have waited for the worker's exit.
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

}  // namespace

}  // namespace ploven::sessionWorkerRuntimeClientTests
