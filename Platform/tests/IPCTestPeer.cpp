// The other process of the transport tests.
//   IPCTestPeer serve <socket>        a server with the test methods below
//   IPCTestPeer call-then-die <socket> a client that calls "start" and dies when called back with "die"
// Either leaves after a minute at the latest, so a failed test leaves nothing running.

#include "Platform/IPC/IPCConnection.hpp"
#include "Platform/IPC/IPCServer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::IPCBytes;
using platform::IPCError;
using platform::IPCIncomingCall;
using platform::IPCReply;
using platform::IPCResult;

constexpr auto lifetime = std::chrono::seconds(60);

std::mutex heldMutex;
std::vector<IPCReply> heldReplies;

// "meet": every call waits until as many calls as its payload names have arrived.
std::mutex meetingMutex;
std::condition_variable meetingChanged;
int meetingArrivals = 0;

void meet(IPCIncomingCall call) {
    const int expected = std::stoi(std::string(call.payload.begin(), call.payload.end()));
    std::unique_lock lock(meetingMutex);
    ++meetingArrivals;
    meetingChanged.notify_all();
    if (meetingChanged.wait_for(lock, std::chrono::seconds(20), [&] { return meetingArrivals >= expected; })) {
        call.reply(call.payload);
    } else {
        call.reply(IPCError("test.peer", 2, "Not everyone came."));
    }
}

void serve(IPCIncomingCall call) {
    const std::string& method = call.method;
    if (method == "echo") {
        call.reply(std::move(call.payload));
    } else if (method == "fail") {
        call.reply(IPCError("test.peer", -42, "A deliberate failure."));
    } else if (method == "ignore") {
        // Dropped unanswered.
    } else if (method == "twice") {
        call.reply(call.payload);
        call.reply(IPCBytes{'x'});
    } else if (method == "hold") {
        const std::lock_guard lock(heldMutex);
        heldReplies.push_back(call.reply);
    } else if (method == "meet") {
        meet(std::move(call));
    } else if (method == "callBack") {
        call.caller.call("ping", std::move(call.payload),
                         [reply = call.reply](IPCResult result) { reply(std::move(result)); });
    } else if (method == "exit") {
        ::_exit(0);
    } else {
        call.reply(IPCError::connection(IPCError::ConnectionCode::unknownMethod));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: IPCTestPeer serve|call-then-die <socket>\n");
        return 2;
    }
    const std::string mode = argv[1];
    try {
        if (mode == "serve") {
            platform::IPCServer server(argv[2], serve);
            std::this_thread::sleep_for(lifetime);
            return 0;
        }
        if (mode == "call-then-die") {
            auto connection = platform::IPCConnection::connect(argv[2], [](IPCIncomingCall call) {
                if (call.method == "die") ::_exit(0);
            });
            connection->call("start", {}, [](IPCResult) {});
            std::this_thread::sleep_for(lifetime);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "IPCTestPeer: %s\n", error.what());
        return 1;
    }
    return 2;
}
