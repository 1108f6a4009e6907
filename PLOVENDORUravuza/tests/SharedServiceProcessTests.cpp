/*
 * Runs the service executable with a fake engine as a real process and talks to it over its Unix
 * socket, to test what several clients of one service can rely on. The fixture gives the service a
 * private runtime folder, waits for its socket file and hands the process to the test, which
 * connects blocking clients or whole client processes. Much of the testing concerns what happens
 * when a client vanishes, memory runs short, every place is taken or nobody is connected. Polling
 * loops stop at a deadline without failing by themselves, so the expectation after them reports a
 * wait that ran out.
 */
#include "PLOVENCore/RuntimeContract/RuntimeXPCConnection.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCWire.hpp"
#include "PLOVENDORUravuza/tests/ServiceClientProcesses.hpp"
#include "PLOVENDORUravuza/tests/ServiceProcess.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

namespace ploven::sharedServiceProcessTests {

namespace {

using namespace serviceTest;
using namespace std::chrono_literals;

// The application's side of one connection, with blocking calls.
class Client {
public:
    explicit Client(const std::filesystem::path& socketPath) : connection_(std::make_unique<RuntimeXPCConnection>(socketPath)) {}

    RuntimeEvent send(const RuntimeCommand& value) { return send(encoded(value)); }
    // Turns the asynchronous connection into a blocking call. The reply lambda refers to the local
    // promise, so this method must stay until the reply has come, which the get at its end
    // ensures. Taking raw bytes lets a test send text that was not encoded from a RuntimeCommand.
    RuntimeEvent send(Bytes commandData) {
        std::promise<RuntimeEvent> answer;
        connection_->send(std::move(commandData), [&answer](std::optional<Bytes> data, std::exception_ptr error) {
            if (error) {
                // The error travels through the promise and is thrown again by get in the calling
                // thread, so a test can catch a platform::IPCError around send.
                answer.set_exception(error);
            } else {
                answer.set_value(RuntimeEvent::fromJSON(parseJSON(textFromBytes(*data))));
            }
        });
        return answer.get_future().get();
    }
    // Adds no wait of its own, unlike send: events go to the sink and the end of the stream to
    // `reply`, so whatever `reply` refers to must live until then.
    void stream(const RuntimeCommand& value, std::shared_ptr<PLOVENRuntimeEventSink> sink,
                PLOVENRuntimeXPCProtocol::StreamReply reply) {
        connection_->stream(encoded(value), std::move(sink), std::move(reply));
    }
    // Closes the connection as a client that goes away does.
    void drop() { connection_.reset(); }

private:
    // A pointer, so that drop can destroy the connection while the Client lives on. After drop it
    // is null, and neither send nor stream may be called.
    std::unique_ptr<RuntimeXPCConnection> connection_;
};

// Tells when the first event has arrived.
class FirstEventSink final : public PLOVENRuntimeEventSink {
public:
    void receive(Bytes, std::function<void(bool)> reply) override {
        // exchange gives back the earlier value, so the promise is set by the first event alone;
        // setting it a second time would throw std::future_error.
        if (!signalled_.exchange(true)) first_.set_value();
        reply(true);
    }
    // To be called once per sink, since a second get_future throws. An event that came before the
    // call is not missed: the future is then ready already.
    void waitForFirst() { first_.get_future().wait(); }

private:
    std::atomic<bool> signalled_{false};
    std::promise<void> first_;
};

// Asks for a queued request until it is admitted or 20 s have passed; answers the last status.
RuntimeEvent statusOnceAdmitted(Client& client, const UUID& requestID, RuntimeEvent status) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The status passed in is the answer to the preflight itself, so a request admitted at once
    // comes back unchanged without a query.
    while (status.kind == RuntimeEventKind::queued && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        status = client.send(command(RuntimeCommandKind::queueStatus, requestID));
    }
    // Still queued if the time ran out, which makes the caller's comparison with preflighted fail.
    return status;
}

// Each test has a folder of its own, so its service does not meet the socket or configuration of
// another service of the same user.
class SharedServiceProcessTests : public ::testing::Test {
protected:
    void SetUp() override {
        writeBuildConfiguration(folder_.path() / "configuration");
        // Must be the path the service makes from the XDG_RUNTIME_DIR set in start. For user 1000
        // it is PLOVEN-1000/PLOVENDORUravuza.sock below the folder.
        socketPath_ = folder_.path() / ("PLOVEN-" + std::to_string(::getuid())) / "PLOVENDORUravuza.sock";
    }
    // Returns once the socket file exists, or after 20 s without it; the test then notices when it
    // connects or looks for the file. The environment is taken by value so that the folder
    // variables can be added to the caller's own.
    std::unique_ptr<ServiceProcess> start(std::vector<std::string> environment = {},
                                          const std::vector<std::string>& arguments = {}) {
        environment.push_back("PLOVEN_TEST_CONFIGURATION_FOLDER=" + (folder_.path() / "configuration").string());
        environment.push_back("XDG_RUNTIME_DIR=" + folder_.path().string());
        // A killed service leaves its socket file behind.
        std::filesystem::remove(socketPath_);
        std::vector<std::string> invocation{platform::test::buildTreePath(PLOVEN_FAKE_ENGINE_SERVICE_PATH).string()};
        invocation.insert(invocation.end(), arguments.begin(), arguments.end());
        auto process = std::make_unique<ServiceProcess>(invocation, environment);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The wait means something only because the old file was removed first: a leftover one
        // would end it before the new service has bound its socket.
        while (!std::filesystem::exists(socketPath_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return process;
    }

    TemporaryFolder folder_;
    std::filesystem::path socketPath_;
};

TEST_F(SharedServiceProcessTests, TwoClientsShareOneServiceAndASecondServiceIsRefused) {
    auto service = start();
    Client first(socketPath_);
    Client second(socketPath_);
    EXPECT_EQ(first.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
    EXPECT_EQ(second.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
    ASSERT_EQ(first.send(loadCommand()).kind, RuntimeEventKind::ready);
    // The model the first client loaded is warm for the second.
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    // The second client has sent no load command, so this admission shows that the loaded model
    // belongs to the service and not to a connection.
    ASSERT_EQ(second.send(preflightCommand(requestID, sessionID)).kind, RuntimeEventKind::preflighted);

    // Built directly, because start would delete the running service's socket file. It gets the
    // same runtime folder, so both processes want the same socket.
    ServiceProcess other({platform::test::buildTreePath(PLOVEN_FAKE_ENGINE_SERVICE_PATH).string()},
                         {"XDG_RUNTIME_DIR=" + folder_.path().string(),
                          "PLOVEN_TEST_CONFIGURATION_FOLDER=" + (folder_.path() / "configuration").string()});
    EXPECT_EQ(other.waitForExit(20s), 1) << "one service per user";
    // The refused newcomer must not have disturbed the service that was there first.
    EXPECT_EQ(first.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
}

// Only the exact worker option selects the worker mode; a near variant of it starts the shared service.
TEST_F(SharedServiceProcessTests, ANearVariantOfTheWorkerOptionServesTheSocket) {
    const std::string session = UUID::random().uuidString();
    // The variants differ from the exact option by a joined value, by case, by a single dash and
    // by a longer name, which a prefix comparison would let through.
    for (const std::string& variant :
         std::vector<std::string>{"--ploven-session-worker=" + session, "--PLOVEN-SESSION-WORKER",
                                  "-ploven-session-worker", "--ploven-session-worker-parent-pid"}) {
        SCOPED_TRACE(variant);
        auto service = start({}, {variant, session});
        ASSERT_TRUE(std::filesystem::exists(socketPath_)) << "no shared service";
        Client client(socketPath_);
        EXPECT_EQ(client.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
    }
}

TEST_F(SharedServiceProcessTests, AClientThatGoesAwayMidStreamLeavesNothingHeld) {
    // At 5 ms a token, 100000 tokens take 500 s, far more than the 20 s statusOnceAdmitted waits.
    // A later admission therefore comes from the lost client's stream being ended, not from its
    // running out.
    auto service = start({"PLOVEN_FAKE_ENGINE_TOKENS=100000", "PLOVEN_FAKE_ENGINE_TOKEN_MS=5"});
    Client leaving(socketPath_);
    Client staying(socketPath_);
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    ASSERT_EQ(leaving.send(loadCommand()).kind, RuntimeEventKind::ready);
    ASSERT_EQ(leaving.send(preflightCommand(requestID, sessionID)).kind, RuntimeEventKind::preflighted);
    auto sink = std::make_shared<FirstEventSink>();
    leaving.stream(generateCommand(requestID, sessionID), sink, [](std::exception_ptr) {});
    // Dropping the client before the first event could meet a request that is merely prepared,
    // which is the case of the next test.
    sink->waitForFirst();
    leaving.drop();

    // The model serves one request at a time: the next waits until the stream has taken its error
    // path and released the reservation, which it would never do if the lost client hung it.
    const UUID next = UUID::random();
    EXPECT_EQ(statusOnceAdmitted(staying, next, staying.send(preflightCommand(next, sessionID))).kind,
              RuntimeEventKind::preflighted);
    auto nextSink = std::make_shared<FirstEventSink>();
    std::promise<std::exception_ptr> replied;
    RuntimeCommand shortGeneration = generateCommand(next, sessionID, "say three words", 2);
    staying.stream(shortGeneration, nextSink, [&replied](std::exception_ptr error) { replied.set_value(error); });
    // get blocks until the stream's reply has come; a null exception_ptr counts as false, so the
    // expectation holds when the run ended without an error.
    EXPECT_FALSE(replied.get_future().get()) << "the generation slot was released";
}

TEST_F(SharedServiceProcessTests, WhatAClientPreparedIsGivenBackWhenItGoes) {
    auto service = start();
    Client leaving(socketPath_);
    Client staying(socketPath_);
    const UUID prepared = UUID::random();
    ASSERT_EQ(leaving.send(loadCommand()).kind, RuntimeEventKind::ready);
    ASSERT_EQ(leaving.send(preflightCommand(prepared, UUID::random())).kind, RuntimeEventKind::preflighted);
    // The model admits one request at a time: another session's preflight waits for the first.
    const UUID waiting = UUID::random();
    const UUID leavingQueued = UUID::random();
    const RuntimeEvent queued = staying.send(preflightCommand(waiting, UUID::random()));
    ASSERT_EQ(queued.kind, RuntimeEventKind::queued);
    // Puts a request of the leaving client behind the waiting one, so the drop has to clear a
    // reservation as well as a queue entry.
    ASSERT_EQ(leaving.send(preflightCommand(leavingQueued, UUID::random())).kind, RuntimeEventKind::queued);

    leaving.drop();
    // No generate or cancel is sent for the prepared request, so only the drop can make room for
    // the waiting one.
    EXPECT_EQ(statusOnceAdmitted(staying, waiting, queued).kind, RuntimeEventKind::preflighted);
    for (const UUID& gone : {prepared, leavingQueued}) {
        // The comparison is with the exact text, so a change of the service's wording has to be
        // made here too.
        EXPECT_EQ(staying.send(command(RuntimeCommandKind::queueStatus, gone)).message,
                  "No queued or prepared request exists for this request identity.");
    }
}

TEST_F(SharedServiceProcessTests, ACommandWhoseValuesOutgrowTheMemoryLeftIsRefusedAndOtherClientsGoOn) {
    if (!addressSpaceCanBeLimited) GTEST_SKIP() << "the sanitizers reserve the address space";
    const std::string negotiate = plainText(command(RuntimeCommandKind::negotiate).toJSON());
    for (const CrowdedCommand& c : crowdedCommands(negotiate)) {
        for (const std::uint64_t megabytes : c.megabytesLeft) {
            SCOPED_TRACE(c.trace(megabytes));
            // A new service for each size, so that memory taken in an earlier round does not shift
            // what is left in this one.
            auto service = start();
            Client staying(socketPath_);
            Client sending(socketPath_);
            ASSERT_EQ(staying.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
            // The shift turns megabytes into bytes: 64 becomes 67,108,864. The staying client has
            // been answered before this, so its connection is already being served when memory
            // gets short.
            service->limitAddressSpace(megabytes << 20);
            // Read when the memory left holds it, else refused: by the service, or by its connection,
            // which has no memory for the frame or no thread to serve it. An end of the connection
            // would be the service's end.
            try {
                EXPECT_EQ(sending.send(bytesFromText(c.text)).kind, RuntimeEventKind::negotiated);
            } catch (const platform::IPCError& error) {
                EXPECT_TRUE(error.domain() == RuntimeXPCWire::serviceErrorDomain ||
                            error.is(platform::IPCError::ConnectionCode::messageTooLarge) ||
                            error.is(platform::IPCError::ConnectionCode::refused))
                    << error.description();
            }
            // Lifted before the checks, which ask whether the service survived and not whether it
            // can work with little memory.
            service->limitAddressSpace(std::nullopt);
            EXPECT_EQ(staying.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
            EXPECT_EQ(Client(socketPath_).send(command(RuntimeCommandKind::negotiate)).kind,
                      RuntimeEventKind::negotiated);
            // With no time to wait this only asks whether the process has ended; any exit status,
            // even 0, fails the assertion.
            ASSERT_FALSE(service->waitForExit(0ms)) << service->readAllErrors();
        }
    }
}

TEST_F(SharedServiceProcessTests, TheServiceEndsOnceNoClientHasBeenConnectedForItsIdleLimit) {
    const std::string idleLimit = "PLOVEN_SERVICE_IDLE_SECONDS=1";
    auto unreached = start({idleLimit});
    EXPECT_EQ(unreached->waitForExit(10s), 0) << "a service that no client reaches";
    EXPECT_EQ(unreached->readAllErrors().find("PLOVEN_SERVICE_IDLE_SECONDS"), std::string::npos)
        << "an accepted limit is not remarked on";

    auto service = start({idleLimit});
    // A process of its own, so that killing it closes the connection without any farewell from
    // client code.
    ClientProcesses application{{startClientProcess(socketPath_)}};
    // Three times the limit of 1 s, so a service that did not count its client would have ended by
    // now.
    EXPECT_FALSE(service->waitForExit(3s)) << "a connected client keeps the service";
    ClientProcesses::end(application.processes.back());
    application.processes.clear();
    EXPECT_EQ(service->waitForExit(10s), 0) << "a killed application leaves it without clients";
    // The service ended by itself here, so it has removed its socket file, unlike a killed one.
    EXPECT_FALSE(std::filesystem::exists(socketPath_));
}

TEST_F(SharedServiceProcessTests, ARefusedIdleLimitIsNamedInStandardErrorAndTheLog) {
    const std::filesystem::path stateRoot = folder_.path() / "state";
    for (const char* value : {"0", "-1", "99999999", "abc", "3s", ""}) {
        SCOPED_TRACE(std::string("\"") + value + "\"");
        // The log of the previous value would otherwise satisfy the search for this one.
        std::filesystem::remove_all(stateRoot);
        auto service =
            start({std::string("PLOVEN_SERVICE_IDLE_SECONDS=") + value, "XDG_STATE_HOME=" + stateRoot.string()});
        std::optional<std::string> warning;
        // Other lines on standard error are passed over. An empty result means the output has
        // ended, and the assertion stops the loop there.
        while (!warning || warning->find("PLOVEN_SERVICE_IDLE_SECONDS") == std::string::npos) {
            warning = service->readErrorLine();
            ASSERT_TRUE(warning) << "standard error ended without naming the variable";
        }
        EXPECT_NE(warning->find("the service ends after 5 s without a client"), std::string::npos) << *warning;
        // The line goes to the log file just after standard error.
        const auto logged = [&] {
            // Opened anew at each poll. A file that does not exist yet reads as empty text and so
            // counts as not logged.
            std::ifstream log(stateRoot / "PLOVENDORUravuza" / "PLOVENDORUravuza.log");
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            return text.find("PLOVEN_SERVICE_IDLE_SECONDS is not a whole number of seconds") != std::string::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!logged() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(logged());
    }
}

TEST_F(SharedServiceProcessTests, ConnectionsLeftSilentOrQuietGiveWayToTheApplication) {
    // Four processes of sixteen connections each fill every place the service has.
    for (const bool speaking : {false, true}) {
        SCOPED_TRACE(speaking ? "every connection has spoken once" : "no connection has spoken");
        // A connection that has spoken keeps its place while it has been quiet for less than this.
        auto service = start({"PLOVEN_SERVICE_IDLE_SECONDS=1"});
        ClientProcesses holders;
        for (int i = 0; i < 4; ++i) holders.processes.push_back(startClientProcess(socketPath_, 16, speaking));
        // Every connection accepted: one socket each, and the listener's.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Four processes with 16 connections make 64 sockets, and the listener makes 65.
        while (socketCount(service->pid()) < 65 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // With a place still free the application would simply take it, and the test would not
        // show that a held connection gives way.
        ASSERT_GE(socketCount(service->pid()), 65U) << "the service did not accept every held connection";
        // Each was answered before its process held it.
        if (speaking) std::this_thread::sleep_for(1s);
        Client application(socketPath_);
        // An exception that left the loop would end the test before the round with speaking
        // connections.
        EXPECT_NO_THROW(
            EXPECT_EQ(application.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated));
    }
}

TEST_F(SharedServiceProcessTests, AnotherUsersProcessCannotReachTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto service = start();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path, so the fixture and service objects that fork
    // copied are not destroyed a second time.
    if (child == 0) {
        // The user is changed before connect because the kernel records a Unix peer's credentials
        // at that moment. Status 2 keeps a failed change from passing as a refusal.
        if (::setuid(65534) != 0) ::_exit(2);
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and its last byte is left alone, so the path stays terminated.
        std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
        // Being kept out by file permissions is as good a result as being disconnected, hence
        // status 0.
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(0);
        // Connected: the service must close the connection before reading anything.
        char byte = 0;
        (void)!::write(descriptor, "\0\0\0\1x", 5);
        ::_exit(::read(descriptor, &byte, 1) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFEXITED also makes a child that was ended by a signal count as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Client own(socketPath_);
    EXPECT_EQ(own.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
}

}  // namespace

}  // namespace ploven::sharedServiceProcessTests
