#pragma once

#include "Platform/IPC/IPCError.hpp"
#include "Platform/IPC/IPCFrame.hpp"
#include "Platform/IPC/IPCLaunchCommand.hpp"
#include "Platform/IPC/IPCSocket.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace platform {

namespace detail {
class ConnectionState;
}

// What a call comes back with: the answer's bytes or the error.
using IPCResult = std::variant<IPCBytes, IPCError>;
// Called exactly once per call, on one of the connection's threads; before `call` returns when
// the connection has already ended or the message is too large.
using IPCReplyHandler = std::function<void(IPCResult)>;

// The answer to one incoming call. Copies share one answer: the first to answer sends it, later
// answers are ignored, and when the last copy goes without answering the caller receives
// `replyDropped`, so every call is answered exactly once. Answering after the connection ended
// does nothing.
class IPCReply {
public:
    void operator()(IPCResult result) const;

private:
    friend class detail::ConnectionState;
    struct Answer;
    explicit IPCReply(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
    std::shared_ptr<Answer> answer_;
};

// The other end of a connection, for calls towards it (a server's reverse calls to its client).
// It does not keep the connection open: once the connection ends its calls fail at once with
// `interrupted`.
class IPCPeer {
public:
    void call(std::string_view method, IPCBytes payload, IPCReplyHandler reply) const;

private:
    friend class detail::ConnectionState;
    explicit IPCPeer(std::weak_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
    std::weak_ptr<detail::ConnectionState> state_;
};

struct IPCIncomingCall {
    std::string method;
    IPCBytes payload;
    IPCPeer caller;
    IPCReply reply;
};

// Runs each incoming call on a thread of its own, so calls of one connection run at the same time.
using IPCCallHandler = std::function<void(IPCIncomingCall)>;
// Called once, on a connection thread, when the connection ends for whatever reason.
using IPCDisconnectHandler = std::function<void()>;
// Starts one of a connection's threads running `body`; throws `std::system_error` (or
// `std::bad_alloc`) when the process has no thread to give.
using IPCThreadStarter = std::function<std::thread(std::function<void()> body)>;

// One end of a framed, bidirectional call channel over a Unix-domain stream socket. Both ends may
// call; each call is answered exactly once, by the other end or, when the connection ends first,
// with `interrupted`, or with the other end's refusal when it refused to serve the connection. A
// frame over the limit or one that does not decode ends the connection. Thread-safe.
class IPCConnection {
public:
    // Serves an already connected socket; without `onCall` every incoming call is answered with
    // `unknownMethod`. Throws `IPCError`: `invalid` when the process is out of descriptors to watch
    // it, `refused` (told to the other end too) when it has no thread to serve it. A thread that
    // cannot be started later ends the connection the same way.
    IPCConnection(IPCSocket socket, IPCCallHandler onCall, IPCDisconnectHandler onDisconnect = {},
                  IPCThreadStarter startThread = {});

    // Tells the other end of a socket that will not be served why, without waiting for it, and
    // closes the socket: the calls there fail with `reason`.
    static void refuse(IPCSocket socket, const IPCError& reason);

    // Connects to the server at `socketPath`, which must run as this process's user. When nothing
    // listens and `launch` is given, starts the service and retries until its timeout. Throws
    // `IPCError` (`invalid`).
    static std::unique_ptr<IPCConnection> connect(const std::filesystem::path& socketPath, IPCCallHandler onCall,
                                                  const std::optional<IPCLaunchCommand>& launch = std::nullopt);

    // Closes.
    ~IPCConnection();
    IPCConnection(const IPCConnection&) = delete;
    IPCConnection& operator=(const IPCConnection&) = delete;

    void call(std::string_view method, IPCBytes payload, IPCReplyHandler reply) const;
    // False once the connection has ended (the peer went away, a bad frame, or `close`).
    bool isOpen() const;
    // Whether a whole frame has come from the other end.
    bool hasReceivedFrame() const;
    // Since when the connection has been quiet: its last frame read or answer sent, or its start;
    // none while a call either way waits for its answer.
    std::optional<std::chrono::steady_clock::time_point> quietSince() const;
    // The process at the other end when the connection was made; 0 when unknown.
    pid_t peerProcessID() const { return peerProcessID_; }

    // Ends the connection, fails every outstanding call, lets the queued answers run and joins the
    // connection's threads. Called from one of this connection's own handlers, it does not wait
    // for that handler's thread; a later close (or the destruction) from another thread does.
    // Not to be called from two threads at once.
    void close();

private:
    pid_t peerProcessID_ = 0;
    std::shared_ptr<detail::ConnectionState> state_;
};

}  // namespace platform
