/*
 * Checks that a later launch can reach the running instance through a local socket and raise its
 * activation signal. The running side serves requests from this thread's event loop, so the client
 * side works on another thread while the test spins the loop. Each test uses a socket in its own
 * temporary folder, which keeps instances of different tests apart.
 */
#include "PLOVENFaldimere/Shell/SingleInstanceActivation.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

namespace ploven::singleInstanceActivationTests {
namespace {

std::filesystem::path socketIn(const QTemporaryDir& folder) {
    return std::filesystem::path(folder.path().toStdString()) / "activation";
}

// The later launch runs on a thread of its own, as it would in a process of its own, while this
// thread's loop serves the running instance.
bool activateFromAnotherThread(const std::filesystem::path& socket) {
    // The path is captured by copy, so the other thread holds no reference into this one.
    auto answer = std::async(std::launch::async, [socket] { return SingleInstanceActivation(socket).activateRunningInstance(); });
    // A zero wait only polls. Blocking on the answer here would stop the loop that has to serve
    // the request.
    eventLoopTesting::spinUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
}

}  // namespace

TEST(SingleInstanceActivation, ALaterLaunchActivatesTheRunningInstance) {
    QTemporaryDir folder;
    const auto socket = socketIn(folder);
    // The folder is new, so there is no socket file to connect to.
    EXPECT_FALSE(SingleInstanceActivation(socket).activateRunningInstance(100)) << "nobody listens yet";

    SingleInstanceActivation running(socket);
    ASSERT_TRUE(running.listen());
    int activations = 0;
    QObject::connect(&running, &SingleInstanceActivation::activationRequested, [&] { ++activations; });

    EXPECT_TRUE(activateFromAnotherThread(socket));
    EXPECT_TRUE(activateFromAnotherThread(socket));
    EXPECT_EQ(activations, 2);
}

TEST(SingleInstanceActivation, OtherBytesActivateNothingAndAStaleSocketIsReplaced) {
    QTemporaryDir folder;
    const auto socket = socketIn(folder);
    {
        // An instance that ended without removing its socket file.
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy leaves out the last byte, so the path stays
        // terminated.
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(descriptor);
        // Binding created the file, and closing the descriptor does not remove it.
        ASSERT_TRUE(std::filesystem::exists(socket));
    }
    SingleInstanceActivation running(socket);
    ASSERT_TRUE(running.listen());
    int activations = 0;
    QObject::connect(&running, &SingleInstanceActivation::activationRequested, [&] { ++activations; });

    auto stranger = std::async(std::launch::async, [socket] {
        QLocalSocket client;
        client.connectToServer(QString::fromStdString(socket.string()));
        // Different from the empty reply expected below, so a failed connection cannot pass for a
        // refused request.
        if (!client.waitForConnected(1000)) return QByteArray("no connection");
        client.write("quit\n");
        client.waitForBytesWritten(1000);
        client.waitForReadyRead(500);
        return client.readAll();
    });
    eventLoopTesting::spinUntil([&] { return stranger.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(stranger.get(), QByteArray());
    EXPECT_EQ(activations, 0);
    // The unknown request must not stop the instance from serving the next one.
    EXPECT_TRUE(activateFromAnotherThread(socket));
    EXPECT_EQ(activations, 1);
}

}  // namespace ploven::singleInstanceActivationTests
