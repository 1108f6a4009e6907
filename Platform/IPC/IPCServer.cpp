#include "Platform/IPC/IPCServer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace platform {

namespace {

[[noreturn]] void fail(const std::filesystem::path& socketPath, const std::string& what, int errorNumber) {
    throw IPCError::connection(IPCError::ConnectionCode::invalid,
                               "Serving " + socketPath.string() + " failed: " + what + ": " +
                                   std::strerror(errorNumber) + ".");
}

}  // namespace

IPCServer::IPCServer(std::filesystem::path socketPath, IPCCallHandler onCall, uid_t allowedPeerUser,
                     IPCServerLimits limits)
    : IPCServer(
          std::move(socketPath), [onCall = std::move(onCall)] { return IPCConnectionHandlers{onCall, {}}; },
          allowedPeerUser, std::move(limits)) {}

IPCServer::IPCServer(std::filesystem::path socketPath, IPCAcceptHandler onAccept, uid_t allowedPeerUser,
                     IPCServerLimits limits)
    : socketPath_(std::move(socketPath)),
      onAccept_(std::move(onAccept)),
      allowedPeerUser_(allowedPeerUser),
      limits_(std::move(limits)) {
    // The lock decides which of two starting servers owns the path; the loser never touches the
    // socket file the winner serves on.
    const std::filesystem::path lockPath = socketPath_.native() + ".lock";
    lock_ = IPCSocket(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock_) fail(socketPath_, "opening its lock", errno);
    if (::flock(lock_.fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw IPCError::connection(IPCError::ConnectionCode::invalid,
                                       "Another server already serves " + socketPath_.string() + ".");
        }
        fail(socketPath_, "locking", errno);
    }
    ::unlink(socketPath_.c_str());  // a stale socket of a server that is gone

    // The socket is bound under a name of its own and moved to the served path once it listens with its
    // final mode: a client that sees the path never meets a refused connection or a socket others may open.
    const std::filesystem::path bindingPath = socketPath_.native() + ".binding";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bindingPath.native().size() >= sizeof(address.sun_path)) fail(socketPath_, "path too long", ENAMETOOLONG);
    std::memcpy(address.sun_path, bindingPath.c_str(), bindingPath.native().size() + 1);
    ::unlink(bindingPath.c_str());

    listener_ = IPCSocket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_) fail(socketPath_, "socket", errno);
    if (::bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        fail(socketPath_, "bind", errno);
    }
    if (::chmod(bindingPath.c_str(), 0600) != 0 || ::listen(listener_.fd(), SOMAXCONN) != 0 ||
        ::rename(bindingPath.c_str(), socketPath_.c_str()) != 0) {
        const int error = errno;
        ::unlink(bindingPath.c_str());
        fail(socketPath_, "listen", error);
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        const int error = errno;
        ::unlink(socketPath_.c_str());
        fail(socketPath_, "pipe", error);
    }
    wakeRead_ = IPCSocket(wake[0]);
    wakeWrite_ = IPCSocket(wake[1]);

    acceptThread_ = std::thread([this] { acceptLoop(); });
    reapThread_ = std::thread([this] { reapLoop(); });
}

IPCServer::~IPCServer() { stop(); }

void IPCServer::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    const std::uint8_t wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_.fd(), &wake, 1);
    acceptThread_.join();
    // Nothing reaches a stopping server: a client connecting while the served connections close
    // would sit in the backlog of a socket that is about to go.
    ::unlink(socketPath_.c_str());
    listener_.reset();

    ServedConnections connections;
    {
        const std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    connections.clear();  // each closes and joins its threads

    {
        const std::lock_guard lock(mutex_);
        closedAll_ = true;
    }
    ended_.notify_all();
    reapThread_.join();
    lock_.reset();
}

std::optional<std::chrono::steady_clock::time_point> IPCServer::idleSince() const {
    const std::lock_guard lock(mutex_);
    if (!connections_.empty()) return std::nullopt;
    return idleSince_;
}

void IPCServer::acceptLoop() {
    while (true) {
        pollfd watched[2] = {{listener_.fd(), POLLIN, 0}, {wakeRead_.fd(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        if (watched[0].revents != 0) accept();
    }
}

void IPCServer::accept() {
    IPCSocket socket(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) {
        // Out of descriptors: pause rather than spin on a listener that stays readable.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return;
    }
    if (!socket.peerHasUser(allowedPeerUser_)) return;  // closed unserved
    const pid_t peer = socket.peerProcessID();
    {
        const std::lock_guard lock(mutex_);
        if (const std::optional<IPCError> refusal = refusalLocked(peer); refusal && !makeRoomLocked(peer)) {
            IPCConnection::refuse(std::move(socket), *refusal);
            return;
        }
    }

    // Whatever fails here (no memory, no descriptor or thread to serve it) closes this connection
    // unserved and leaves the others and the server running.
    IPCConnectionHandlers handlers;
    try {
        handlers = onAccept_();
    } catch (const std::exception&) {
        IPCConnection::refuse(std::move(socket), IPCError::connection(IPCError::ConnectionCode::refused));
        return;
    }
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = nextConnectionID_++;
    try {
        // The end handler waits for this lock, so it always finds the connection registered. The
        // connection leaves the count before `onDisconnect` hears of its end.
        auto connection = std::make_unique<IPCConnection>(std::move(socket), std::move(handlers.onCall),
                                                          [this, id, ended = handlers.onDisconnect] {
                                                              connectionEnded(id);
                                                              if (ended) ended();
                                                          },
                                                          limits_.startThread);
        connections_.emplace(id, Served{std::move(connection), std::move(handlers.holdsWork)});
        ++connectionsPerPeer_[peer];
    } catch (const std::exception&) {
        if (handlers.onDisconnect) handlers.onDisconnect();
    }
}

std::optional<IPCError> IPCServer::refusalLocked(pid_t peer) const {
    if (connections_.size() >= limits_.maximumConnections) {
        return IPCError::connection(IPCError::ConnectionCode::refused, "It serves as many connections as it can.");
    }
    const auto found = connectionsPerPeer_.find(peer);
    if (found != connectionsPerPeer_.end() && found->second >= limits_.maximumConnectionsPerPeer) {
        return IPCError::connection(IPCError::ConnectionCode::refused,
                                    "It serves as many connections of one process as it can.");
    }
    return std::nullopt;
}

bool IPCServer::makeRoomLocked(pid_t peer) {
    const auto ofPeer = connectionsPerPeer_.find(peer);
    const bool peerFull = ofPeer != connectionsPerPeer_.end() && ofPeer->second >= limits_.maximumConnectionsPerPeer;
    const auto inTheWay = [&](const Served& served) { return !peerFull || served.connection->peerProcessID() == peer; };
    // Identifiers grow with time: the first found is the oldest.
    auto chosen = std::ranges::find_if(connections_, [&](const auto& entry) {
        return inTheWay(entry.second) && !entry.second.connection->hasReceivedFrame();
    });
    if (chosen == connections_.end()) {
        const auto quietBefore = std::chrono::steady_clock::now() - limits_.quietConnectionGrace;
        std::optional<std::chrono::steady_clock::time_point> quietest;
        for (auto entry = connections_.begin(); entry != connections_.end(); ++entry) {
            if (!inTheWay(entry->second)) continue;
            const std::optional<std::chrono::steady_clock::time_point> since = entry->second.connection->quietSince();
            if (!since || *since > quietBefore || (quietest && *since >= *quietest)) continue;
            if (entry->second.holdsWork && entry->second.holdsWork()) continue;
            quietest = since;
            chosen = entry;
        }
    }
    if (chosen == connections_.end()) return false;
    forgetLocked(chosen);
    return true;
}

void IPCServer::forgetLocked(ServedConnections::iterator served) {
    const auto peer = connectionsPerPeer_.find(served->second.connection->peerProcessID());
    if (peer != connectionsPerPeer_.end() && --peer->second == 0) connectionsPerPeer_.erase(peer);
    endedConnections_.push_back(std::move(served->second.connection));
    connections_.erase(served);
    if (connections_.empty()) idleSince_ = std::chrono::steady_clock::now();
    ended_.notify_all();
}

void IPCServer::connectionEnded(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;  // `stop` closes it, or it made room for a newer one
    forgetLocked(found);
}

void IPCServer::reapLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
        ended_.wait(lock, [this] { return closedAll_ || !endedConnections_.empty(); });
        std::vector<std::unique_ptr<IPCConnection>> ended;
        ended.swap(endedConnections_);
        if (ended.empty()) return;  // after `stop` has taken the rest, nothing can end any more
        lock.unlock();
        ended.clear();
        lock.lock();
    }
}

}  // namespace platform
