#pragma once

#include "Platform/IPC/IPCConnection.hpp"
#include "Platform/IPC/IPCSocket.hpp"

#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

// What serves one accepted connection: the handler of its calls, what runs once when it ends, and
// whether what serves it holds work for it beyond its calls in flight, which its end would give up
// (none: nothing is held).
struct IPCConnectionHandlers {
    IPCCallHandler onCall;
    IPCDisconnectHandler onDisconnect;
    std::function<bool()> holdsWork;
};
// Called once per accepted connection, before any of its frames is read.
using IPCAcceptHandler = std::function<IPCConnectionHandlers()>;

// How many connections a server serves at once. Each holds at least one thread while it is open,
// so the bounds keep the connections that peers open from taking every thread of the process.
struct IPCServerLimits {
    std::size_t maximumConnections = 64;
    // Of one peer process.
    std::size_t maximumConnectionsPerPeer = 16;
    // How long a connection with no call in flight and no work held stays quiet before it may give
    // its place to a new one.
    std::chrono::milliseconds quietConnectionGrace = std::chrono::seconds(5);
    // Starts each thread of a connection; the standard thread when empty.
    IPCThreadStarter startThread;
};

// Listens on a Unix-domain socket and serves every connection whose peer runs as
// `allowedPeerUser`; other peers are closed before any frame is read. A connection beyond the
// limits takes the place of the oldest connection in its way that has not sent a whole frame yet,
// else of the one in its way quiet the longest, for at least the grace, with no call in flight and
// no work held, so that connections left idle cannot keep out a client that speaks; when no
// connection in its way is either, or no thread can be started for it, it is refused before any
// frame is read: its peer's calls fail with `refused`, whose description says why.
// The socket's folder is expected to be private to the user; the socket itself is made 0600.
class IPCServer {
public:
    // Takes over a stale socket file; throws `IPCError` (`invalid`) when another server holds the
    // path or the socket cannot be set up.
    IPCServer(std::filesystem::path socketPath, IPCAcceptHandler onAccept, uid_t allowedPeerUser = ::getuid(),
              IPCServerLimits limits = {});
    // Every connection with the same call handler.
    IPCServer(std::filesystem::path socketPath, IPCCallHandler onCall, uid_t allowedPeerUser = ::getuid(),
              IPCServerLimits limits = {});
    // Stops.
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Stops accepting, closes every connection (failing their outstanding calls), joins every
    // thread and removes the socket file. Idempotent.
    void stop();

    // Since when no connection has been served (from the start, or since the last one ended); none
    // while one is.
    std::optional<std::chrono::steady_clock::time_point> idleSince() const;

private:
    void acceptLoop();
    void accept();
    // The refusal of a new connection of `peer` that the limits leave no room for; with `mutex_` held.
    std::optional<IPCError> refusalLocked(pid_t peer) const;
    // One connection served, and whether work is held for it.
    struct Served {
        std::unique_ptr<IPCConnection> connection;
        std::function<bool()> holdsWork;
    };
    using ServedConnections = std::map<std::uint64_t, Served>;

    // Makes room for a new connection of `peer` by closing a connection in its way (of `peer` when
    // its own share is full) that has sent no frame yet or has been quiet past the grace; false when
    // there is none. With `mutex_` held.
    bool makeRoomLocked(pid_t peer);
    // Hands a connection to the reaper; with `mutex_` held.
    void forgetLocked(ServedConnections::iterator served);
    void connectionEnded(std::uint64_t id);
    void reapLoop();

    const std::filesystem::path socketPath_;
    const IPCAcceptHandler onAccept_;
    const uid_t allowedPeerUser_;
    const IPCServerLimits limits_;
    // Owned descriptors besides the listener: the lock file, flock'ed for the server's lifetime so
    // that one server serves a path, and a pipe whose byte wakes the accept loop to stop.
    IPCSocket lock_;
    IPCSocket listener_;
    IPCSocket wakeRead_;
    IPCSocket wakeWrite_;

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::chrono::steady_clock::time_point idleSince_ = std::chrono::steady_clock::now();
    bool stopping_ = false;
    bool closedAll_ = false;  // every connection has been handed to `stop` or the reaper
    std::uint64_t nextConnectionID_ = 1;
    ServedConnections connections_;
    std::map<pid_t, std::size_t> connectionsPerPeer_;  // of `connections_`
    // Ended connections, closed by the reaper thread so that neither the accept loop nor a
    // connection's own thread waits for a connection's handlers.
    std::vector<std::unique_ptr<IPCConnection>> endedConnections_;

    std::thread acceptThread_;
    std::thread reapThread_;
};

}  // namespace platform
