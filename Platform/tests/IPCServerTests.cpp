// The server side of the transport, served in this process to clients here and in a peer process.

#include "Platform/tests/IPCTestSupport.hpp"

#include "Platform/IPC/IPCServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform {
namespace {

using testing::bytes;
using testing::callAndWait;

// What a caller gets when the connection ends before its call is answered.
const IPCResult interrupted = IPCError::connection(IPCError::ConnectionCode::interrupted);

void echo(IPCIncomingCall call) { call.reply(std::move(call.payload)); }

// Fixture with just a folder and a path. Servers are locals of the tests, so they are destroyed
// before the folder that holds their socket.
class IPCServerTests : public ::testing::Test {
protected:
    std::filesystem::path socketPath() const { return folder_.path() / "server.sock"; }
    testing::TemporaryFolder folder_;
};

TEST_F(IPCServerTests, ThePeerCheckAdmitsOnlyTheExpectedUser) {
    int ends[2];
    // Both ends belong to this process, so the user and process id the system reports for the peer
    // are the test's own.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const IPCSocket mine(ends[0]);
    const IPCSocket theirs(ends[1]);
    EXPECT_TRUE(mine.peerHasUser(::getuid()));
    EXPECT_FALSE(mine.peerHasUser(::getuid() + 1));
    EXPECT_FALSE(IPCSocket().peerHasUser(::getuid()));  // no socket, no peer
    EXPECT_EQ(mine.peerProcessID(), ::getpid());
    EXPECT_EQ(IPCSocket().peerProcessID(), 0);
}

TEST_F(IPCServerTests, APeerOfAnotherUserIsClosedUnserved) {
    std::atomic<bool> served{false};
    // The third argument is the user whose connections are served. One more than our own id makes
    // this process a stranger.
    IPCServer server(socketPath(), [&](IPCIncomingCall call) {
        served = true;
        echo(std::move(call));
    }, ::getuid() + 1);
    // Connecting still succeeds, because the user is checked on the server's side of an
    // established connection. The rejection shows in the first call, which is interrupted.
    const auto connection = IPCConnection::connect(socketPath(), {});
    EXPECT_EQ(callAndWait(*connection, "echo", bytes("let me in")), interrupted);
    EXPECT_FALSE(served);
}

TEST_F(IPCServerTests, EachConnectionHasItsOwnHandlersAndItsEndIsToldOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    int accepted = 0;
    std::vector<int> ended;
    // This form of the server takes a function that makes the handlers for a new connection. Each
    // connection captures its own number by value, so "which" tells the connections apart and the
    // end handler records which of them ended.
    IPCServer server(socketPath(), [&] {
        const std::lock_guard lock(mutex);
        const int number = ++accepted;
        return IPCConnectionHandlers{[number](IPCIncomingCall call) { call.reply(bytes(std::to_string(number))); },
                                     [&, number] {
                                         const std::lock_guard endLock(mutex);
                                         ended.push_back(number);
                                         changed.notify_all();
                                     }};
    });
    auto first = IPCConnection::connect(socketPath(), {});
    auto second = IPCConnection::connect(socketPath(), {});
    EXPECT_EQ(callAndWait(*first, "which", {}), IPCResult(bytes("1")));
    EXPECT_EQ(callAndWait(*second, "which", {}), IPCResult(bytes("2")));
    first.reset();
    {
        std::unique_lock lock(mutex);
        // The server notices the closed client on a thread of its own. The wait releases the
        // mutex, which the end handler needs to record the number.
        changed.wait(lock, [&] { return !ended.empty(); });
        EXPECT_EQ(ended, std::vector<int>{1}) << "the other connection goes on";
    }
    EXPECT_EQ(callAndWait(*second, "which", {}), IPCResult(bytes("2")));
    // Called without holding the mutex, since the end handler of the second connection locks it
    // while stop() is running.
    server.stop();
    const std::lock_guard lock(mutex);
    // Read without waiting: stop() returns after the end handlers have run. Exactly two entries
    // show that neither end was told twice.
    EXPECT_EQ(ended, (std::vector<int>{1, 2})) << "stopping ends the rest";
}

TEST_F(IPCServerTests, OneServerServesAPathAndAStaleSocketIsTakenOver) {
    {
        // What a crashed server leaves: a socket file nobody listens on.
        const IPCSocket stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        // bind() creates the file. Without a listen() it refuses connections, and closing the
        // descriptor does not remove it.
        ASSERT_EQ(::bind(stale.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(socketPath()));

    IPCServer server(socketPath(), echo);
    try {
        // The path is in use by a live server, unlike the stale file before, so the constructor
        // has to throw.
        IPCServer second(socketPath(), echo);
        ADD_FAILURE() << "two servers on one path";
    } catch (const IPCError& error) {
        EXPECT_TRUE(error.is(IPCError::ConnectionCode::invalid));
    }
    const auto connection = IPCConnection::connect(socketPath(), {});
    // The failed second server must have left the path alone, or a new client could not reach the
    // first one.
    EXPECT_EQ(callAndWait(*connection, "echo", bytes("first")), IPCResult(bytes("first")));
    // Masked to the nine permission bits, the mode must be 0600: read and write for the owner,
    // nothing for others.
    EXPECT_EQ((std::filesystem::status(socketPath()).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(IPCServerTests, TheServedPathAppearsOnlyOnceTheSocketListens) {
    // Clients of a starting service wait for the path and connect at once: a connection refused between
    // binding and listening would fail their start.
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::atomic<bool> refused{false};
        // The client starts before the server and retries without a pause, so that it is likely to
        // hit the moment the path appears. One try would seldom meet that window, hence the 200
        // attempts.
        std::thread client([&] {
            const IPCSocket socket(::socket(AF_UNIX, SOCK_STREAM, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, socketPath().c_str());
            // Errors such as a missing file mean that the server has not got that far, and the
            // loop goes on.
            while (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                // Before the path exists; once it does, a refusal is the fault.
                if (errno == ECONNREFUSED) {
                    refused = true;
                    return;
                }
            }
        });
        {
            IPCServer server(socketPath(), echo);
            // Joined while the server still lives. Were the server destroyed first, a client that
            // had not connected yet would find no path and loop for good.
            client.join();
        }
        ASSERT_FALSE(refused) << "attempt " << attempt;
        // No file by this neighbouring name may remain after a server has come and gone.
        EXPECT_FALSE(std::filesystem::exists(socketPath().native() + ".binding"));
    }
}

TEST_F(IPCServerTests, StoppingJoinsRunningHandlersFailsOutstandingCallsAndRemovesTheSocket) {
    std::mutex heldMutex;
    std::vector<IPCReply> held;
    std::atomic<int> finished{0};
    std::promise<void> started;
    IPCServer server(socketPath(), [&](IPCIncomingCall call) {
        if (call.method == "hold") {
            const std::lock_guard lock(heldMutex);
            // Keeping a copy of the reply leaves the call open after the handler returns, so that
            // stop() finds an outstanding call.
            held.push_back(call.reply);
            return;
        }
        // A promise can be set once, so the test sends a single call that reaches this line.
        started.set_value();
        // Keeps the handler busy while stop() is called. Without joining it, stop() could return
        // with finished still 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
    });
    const auto connection = IPCConnection::connect(socketPath(), {});
    testing::AwaitedAnswer holding;
    testing::AwaitedAnswer working;
    connection->call("hold", {}, holding.handler());
    connection->call("work", {}, working.handler());
    // Stopping begins once the "work" handler is known to be running.
    started.get_future().wait();

    server.stop();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(holding.get(), interrupted);
    // The handler returned without replying, but by then the connection was ending, so the caller
    // learns of the interruption and not of a dropped reply.
    EXPECT_EQ(working.get(), interrupted);
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    const std::lock_guard lock(heldMutex);
    for (const IPCReply& reply : held) reply(IPCBytes{});  // answering a closed connection is harmless
}

TEST_F(IPCServerTests, AReverseCallFailsWhenTheClientProcessDies) {
    // Declared before the server, so that the handler which fills it cannot outlive it.
    testing::AwaitedAnswer reverse;
    IPCServer server(socketPath(), [&](IPCIncomingCall call) {
        // Calls back into the client process over the connection the client opened. The client
        // dies on "die" without answering, and this side must be told.
        if (call.method == "start") call.caller.call("die", {}, reverse.handler());
    });
    testing::PeerProcess client("call-then-die", socketPath());
    EXPECT_EQ(reverse.get(), interrupted);
    // The client must have ended by exiting, not by a signal.
    EXPECT_TRUE(WIFEXITED(client.exitStatus()));
}

TEST_F(IPCServerTests, ReverseCallsOnAnEndedConnectionFailAtOnce) {
    std::promise<IPCPeer> caller;
    IPCServer server(socketPath(), [&](IPCIncomingCall call) {
        // The peer handle is taken out of the handler and used after the connection is gone. The
        // promise allows this once, which is why a single "hello" is sent.
        caller.set_value(call.caller);
        call.reply(IPCBytes{});
    });
    auto connection = IPCConnection::connect(socketPath(), {});
    callAndWait(*connection, "hello", {});
    const IPCPeer peer = caller.get_future().get();
    connection.reset();

    // The server learns of the end asynchronously; once it has, calls fail without waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Starts as a value other than the expected error, so the final check cannot pass without a
    // failed call.
    IPCResult result = IPCBytes{};
    while (std::chrono::steady_clock::now() < deadline) {
        // A new answer for each attempt, as an answer belongs to one call.
        testing::AwaitedAnswer answer;
        peer.call("ping", {}, answer.handler());
        result = answer.get();
        if (result == interrupted) break;
    }
    EXPECT_EQ(result, interrupted);
}

// The refusal a connection's calls fail with.
IPCResult refusal(std::string_view why) {
    return IPCError::connection(IPCError::ConnectionCode::refused, why);
}

TEST_F(IPCServerTests, AConnectionWithoutAThreadIsRefusedAndTheServerServesOn) {
    // How many threads may still start; below zero, any number.
    std::atomic<int> startsLeft{-1};
    std::atomic<int> served{0};
    IPCServerLimits limits;
    // Stands in for the server's way of starting threads. When the count is used up it throws the
    // error std::thread itself throws when the system has no thread to give; a count of -1 never
    // reaches zero.
    limits.startThread = [&](std::function<void()> body) {
        if (startsLeft.load() == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (startsLeft.load() > 0) --startsLeft;
        return std::thread(std::move(body));
    };
    IPCServer server(socketPath(), [&](IPCIncomingCall call) {
        ++served;
        echo(std::move(call));
    }, ::getuid(), limits);
    struct Case {
        const char* name;
        int startsLeft;
    };
    // The first thread waits for the connection's first frame; reading it takes a second one, which
    // waits for the next frame while the first handles it.
    for (const Case& c : {Case{"no first thread", 0}, Case{"no second thread", 1}}) {
        SCOPED_TRACE(c.name);
        // Set before connecting, so the count applies to this connection's threads. With 1, the
        // first thread starts and reads the "echo" frame, the second start throws, and the call is
        // refused before any handler sees it; served therefore stays 0 in both cases.
        startsLeft = c.startsLeft;
        const auto connection = IPCConnection::connect(socketPath(), {});
        EXPECT_EQ(callAndWait(*connection, "echo", bytes("hello")), refusal("It has no thread left to serve it."));
        EXPECT_EQ(callAndWait(*connection, "echo", bytes("again")), refusal("It has no thread left to serve it."))
            << "later calls learn the same";
        EXPECT_EQ(served.load(), 0);
    }
    startsLeft = -1;
    // The limit is lifted and the same server must accept and serve again, so running out of
    // threads did not stop it from accepting.
    const auto connection = IPCConnection::connect(socketPath(), {});
    EXPECT_EQ(callAndWait(*connection, "echo", bytes("served")), IPCResult(bytes("served")));
}

TEST_F(IPCServerTests, ConnectionsBeyondTheBoundsOfAPeerOrOfAllAreRefused) {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int ended = 0;
    // Room for three connections in total and two from one process, so that either bound can be
    // reached while the other is not.
    IPCServer server(
        socketPath(),
        [&] {
            return IPCConnectionHandlers{[&](IPCIncomingCall call) {
                                             if (call.method == "start") {
                                                 const std::lock_guard lock(mutex);
                                                 ++started;
                                                 changed.notify_all();
                                             }
                                             echo(std::move(call));
                                         },
                                         [&] {
                                             const std::lock_guard lock(mutex);
                                             ++ended;
                                             changed.notify_all();
                                         }};
        },
        ::getuid(), IPCServerLimits{.maximumConnections = 3, .maximumConnectionsPerPeer = 2});
    // Takes the counter by reference and reads it under the mutex the handlers write it with. The
    // counters only grow, so reaching the value is enough.
    const auto waitFor = [&](const int& count, int value) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= value; }));
    };
    auto first = IPCConnection::connect(socketPath(), {});
    const auto second = IPCConnection::connect(socketPath(), {});
    // The two answers show that both connections were admitted before the third one is tried.
    EXPECT_EQ(callAndWait(*first, "echo", bytes("1")), IPCResult(bytes("1")));
    EXPECT_EQ(callAndWait(*second, "echo", bytes("2")), IPCResult(bytes("2")));
    const auto third = IPCConnection::connect(socketPath(), {});
    // Two of three places are taken, so it is the bound for one process that refuses this
    // connection.
    EXPECT_EQ(callAndWait(*third, "echo", bytes("3")), refusal("It serves as many connections of one process as it can."));

    // Another process has room of its own.
    testing::PeerProcess other("call-then-die", socketPath());
    waitFor(started, 1);
    // One connection here ends: its room is free again, and a third process takes it.
    first.reset();
    // The server frees the place when it notices the end, not when the client closes. Starting the
    // next process earlier could find the server still full.
    waitFor(ended, 1);
    testing::PeerProcess another("call-then-die", socketPath());
    waitFor(started, 2);
    // This process holds one connection, below its bound, but all of them are taken.
    const auto fourth = IPCConnection::connect(socketPath(), {});
    // The three places are held by second and the two other processes. The text differs from the
    // one for a single process, which shows which bound was met.
    EXPECT_EQ(callAndWait(*fourth, "echo", bytes("4")), refusal("It serves as many connections as it can."));
    EXPECT_EQ(callAndWait(*second, "echo", bytes("2")), IPCResult(bytes("2"))) << "the admitted ones are served on";
}

TEST_F(IPCServerTests, AConnectionQuietPastTheGraceGivesItsPlaceAndOneInUseKeepsIt) {
    struct Case {
        const char* name;
        std::string_view call;  // what each of the two connections that fill the server calls
        std::chrono::milliseconds grace;
        bool holdsWork;
        bool givesWay;
    };
    // One row for each reason a connection may keep its place, after the one row that loses it.
    // Where something other than the grace is tested, the grace is zero, so that reason alone
    // protects the connection.
    const Case cases[] = {
        {"answered, quiet past the grace", "echo", std::chrono::milliseconds(0), false, true},
        {"answered, quiet within the grace", "echo", std::chrono::hours(1), false, false},
        {"answered, with work held for it", "echo", std::chrono::milliseconds(0), true, false},
        {"its call unanswered", "hold", std::chrono::milliseconds(0), false, false},
        {"the server's call to it unanswered", "ask back", std::chrono::milliseconds(0), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable changed;
        int ended = 0;
        // Replies kept by the server's handler in the "hold" row and by the clients' handler in
        // the "ask back" row. They must stay alive during the row, as it depends on those calls
        // remaining open. The objects here are declared outside the block so that they outlast the
        // server and its clients.
        std::vector<IPCReply> held;  // calls left unanswered, on either side
        {
            IPCServer server(
                socketPath(),
                [&] {
                    return IPCConnectionHandlers{[&](IPCIncomingCall call) {
                                                     if (call.method == "hold") {
                                                         const std::lock_guard lock(mutex);
                                                         held.push_back(call.reply);
                                                         changed.notify_all();
                                                         return;
                                                     }
                                                     if (call.method == "ask back") {
                                                         // The reverse call stays open because the client
                                                         // keeps its reply, while "ask back" itself is
                                                         // answered below. What remains outstanding is the
                                                         // server's call alone.
                                                         call.caller.call("ask", {}, [](IPCResult) {});
                                                     }
                                                     echo(std::move(call));
                                                 },
                                                 [&] {
                                                     const std::lock_guard lock(mutex);
                                                     ++ended;
                                                     changed.notify_all();
                                                 },
                                                 [holdsWork = c.holdsWork] { return holdsWork; }};
                },
                ::getuid(),
                IPCServerLimits{
                    .maximumConnections = 2, .maximumConnectionsPerPeer = 2, .quietConnectionGrace = c.grace});
            const IPCCallHandler holding = [&](IPCIncomingCall call) {
                const std::lock_guard lock(mutex);
                held.push_back(call.reply);
            };
            const auto first = IPCConnection::connect(socketPath(), holding);
            const auto second = IPCConnection::connect(socketPath(), holding);
            // The first connection finishes its call before the second begins, which makes it the
            // one that has been quiet longer.
            for (const auto* connection : {first.get(), second.get()}) {
                if (c.call == "hold") {
                    // Not awaited, because this call is never answered; the wait below looks for
                    // its reply in held instead.
                    connection->call(c.call, {}, [](IPCResult) {});
                } else {
                    EXPECT_EQ(callAndWait(*connection, c.call, bytes("in use")), IPCResult(bytes("in use")));
                }
            }
            // A frame of each has been read, so neither is silent.
            {
                std::unique_lock lock(mutex);
                // For the other rows the condition holds at once, as their answers already proved
                // that the frames were read.
                ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                             [&] { return c.call != "hold" || held.size() == 2; }));
            }
            // The server is full with two connections, so this third one either takes the place of
            // a quiet one or is refused.
            const auto newcomer = IPCConnection::connect(socketPath(), {});
            if (c.givesWay) {
                EXPECT_EQ(callAndWait(*newcomer, "echo", bytes("new")), IPCResult(bytes("new")));
                std::unique_lock lock(mutex);
                ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return ended == 1; }));
                // Released before the next calls, since an end handler that ran meanwhile would
                // block on this mutex.
                lock.unlock();
                EXPECT_EQ(callAndWait(*first, "echo", bytes("1")), interrupted) << "the quiet the longest gave way";
                EXPECT_EQ(callAndWait(*second, "echo", bytes("2")), IPCResult(bytes("2")));
            } else {
                // Both bounds are 2 and both are met here; the refusal expected is the one for the
                // total.
                EXPECT_EQ(callAndWait(*newcomer, "echo", bytes("new")),
                          refusal("It serves as many connections as it can."));
            }
        }
        // The clients and the server are gone by now, so letting go of the kept replies can no
        // longer change the outcome of a call.
        const std::lock_guard lock(mutex);
        held.clear();
    }
}

}  // namespace
}  // namespace platform
