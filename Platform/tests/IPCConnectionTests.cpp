// The transport between this process and a peer process over a real socket.

#include "Platform/tests/BuildTreePath.hpp"
#include "Platform/tests/IPCTestSupport.hpp"

#include "Platform/IPC/IPCConnection.hpp"
#include "Platform/IPC/IPCFrame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

namespace platform {
namespace {

using testing::bytes;
using testing::callAndWait;

// Fixture that gives a test its own folder, peer process and connection. Nothing starts by itself:
// a test calls startPeer() or rawSocket(), or connects on its own, so peer_ and connection_ may
// stay null.
class IPCConnectionTests : public ::testing::Test {
protected:
    std::filesystem::path socketPath() const { return folder_.path() / "peer.sock"; }

    // Launches the peer in its "serve" mode and then connects to the same path. onCall serves the
    // calls the peer makes back to this side; tests without reverse calls leave it empty. The new
    // process is constructed before the old peer_ is released, so a test that starts a second peer
    // resets connection_ and peer_ first, or two peers would meet on one socket path.
    void startPeer(IPCCallHandler onCall = {}) {
        peer_ = std::make_unique<testing::PeerProcess>("serve", socketPath());
        connection_ = testing::connectWhenListening(socketPath(), std::move(onCall));
    }

    // A raw socket to the peer, for frames the transport itself would never write.
    IPCSocket rawSocket() {
        // startPeer() returns with a connection made, so the peer is already listening and the
        // plain connectTo() below needs no retry. That connection stays open next to the raw one.
        startPeer();
        int error = 0;
        IPCSocket socket = IPCSocket::connectTo(socketPath(), error);
        EXPECT_TRUE(socket) << error;
        return socket;
    }

    // Reads one frame the way the wire lays it out: the fixed-size prefix first, then exactly as
    // many bytes as it announces. A body that does not decode becomes a default frame, which
    // leaves it to the caller's comparison to fail. The EXPECTs do not stop the function; after a
    // failed prefix read the array is still zero and the body empty.
    static IPCFrame readFrame(const IPCSocket& socket) {
        std::array<std::uint8_t, IPCFrame::lengthPrefixSize> prefix{};
        EXPECT_TRUE(socket.readAll(prefix));
        IPCBytes body(IPCFrame::bodyLength(prefix));
        EXPECT_TRUE(socket.readAll(body));
        return IPCFrame::decodeBody(body).value_or(IPCFrame{});
    }

    // Members are destroyed in reverse order: the connection ends first, then the peer process
    // goes, and the folder with the socket file last.
    testing::TemporaryFolder folder_;
    std::unique_ptr<testing::PeerProcess> peer_;
    std::unique_ptr<IPCConnection> connection_;
};

TEST_F(IPCConnectionTests, PayloadsOfEverySizeComeBackIntact) {
    startPeer();
    // The sizes are nothing, one byte, one byte more than 64 KiB, and 8 MiB, which is still well
    // below the frame limit.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'537}, std::size_t{8} << 20}) {
        IPCBytes payload(size);
        // Neighbouring bytes differ and the sequence repeats after 256, so lost or reordered
        // pieces show up. With size 65'537 the first bytes are 1, 32, 63.
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + size);
        EXPECT_EQ(callAndWait(*connection_, "echo", payload), IPCResult(payload)) << size << " bytes";
    }
}

TEST_F(IPCConnectionTests, AnErrorKeepsItsDomainCodeAndDescription) {
    startPeer();
    // The negative code shows that the sign survives the trip along with both strings.
    EXPECT_EQ(callAndWait(*connection_, "fail", {}), IPCResult(IPCError("test.peer", -42, "A deliberate failure.")));
    EXPECT_EQ(callAndWait(*connection_, "noSuchMethod", {}),
              IPCResult(IPCError::connection(IPCError::ConnectionCode::unknownMethod)));
}

TEST_F(IPCConnectionTests, EveryCallIsAnsweredExactlyOnce) {
    startPeer();
    // A handler that lets its reply go unanswered still answers the caller.
    EXPECT_EQ(callAndWait(*connection_, "ignore", {}),
              IPCResult(IPCError::connection(IPCError::ConnectionCode::replyDropped)));
    // A second answer never reaches the wire: a stray answer would end the connection.
    EXPECT_EQ(callAndWait(*connection_, "twice", bytes("first")), IPCResult(bytes("first")));
    EXPECT_EQ(callAndWait(*connection_, "echo", bytes("after")), IPCResult(bytes("after")));
    EXPECT_TRUE(connection_->isOpen());
}

TEST_F(IPCConnectionTests, ManyConcurrentCallsEachReceiveTheirOwnAnswer) {
    startPeer();
    constexpr int threads = 8;
    constexpr int callsPerThread = 64;
    std::atomic<int> matching{0};
    std::atomic<int> answered{0};
    {
        std::vector<std::jthread> callers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop changes it while the thread is already
            // running; the counters are shared by reference.
            callers.emplace_back([&, t] {
                for (int i = 0; i < callsPerThread; ++i) {
                    const IPCBytes payload = bytes(std::to_string(t) + ":" + std::to_string(i));
                    // The handler takes its own copy of the payload, since the answer may arrive
                    // after this iteration's local is gone.
                    connection_->call("echo", payload, [&, payload](IPCResult result) {
                        // matching is raised before answered, so once answered reaches 8 * 64 =
                        // 512 the value of matching is final.
                        if (result == IPCResult(payload)) ++matching;
                        ++answered;
                    });
                }
            });
        }
    }
    // Leaving the block joined the callers, which means every call was issued, not that it was
    // answered. The deadline turns a lost answer into a failed expectation instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (answered < threads * callsPerThread && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(matching.load(), threads * callsPerThread);
}

TEST_F(IPCConnectionTests, CallsOfOneConnectionRunAtTheSameTime) {
    startPeer();
    // Each "meet" waits for all sixteen: they can only all succeed when they are served together.
    constexpr int meeting = 16;
    std::vector<testing::AwaitedAnswer> answers(meeting);
    // All calls go out before the first answer is awaited. Waiting inside this loop would block on
    // the first "meet", whose fifteen partners had not been sent yet.
    for (auto& answer : answers) connection_->call("meet", bytes(std::to_string(meeting)), answer.handler());
    for (auto& answer : answers) EXPECT_EQ(answer.get(), IPCResult(bytes("16")));
}

TEST_F(IPCConnectionTests, AReverseCallReachesTheClientAndItsAnswerGoesBack) {
    // "callBack" makes the peer call "ping" here with the same payload and return what this
    // handler answers: "hello" goes out, "hello!" comes back. The empty payload takes the error
    // branch, so the error crosses the connection twice and must keep domain, code and text.
    startPeer([](IPCIncomingCall call) {
        ASSERT_EQ(call.method, "ping");
        if (call.payload.empty()) {
            call.reply(IPCError("test.client", 3, "Nothing to ping."));
        } else {
            call.payload.push_back('!');
            call.reply(std::move(call.payload));
        }
    });
    EXPECT_EQ(callAndWait(*connection_, "callBack", bytes("hello")), IPCResult(bytes("hello!")));
    EXPECT_EQ(callAndWait(*connection_, "callBack", {}), IPCResult(IPCError("test.client", 3, "Nothing to ping.")));
}

TEST_F(IPCConnectionTests, ADroppedConnectionFailsEveryOutstandingCall) {
    startPeer();
    std::vector<testing::AwaitedAnswer> held(5);
    for (auto& answer : held) connection_->call("hold", {}, answer.handler());
    ASSERT_EQ(callAndWait(*connection_, "echo", bytes("sync")), IPCResult(bytes("sync")));  // the holds have arrived

    testing::AwaitedAnswer exit;
    // The peer ends on this call without answering it, so it fails in the same way as the five
    // held ones.
    connection_->call("exit", {}, exit.handler());
    const IPCResult interrupted = IPCError::connection(IPCError::ConnectionCode::interrupted);
    for (auto& answer : held) EXPECT_EQ(answer.get(), interrupted);
    EXPECT_EQ(exit.get(), interrupted);
    EXPECT_FALSE(connection_->isOpen());
    // A call begun after the connection has ended still gets its handler run, with the same error,
    // instead of waiting for an answer that cannot come.
    EXPECT_EQ(callAndWait(*connection_, "echo", {}), interrupted);
}

TEST_F(IPCConnectionTests, ClosingFailsOutstandingCallsBeforeItReturns) {
    startPeer();
    std::atomic<int> interrupted{0};
    for (int i = 0; i < 3; ++i) {
        connection_->call("hold", {}, [&](IPCResult result) {
            if (result == IPCResult(IPCError::connection(IPCError::ConnectionCode::interrupted))) ++interrupted;
        });
    }
    // The echo's answer shows that the connection is working while the three "hold" calls are
    // still open.
    ASSERT_EQ(callAndWait(*connection_, "echo", {}), IPCResult(IPCBytes{}));
    connection_->close();
    // There is no waiting before this check: close() itself must have run the three handlers by
    // the time it returns.
    EXPECT_EQ(interrupted.load(), 3);
    EXPECT_FALSE(connection_->isOpen());
}

TEST_F(IPCConnectionTests, AHandlerThatClosesItsOwnConnectionEndsItWithoutWaitingForItself) {
    std::promise<void> closed;
    std::atomic<bool> handlerReturned{false};
    // The handler uses the locals above by reference, so they have to outlive its thread. The
    // reset of connection_ further down, before the test ends, ensures that.
    startPeer([&](IPCIncomingCall call) {
        connection_->close();
        closed.set_value();
        call.reply(bytes("too late"));  // the connection has ended: nothing is sent
        // Keeps the handler running well after closed is set. If destroying the connection did not
        // wait for this thread, handlerReturned would still be false at the last check.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        handlerReturned = true;
    });
    testing::AwaitedAnswer answer;
    connection_->call("callBack", bytes("ping me"), answer.handler());
    // A close() that waited for its own handler would never return; the bounded wait reports that
    // as a failure.
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), IPCResult(IPCError::connection(IPCError::ConnectionCode::interrupted)));
    EXPECT_FALSE(connection_->isOpen());
    // Its owner's destruction still waits for the handler's thread.
    connection_.reset();
    EXPECT_TRUE(handlerReturned);
}

TEST_F(IPCConnectionTests, APayloadOverTheLimitFailsOnlyItsCall) {
    startPeer();
    // The payload alone has the size of a whole body, so the kind, call id and method in front of
    // it push the frame over the limit.
    EXPECT_EQ(callAndWait(*connection_, "echo", IPCBytes(IPCFrame::maximumBodyLength)),
              IPCResult(IPCError::connection(IPCError::ConnectionCode::messageTooLarge)));
    EXPECT_EQ(callAndWait(*connection_, "echo", bytes("still open")), IPCResult(bytes("still open")));
}

TEST_F(IPCConnectionTests, FramesSplitAcrossReadsOrSharingOneAreReadWhole) {
    const IPCSocket socket = rawSocket();
    const IPCBytes split = IPCFrame::makeCall(1, "echo", bytes("byte by byte")).encoded();
    // The frame has 31 bytes: 4 of prefix, 15 before the payload and 12 of payload. Written singly
    // with pauses, even the length prefix reaches the peer in pieces.
    for (const std::uint8_t byte : split) {
        ASSERT_TRUE(socket.writeAll(std::span(&byte, 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(readFrame(socket), IPCFrame::makeReply(1, bytes("byte by byte")));

    IPCBytes joined = IPCFrame::makeCall(2, "echo", bytes("two")).encoded();
    const IPCBytes second = IPCFrame::makeCall(3, "echo", bytes("three")).encoded();
    joined.insert(joined.end(), second.begin(), second.end());
    ASSERT_TRUE(socket.writeAll(joined));
    // Calls are served concurrently, so replies 2 and 3 may come in either order. Payloads are
    // matched by call id, and the set shows that both ids were answered.
    std::set<std::uint64_t> answered;
    for (int i = 0; i < 2; ++i) {
        const IPCFrame reply = readFrame(socket);
        EXPECT_EQ(reply.payload, bytes(reply.callID == 2 ? "two" : "three"));
        answered.insert(reply.callID);
    }
    EXPECT_EQ(answered, (std::set<std::uint64_t>{2, 3}));
}

TEST_F(IPCConnectionTests, AFrameExactlyAtTheLimitIsReadWholeAndOneByteMoreEndsTheConnection) {
    // A call whose body fills the limit: kind, call id, method length and "echo" take 15 bytes.
    IPCBytes frame = IPCFrame::makeCall(1, "echo", IPCBytes(IPCFrame::maximumBodyLength - 15, 7)).encoded();
    ASSERT_EQ(IPCFrame::bodyLength(std::span(frame).first<IPCFrame::lengthPrefixSize>()), IPCFrame::maximumBodyLength);
    {
        const IPCSocket socket = rawSocket();
        ASSERT_TRUE(socket.writeAll(frame));
        const IPCFrame reply = readFrame(socket);
        EXPECT_EQ(reply.kind, IPCFrame::Kind::reply);
        // A reply carries no method, so its header takes 9 bytes instead of 15. The echoed payload
        // therefore fits, with 6 bytes to spare.
        EXPECT_EQ(reply.payload.size(), IPCFrame::maximumBodyLength - 15);
    }
    // The next rawSocket() starts a peer on the same path, so the first one has to be gone before
    // that.
    connection_.reset();
    peer_.reset();
    // The same call with one payload byte more, its length prefix saying so: never answered.
    frame.push_back(7);
    frame[3] = 0x01;  // 0x04000000 + 1, big-endian
    ASSERT_EQ(IPCFrame::bodyLength(std::span(frame).first<IPCFrame::lengthPrefixSize>()), IPCFrame::maximumBodyLength + 1);
    const IPCSocket socket = rawSocket();
    // The peer may end the connection while the body is still being written.
    (void)socket.writeAll(frame);
    std::uint8_t byte = 0;
    EXPECT_FALSE(socket.readAll(std::span(&byte, 1)));
}

TEST_F(IPCConnectionTests, AnOversizedOrMalformedFrameEndsTheConnection) {
    IPCBytes unknownKind = IPCFrame::makeCall(1, "echo", {}).encoded();
    // The first byte after the prefix is the frame's kind.
    unknownKind[IPCFrame::lengthPrefixSize] = 9;
    // The short body announces 3 bytes, the kind and two of the eight call id bytes. The last case
    // is well formed, but the peer never made a call 77.
    const std::vector<std::pair<const char*, IPCBytes>> cases{
        {"a length one byte over the limit, without its body", {0x04, 0x00, 0x00, 0x01}},
        {"a body too short for its kind and call id", {0, 0, 0, 3, 1, 0, 0}},
        {"an unknown kind", unknownKind},
        {"an answer to no call", IPCFrame::makeReply(77, {}).encoded()},
    };
    for (const auto& [name, frame] : cases) {
        SCOPED_TRACE(name);
        const IPCSocket socket = rawSocket();
        ASSERT_TRUE(socket.writeAll(frame));
        std::uint8_t byte = 0;
        EXPECT_FALSE(socket.readAll(std::span(&byte, 1)));  // the peer closed its end
        // A fresh peer serves the next case, which keeps the cases independent of each other.
        connection_.reset();
        peer_.reset();
    }
}

TEST_F(IPCConnectionTests, AClientStartsTheServiceWhenNothingListens) {
    // The command holds the program followed by its arguments, the same mode and path that
    // startPeer() passes.
    IPCLaunchCommand launch{
        {platform::test::buildTreePath(IPC_TEST_PEER_PATH).string(), "serve", socketPath().string()}};
    connection_ = IPCConnection::connect(socketPath(), {}, launch);
    EXPECT_EQ(callAndWait(*connection_, "echo", bytes("launched")), IPCResult(bytes("launched")));
    callAndWait(*connection_, "exit", {});  // the launched peer is nobody's child: end it here
}

TEST_F(IPCConnectionTests, ConnectingFailsWhenNothingListensAndNothingCanBeStarted) {
    // connect() reports failure by throwing, never by an empty result here, so returning at all is
    // the failure. The text must also mention what went wrong, as the error code is the same in
    // the three cases.
    const auto expectInvalid = [&](const std::optional<IPCLaunchCommand>& launch, std::string_view mentions) {
        try {
            IPCConnection::connect(socketPath(), {}, launch);
            ADD_FAILURE() << "connected to nothing";
        } catch (const IPCError& error) {
            EXPECT_TRUE(error.is(IPCError::ConnectionCode::invalid));
            EXPECT_NE(error.description().find(mentions), std::string::npos) << error.description();
        }
    };
    expectInvalid(std::nullopt, socketPath().string());
    expectInvalid(IPCLaunchCommand{{(folder_.path() / "missing-service").string()}}, "could not be started");
    // Started, but never listening: given up after the timeout.
    expectInvalid(IPCLaunchCommand{{"/bin/true"}, std::chrono::milliseconds(200)}, socketPath().string());
}

}  // namespace
}  // namespace platform
