// Both runtime clients on the shipped service executable over a tiny installed model: the shared service's
// client, which starts the service in its socket mode itself, and the session worker client, which launches a
// worker of its own. Each loads, negotiates, preflights, streams a generation to its end and a cancelled one,
// and ends its process with a confirmed exit. Of the shared service alone: left by its client, it ends by
// itself; made to give its place to another client, the client's connection is made again.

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

// The shared service, which its client starts apart from the application (it is no child of it); the started
// service finds its socket where the client looks.
struct SharedService {
    static std::unique_ptr<RuntimeServing> client(const TinyModelService& service, UUID) {
        return std::make_unique<RuntimeClient>(RuntimeClient::Configuration{
            PLOVENRuntimeXPCProtocol::serviceSocketPath(),
            platform::IPCLaunchCommand{{service.executable.string()}, std::chrono::seconds(30)},
            RuntimeClient::negotiationTimeout});
    }
    static std::vector<pid_t> children(pid_t) { return {}; }
};

// A session's worker: a child process of the application, for that session alone.
struct SessionWorker {
    static std::unique_ptr<RuntimeServing> client(const TinyModelService& service, UUID session) {
        return std::make_unique<SessionWorkerRuntimeClient>(session, service.executable);
    }
    static std::vector<pid_t> children(pid_t worker) { return {worker}; }
};

template <typename Transport>
class RuntimeClientServiceTests : public ::testing::Test {
protected:
    void SetUp() override { client_ = Transport::client(service_, session_); }
    void TearDown() override {
        if (client_) {
            EXPECT_TRUE(client_->terminateWorker()) << "the service outlived the test";
        }
        client_.reset();
        EXPECT_TRUE(spinUntil([] { return childrenOfThisProcess().empty(); }, std::chrono::seconds(2)))
            << "a worker was left behind";
    }

    RuntimeGenerationArguments admitted(std::int64_t maxTokens) {
        RuntimeGenerationArguments request{.modelID = serviceTest::modelID,
                                           .revision = engineTestSupport::tinyRevision,
                                           .prompt = "say three words",
                                           .maxTokens = maxTokens,
                                           .requestID = UUID::random(),
                                           .sessionID = session_};
        const RuntimePreflightOutcome outcome = runToCompletion([&] { return client_->preflight(request); }, guard);
        EXPECT_TRUE(outcome.admittedBudget());
        return request;
    }
    RuntimeEvent load() {
        return runToCompletion([&] { return client_->load(serviceTest::modelID, engineTestSupport::tinyRevision); },
                               guard);
    }

    TinyModelService service_;
    UUID session_ = UUID::random();
    std::unique_ptr<RuntimeServing> client_;
};

struct TransportNames {
    template <typename Transport>
    static std::string GetName(int) {
        return std::is_same_v<Transport, SharedService> ? "SharedService" : "SessionWorker";
    }
};

using Transports = ::testing::Types<SharedService, SessionWorker>;
TYPED_TEST_SUITE(RuntimeClientServiceTests, Transports, TransportNames);

TYPED_TEST(RuntimeClientServiceTests, TheServiceServesAModelFromItsStartToItsConfirmedEnd) {
    RuntimeServing& client = *this->client_;
    // Nothing runs yet: the first operation starts the process (with the first negotiation under a sanitizer,
    // the shared service's start can take longer than the 3 s its negotiation waits).
    const RuntimeEvent loaded = this->load();
    ASSERT_EQ(loaded.kind, RuntimeEventKind::ready) << loaded.message.value_or("");
    EXPECT_EQ(runToCompletion([&] { return client.negotiate(); }, guard).kind, RuntimeEventKind::negotiated);
    const std::optional<RuntimeWorkerMemorySample> sample = client.workerMemorySample();
    ASSERT_TRUE(sample);
    EXPECT_GT(sample->residentBytes, 0u);
    EXPECT_EQ(childrenOfThisProcess(), TypeParam::children(sample->processID));

    // A generation to its end: a valid run of tokens closed by `completed`.
    const RuntimeGenerationArguments finished = this->admitted(4);
    const StreamRun run = drain(client.streamGeneration(finished));
    EXPECT_FALSE(run.failure) << describe(run.failure);
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().kind, RuntimeEventKind::completed) << run.events.back().message.value_or("");
    EXPECT_NO_THROW(serviceTest::expectValidRun(finished.requestID, run.events));

    // A cancel at the first token ends the run cancelled.
    const RuntimeGenerationArguments cancelled = this->admitted(96);
    EventStream<RuntimeEvent> stream = client.streamGeneration(cancelled);
    std::optional<RuntimeEvent> first = nextOf(stream);
    while (first && first->kind != RuntimeEventKind::token) first = nextOf(stream);
    ASSERT_TRUE(first);
    EXPECT_TRUE(runToCompletion([&] { return client.cancel(cancelled.requestID); }, guard));
    const StreamRun rest = drain(std::move(stream));
    EXPECT_FALSE(rest.failure) << describe(rest.failure);
    ASSERT_FALSE(rest.events.empty());
    EXPECT_EQ(rest.events.back().kind, RuntimeEventKind::cancelled);

    EXPECT_TRUE(runToCompletion([&] { return client.terminateWorkerAndWait(); }, guard));
    EXPECT_FALSE(RuntimeWorkerMemorySample::current(sample->processID)) << "the process is gone";
    EXPECT_FALSE(client.workerMemorySample());
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

using SharedServiceClientTests = RuntimeClientServiceTests<SharedService>;

TEST_F(SharedServiceClientTests, TheServiceEndsSoonAfterTheApplicationThatStartedItQuits) {
    ASSERT_EQ(load().kind, RuntimeEventKind::ready);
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

TEST_F(SharedServiceClientTests, AConnectionTheServiceGaveToAnotherClientIsMadeAgainToTheSameService) {
    // A connection that has spoken keeps its place while it has been quiet for less than this.
    service_.environment.set("PLOVEN_SERVICE_IDLE_SECONDS", "1");
    ASSERT_EQ(load().kind, RuntimeEventKind::ready);
    const std::int32_t service = client_->workerMemorySample()->processID;
    std::this_thread::sleep_for(1100ms);
    // Four processes of sixteen connections that negotiated once take every place; the last one
    // takes the application's, the connection quiet the longest.
    serviceTest::ClientProcesses holders;
    for (int i = 0; i < 4; ++i) {
        holders.processes.push_back(serviceTest::startClientProcess(PLOVENRuntimeXPCProtocol::serviceSocketPath(), 16));
    }
    // Quiet long enough to give way to the application in their turn. A negotiation is answered
    // whatever the machine's memory pressure, which can refuse a load.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }, guard).kind, RuntimeEventKind::negotiated);
    EXPECT_EQ(client_->workerMemorySample()->processID, service) << "the same service, reached again";
}

}  // namespace

}  // namespace ploven::runtimeClientServiceTests
