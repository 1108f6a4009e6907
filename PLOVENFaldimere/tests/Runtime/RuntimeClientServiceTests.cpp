// The shared service's client on the shipped service executable in its socket mode, over a tiny
// installed model: the client starts the service itself, negotiates, loads, preflights, streams a
// generation to its end and a cancelled one, and ends the service with a confirmed exit; left by
// its client, the service ends by itself; made to give its place to another client, the client's
// connection is made again.

#include "PLOVENFaldimere/tests/Runtime/TinyModelServiceTestSupport.hpp"

#include "PLOVENDORUravuza/tests/ServiceClientProcesses.hpp"

#include "PLOVENFaldimere/Runtime/RuntimeClient.hpp"

#include <thread>

namespace ploven::runtimeClientServiceTests {

namespace {

using namespace sessionWorkerTesting;
using namespace eventLoopTesting;
using namespace std::chrono_literals;

constexpr std::chrono::seconds guard{60};

class RuntimeClientServiceTests : public ::testing::Test {
protected:
    void SetUp() override {
        // The service started by the client finds its socket where the client looks.
        client_ = std::make_unique<RuntimeClient>(RuntimeClient::Configuration{
            PLOVENRuntimeXPCProtocol::serviceSocketPath(),
            platform::IPCLaunchCommand{{service_.executable.string()}, std::chrono::seconds(30)},
            RuntimeClient::negotiationTimeout});
    }
    void TearDown() override {
        if (client_) {
            EXPECT_TRUE(client_->terminateWorker()) << "the service outlived the test";
        }
    }

    RuntimeGenerationArguments admitted(std::int64_t maxTokens) {
        RuntimeGenerationArguments request{.modelID = serviceTest::modelID, .revision = engineTestSupport::tinyRevision,
                                           .prompt = "say three words", .maxTokens = maxTokens,
                                           .requestID = UUID::random(), .sessionID = UUID::random()};
        const RuntimePreflightOutcome outcome = runToCompletion([&] { return client_->preflight(request); }, guard);
        EXPECT_TRUE(outcome.admittedBudget());
        return request;
    }

    TinyModelService service_;
    std::unique_ptr<RuntimeClient> client_;
};

TEST_F(RuntimeClientServiceTests, TheSharedServiceServesAModelFromItsStartToItsConfirmedEnd) {
    // The service is not running yet: the first operation starts it (with the first negotiation
    // under a sanitizer, that can take longer than the 3 s the negotiation waits).
    ASSERT_EQ(runToCompletion([&] { return client_->load(serviceTest::modelID, engineTestSupport::tinyRevision); }, guard)
                  .kind,
              RuntimeEventKind::ready);
    EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }, guard).kind, RuntimeEventKind::negotiated);
    const std::optional<RuntimeWorkerMemorySample> sample = client_->workerMemorySample();
    ASSERT_TRUE(sample);
    EXPECT_GT(sample->residentBytes, 0u);

    const RuntimeGenerationArguments finished = admitted(4);
    const StreamRun run = drain(client_->streamGeneration(finished));
    EXPECT_FALSE(run.failure) << describe(run.failure);
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().kind, RuntimeEventKind::completed) << run.events.back().message.value_or("");

    const RuntimeGenerationArguments cancelled = admitted(96);
    EventStream<RuntimeEvent> stream = client_->streamGeneration(cancelled);
    std::optional<RuntimeEvent> first = nextOf(stream);
    while (first && first->kind != RuntimeEventKind::token) first = nextOf(stream);
    ASSERT_TRUE(first);
    EXPECT_TRUE(runToCompletion([&] { return client_->cancel(cancelled.requestID); }, guard));
    const StreamRun rest = drain(std::move(stream));
    EXPECT_FALSE(rest.failure) << describe(rest.failure);
    ASSERT_FALSE(rest.events.empty());
    EXPECT_EQ(rest.events.back().kind, RuntimeEventKind::cancelled);

    EXPECT_TRUE(runToCompletion([&] { return client_->terminateWorkerAndWait(); }, guard));
    EXPECT_FALSE(RuntimeWorkerMemorySample::current(sample->processID)) << "the service is gone";
}

TEST_F(RuntimeClientServiceTests, TheServiceEndsSoonAfterTheApplicationThatStartedItQuits) {
    ASSERT_EQ(runToCompletion([&] { return client_->load(serviceTest::modelID, engineTestSupport::tinyRevision); }, guard)
                  .kind,
              RuntimeEventKind::ready);
    const std::optional<RuntimeWorkerMemorySample> sample = client_->workerMemorySample();
    ASSERT_TRUE(sample);
    // As the application's exit does: its connection closes, and nothing signals the service.
    client_.reset();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (RuntimeWorkerMemorySample::current(sample->processID) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(RuntimeWorkerMemorySample::current(sample->processID)) << "the service outlived its last client";
}

TEST_F(RuntimeClientServiceTests, AConnectionTheServiceGaveToAnotherClientIsMadeAgainToTheSameService) {
    // A connection that has spoken keeps its place while it has been quiet for less than this.
    service_.environment.set("PLOVEN_SERVICE_IDLE_SECONDS", "1");
    const auto load = [&] { return client_->load(serviceTest::modelID, engineTestSupport::tinyRevision); };
    ASSERT_EQ(runToCompletion(load, guard).kind, RuntimeEventKind::ready);
    const std::int32_t service = client_->workerMemorySample()->processID;
    std::this_thread::sleep_for(1100ms);
    // Four processes of sixteen connections that negotiated once take every place; the last one
    // takes the application's, the connection quiet the longest.
    serviceTest::ClientProcesses holders;
    for (int i = 0; i < 4; ++i) {
        holders.processes.push_back(serviceTest::startClientProcess(PLOVENRuntimeXPCProtocol::serviceSocketPath(), 16));
    }
    // Quiet long enough to give way to the application in their turn.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(runToCompletion(load, guard).kind, RuntimeEventKind::ready);
    EXPECT_EQ(client_->workerMemorySample()->processID, service) << "the same service, reached again";
}

}  // namespace

}  // namespace ploven::runtimeClientServiceTests
