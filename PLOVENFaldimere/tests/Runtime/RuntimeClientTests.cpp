// The shared service's client against a scripted service that the client starts itself, for the
// edges the real service never shows: a negotiation that is never answered, empty answers, a lost
// connection, streams that break the contract, a service that ends mid-stream.

#include "PLOVENFaldimere/Runtime/RuntimeClient.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/ProcessTestSupport.hpp"
#include "Platform/IPC/IPCError.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>


#include <fstream>
#include <string>
#include <vector>

namespace ploven::runtimeClientTests {

namespace {

using namespace std::chrono_literals;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;
using processTesting::processIsGone;

const std::string revision(40, 'a');

// The client error an awaited operation ends with, or none.
template <typename Body>
std::optional<RuntimeClientError::Code> clientErrorOf(Body body) {
    // An error of another type is swallowed and gives the same empty result as success. Comparing
    // with an expected code therefore fails in both cases, but an empty result alone does not
    // prove success.
    try {
        runToCompletion(std::move(body), 10s);
    } catch (const RuntimeClientError& error) {
        return error.code();
    } catch (...) {
    }
    return std::nullopt;
}

// What a consumer saw of a generation: its events, then the error it ended with.
struct Consumed {
    std::vector<RuntimeEventKind> kinds;
    std::exception_ptr error;
};

// The stream is taken by value, so the coroutine owns it. When keep is reached, the loop ends
// without asking for another event, and the stream is destroyed with the coroutine; this is how a
// test gives up a generation halfway. With keep 3, the fourth event is never requested.
QCoro::Task<Consumed> consume(EventStream<RuntimeEvent> stream, std::size_t keep = SIZE_MAX) {
    Consumed consumed;
    try {
        while (consumed.kinds.size() < keep) {
            auto value = co_await stream.next();
            if (!value) break;
            consumed.kinds.push_back(value->kind);
        }
    } catch (...) {
        // Kept instead of rethrown, so that the events received before the error can still be
        // compared.
        consumed.error = std::current_exception();
    }
    co_return consumed;
}

// Rethrows the stored error to match it by type. A stream that ended without an error, or with one
// of another type, gives false.
template <typename Error>
bool endedWith(const Consumed& consumed, const std::function<bool(const Error&)>& matches) {
    try {
        if (consumed.error) std::rethrow_exception(consumed.error);
    } catch (const Error& error) {
        return matches(error);
    } catch (...) {
    }
    return false;
}

bool endedWithContractError(const Consumed& consumed, RuntimeContractError::Code code) {
    return endedWith<RuntimeContractError>(consumed, [code](const auto& error) { return error.code() == code; });
}

class RuntimeClientTests : public ::testing::Test {
protected:
    // Only processes noted through serviceProcess() are checked here, which is why some tests call
    // it and ignore its result. A test that destroyed its client itself skips this whole block and
    // has to check the process on its own.
    void TearDown() override {
        if (client_) {
            EXPECT_TRUE(client_->terminateWorker()) << "the service outlived the test";
            for (const std::int32_t processID : services_) EXPECT_TRUE(processIsGone(processID));
        }
    }

    // Only configures the client; the service is started by the first operation. The options
    // follow the executable, socket path and record path on the command line.
    RuntimeClient& client(std::vector<std::string> options = {},
                          std::chrono::milliseconds negotiationTimeout = RuntimeClient::negotiationTimeout) {
        std::vector<std::string> arguments{platform::test::buildTreePath(PLOVEN_SCRIPTED_RUNTIME_SERVICE_PATH).string(),
                                           socketPath().string(), recordPath().string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        client_ = std::make_unique<RuntimeClient>(
            RuntimeClient::Configuration{socketPath(), platform::IPCLaunchCommand{arguments, 5s}, negotiationTimeout});
        return *client_;
    }
    std::filesystem::path folder() const { return folder_.path().toStdString(); }
    std::filesystem::path socketPath() const { return folder() / "service.sock"; }
    std::filesystem::path recordPath() const { return folder() / "record.txt"; }
    // Reads the whole file anew on each call, because the service writes it from its own process
    // while a test polls. A file that does not exist yet gives an empty list.
    std::vector<std::string> record() const {
        std::ifstream file(recordPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }
    // The process serving the client now, remembered for the check that none is left.
    std::int32_t serviceProcess() {
        // Gives 0 while the client has no connection. Calling it twice for one service notes the
        // process twice, which merely repeats the check in TearDown.
        const auto sample = client_->workerMemorySample();
        if (!sample) return 0;
        services_.push_back(sample->processID);
        return sample->processID;
    }
    RuntimeEvent negotiate() {
        return runToCompletion([this] { return client_->negotiate(); }, 10s);
    }
    // The prompt carries the name of the script the service plays for this stream; the tests use
    // the model ID of a load in the same way.
    RuntimeGenerationArguments generation(std::string script) const {
        return {.modelID = "CM-TINY-1B-4B", .revision = revision, .prompt = std::move(script), .maxTokens = 8,
                .requestID = UUID::random(), .sessionID = UUID::random()};
    }

    // Declared before client_ and so destroyed after it: the folder with the socket outlasts the
    // client.
    QTemporaryDir folder_;
    std::unique_ptr<RuntimeClient> client_;
    std::vector<std::int32_t> services_;
};

TEST_F(RuntimeClientTests, TheFirstOperationStartsTheServiceAndATerminationEndsIt) {
    RuntimeClient& runtime = client();
    EXPECT_TRUE(runtime.terminateWorker()) << "nothing to end";
    EXPECT_FALSE(runtime.workerMemorySample()) << "no connection before the first operation";
    EXPECT_FALSE(std::filesystem::exists(socketPath())) << "nothing started yet";

    const RuntimeEvent negotiated = negotiate();
    EXPECT_EQ(negotiated.kind, RuntimeEventKind::negotiated);
    const std::int32_t first = serviceProcess();
    // Rules out 0, which stands for no sample, and 1, the system's init process.
    ASSERT_GT(first, 1);
    EXPECT_GT(runtime.workerMemorySample()->residentBytes, 0u);
    EXPECT_EQ(runToCompletion([&] { return runtime.load("ready", revision); }).kind, RuntimeEventKind::ready);

    EXPECT_TRUE(runtime.terminateWorker());
    EXPECT_TRUE(processIsGone(first)) << "killed and confirmed gone";
    EXPECT_FALSE(runtime.workerMemorySample());
    negotiate();
    EXPECT_NE(serviceProcess(), first) << "a new service for the next operation";
}

TEST_F(RuntimeClientTests, ANegotiationWithoutAnswerTimesOutAndTheConnectionStaysUsable) {
    // The short wait keeps the two timeouts of this test well below the 10 s limit of the helpers.
    RuntimeClient& runtime = client({"--silent-negotiation"}, 300ms);
    EXPECT_EQ(clientErrorOf([&] { return runtime.negotiate(); }), RuntimeClientError::Code::negotiationTimedOut);
    EXPECT_EQ(runToCompletion([&] { return runtime.load("ready", revision); }, 10s).kind, RuntimeEventKind::ready);
    // Taken once a load has been answered, so the comparison at the end spans a complete second
    // timeout and load.
    const std::int32_t service = serviceProcess();
    EXPECT_EQ(clientErrorOf([&] { return runtime.negotiate(); }), RuntimeClientError::Code::negotiationTimedOut);
    EXPECT_EQ(runToCompletion([&] { return runtime.load("ready", revision); }, 10s).kind, RuntimeEventKind::ready);
    EXPECT_EQ(serviceProcess(), service) << "the same connection";
}

TEST_F(RuntimeClientTests, AnAnswerWithNeitherEventNorErrorMeansTheServiceIsUnavailable) {
    RuntimeClient& runtime = client();
    EXPECT_EQ(clientErrorOf([&] { return runtime.load("empty", revision); }), RuntimeClientError::Code::serviceUnavailable);
    serviceProcess();
}

TEST_F(RuntimeClientTests, ALostConnectionRefusesEveryOperationUntilItsServiceIsGone) {
    RuntimeClient& runtime = client();
    negotiate();
    const std::int32_t lost = serviceProcess();
    // The operation that loses the connection reports the transport's own error; the ones after it
    // get serviceUnavailable.
    EXPECT_THROW(runToCompletion([&] { return runtime.load("disconnect", revision); }, 10s), platform::IPCError);
    // The process behind the lost connection still runs and serves no connection: no second service
    // may start.
    EXPECT_EQ(clientErrorOf([&] { return runtime.negotiate(); }), RuntimeClientError::Code::serviceUnavailable);
    const Consumed streamed =
        runToCompletion([&] { return consume(runtime.streamGeneration(generation("complete"))); });
    // The refusal comes through the stream, on its first read, and not as an exception from
    // streamGeneration itself.
    EXPECT_TRUE(streamed.kinds.empty());
    EXPECT_TRUE(endedWith<RuntimeClientError>(streamed, [](const RuntimeClientError& error) {
        return error.code() == RuntimeClientError::Code::serviceUnavailable;
    }));
    // Has to be checked before the termination: the refusals above mean something only if the old
    // process was still running at that point.
    EXPECT_FALSE(processIsGone(lost));

    EXPECT_TRUE(runtime.terminateWorker()) << "it is remembered with its pidfd and killed";
    EXPECT_TRUE(processIsGone(lost));
    negotiate();
    EXPECT_NE(serviceProcess(), lost);
}

TEST_F(RuntimeClientTests, EveryStreamedEventIsCheckedAndTheServiceIsToldOfARefusal) {
    struct Case {
        const char* script;
        std::vector<RuntimeEventKind> kinds;
        std::optional<RuntimeContractError::Code> error;
        const char* refusal;  // the service's record of the refused event
    };
    using enum RuntimeEventKind;
    // kinds lists what reached the consumer, so a refused event is not among them. In \"skipping\"
    // and \"afterEnd\" one event is delivered and the next refused, recorded as 2 and as 1.
    // \"unfinished\" has no refusal, because its fault is a missing last event and there is
    // nothing to refuse.
    const std::vector<Case> cases{
        {"complete", {token, token, completed}, std::nullopt, nullptr},
        {"unfinished", {token}, RuntimeContractError::Code::missingTerminalState, nullptr},
        {"skipping", {token}, RuntimeContractError::Code::invalidEventSequence, "answer 2 false"},
        {"afterEnd", {completed}, RuntimeContractError::Code::eventAfterTerminalState, "answer 1 false"},
    };
    // One client and one service play all the scripts in turn, so a broken stream must leave the
    // connection usable for the next.
    RuntimeClient& runtime = client();
    negotiate();
    serviceProcess();
    for (const Case& c : cases) {
        const Consumed consumed = runToCompletion([&] { return consume(runtime.streamGeneration(generation(c.script))); }, 10s);
        EXPECT_EQ(consumed.kinds, c.kinds) << c.script;
        if (c.error) {
            EXPECT_TRUE(endedWithContractError(consumed, *c.error)) << c.script;
        } else {
            EXPECT_FALSE(consumed.error) << c.script;
        }
        if (c.refusal) {
            // Polled, because the service may write its record after the consumer has already seen
            // the error. The record grows across the cases; a count of 1 still holds as the
            // refusal lines differ.
            EXPECT_TRUE(spinUntil([&] { return std::ranges::count(record(), std::string(c.refusal)) == 1; })) << c.script;
        }
    }
    for (const std::string& line : record()) EXPECT_FALSE(line.starts_with("cancel")) << "no stream was given up";
}

TEST_F(RuntimeClientTests, AStreamGivenUpByItsConsumerIsCancelledOnce) {
    RuntimeClient& runtime = client();
    // Streamed before any connection exists: the stream waits for the service to start.
    const RuntimeGenerationArguments arguments = generation("endless");
    // The script does not end by itself. Leaving after three events destroys the unfinished
    // stream, and that has to send the cancellation.
    const Consumed consumed = runToCompletion([&] { return consume(runtime.streamGeneration(arguments), 3); }, 10s);
    EXPECT_EQ(consumed.kinds.size(), 3u);
    serviceProcess();
    const std::string cancellation = "cancel " + arguments.requestID.uuidString();
    EXPECT_TRUE(spinUntil([&] { return std::ranges::count(record(), cancellation) == 1; }));
    // A second cancellation would come after the first, so the count is taken again after a pause;
    // the poll above stops as soon as it sees one.
    eventLoopTesting::spinFor(50ms);
    EXPECT_EQ(std::ranges::count(record(), cancellation), 1);
}

TEST_F(RuntimeClientTests, AServiceThatEndsMidStreamEndsTheStreamWithTheTransportsError) {
    RuntimeClient& runtime = client();
    negotiate();
    const std::int32_t ended = serviceProcess();
    const Consumed consumed = runToCompletion([&] { return consume(runtime.streamGeneration(generation("exit"))); }, 10s);
    // The token sent before the exit is still delivered, and the error follows it.
    EXPECT_EQ(consumed.kinds, std::vector{RuntimeEventKind::token});
    EXPECT_TRUE(endedWith<platform::IPCError>(consumed, [](const auto& error) {
        return error.is(platform::IPCError::ConnectionCode::interrupted);
    }));
    // The stream can end before the process is gone, and a service still running behind a lost
    // connection keeps a new one from starting. Negotiating without this wait could be refused.
    ASSERT_TRUE(spinUntil([&] { return processIsGone(ended); }));
    negotiate();
    EXPECT_NE(serviceProcess(), ended) << "a service that is gone no longer blocks a new one";
}

TEST_F(RuntimeClientTests, ATerminationRefusesASecondOneAndEveryOperationWhileItRuns) {
    RuntimeClient& runtime = client();
    negotiate();
    const std::int32_t service = serviceProcess();
    // Empty while the termination runs, which keeps \"not finished\" apart from a result of false.
    std::optional<bool> waited;
    const AsyncTask termination = AsyncTask::start([&]() -> QCoro::Task<void> { waited = co_await runtime.terminateWorkerAndWait(); });
    // No turn of the event loop lies between the start and this call, so the first termination
    // must already block others when start returns.
    EXPECT_FALSE(runtime.terminateWorker());
    EXPECT_EQ(clientErrorOf([&] { return runtime.load("ready", revision); }), RuntimeClientError::Code::serviceUnavailable);
    ASSERT_TRUE(spinUntil([&] { return waited.has_value(); }));
    EXPECT_TRUE(*waited);
    EXPECT_TRUE(processIsGone(service));
}

TEST_F(RuntimeClientTests, AClientDestroyedWhileItsTerminationWaitsIsNotTouchedWhenTheWaitEnds) {
    // The returned reference is not kept, since the test destroys the client through client_ while
    // the coroutine is suspended.
    client();
    negotiate();
    const std::int32_t service = serviceProcess();
    std::optional<bool> waited;
    const AsyncTask termination = AsyncTask::start([&]() -> QCoro::Task<void> { waited = co_await client_->terminateWorkerAndWait(); });
    client_.reset();
    ASSERT_TRUE(spinUntil([&] { return waited.has_value(); }));
    // The result is false although the process does end: it speaks for the client's workers, and
    // that client no longer exists.
    EXPECT_FALSE(*waited) << "no client is left to say whether its workers are gone";
    EXPECT_TRUE(processIsGone(service)) << "the wait went on by itself";
}

TEST_F(RuntimeClientTests, ReconnectEndsTheServiceAndNegotiatesWithANewOne) {
    RuntimeClient& runtime = client();
    negotiate();
    const std::int32_t first = serviceProcess();
    EXPECT_EQ(runToCompletion([&] { return runtime.reconnect(); }, 10s).kind, RuntimeEventKind::negotiated);
    // Checked without polling: the old service must be gone by the time reconnect has its answer.
    EXPECT_TRUE(processIsGone(first));
    EXPECT_NE(serviceProcess(), first);
    // The ID belongs to no stream; the call shows that the new connection carries further
    // operations.
    EXPECT_TRUE(runToCompletion([&] { return runtime.cancel(UUID::random()); }));
}

}  // namespace

}  // namespace ploven::runtimeClientTests
