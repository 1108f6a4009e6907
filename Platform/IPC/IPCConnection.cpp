#include "Platform/IPC/IPCConnection.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// A failure frame with this number answers no call (each side numbers its calls from 1): it is the
// other end's refusal to serve the connection.
constexpr std::uint64_t refusalCallID = 0;

IPCBytes refusalFrame(const IPCError& reason) {
    try {
        return IPCFrame::makeFailure(refusalCallID, reason).encoded();
    } catch (const IPCError&) {
        return IPCFrame::makeFailure(refusalCallID, IPCError::connection(IPCError::ConnectionCode::refused)).encoded();
    }
}

std::thread startStandardThread(std::function<void()> body) { return std::thread(std::move(body)); }

// The connection whose worker runs on this thread, if any.
thread_local const void* servedConnection = nullptr;

}  // namespace

namespace detail {

// Shared by the owning `IPCConnection`, the connection's threads (each keeps it alive while it
// runs), and weakly by replies and peers that may outlive the connection.
class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
public:
    ConnectionState(IPCSocket socket, IPCCallHandler onCall, IPCDisconnectHandler onDisconnect,
                    IPCThreadStarter startThread)
        : socket_(std::move(socket)), onCall_(std::move(onCall)), onDisconnect_(std::move(onDisconnect)),
          startThread_(startThread ? std::move(startThread) : IPCThreadStarter(startStandardThread)),
          readiness_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event wakeEvent{EPOLLIN, {.u64 = wakeTag}};
        if (!readiness_ || !wake_ || ::epoll_ctl(readiness_.fd(), EPOLL_CTL_ADD, wake_.fd(), &wakeEvent) != 0 ||
            !watchSocket(EPOLL_CTL_ADD)) {
            throw IPCError::connection(IPCError::ConnectionCode::invalid,
                                       std::string("Serving a connection failed: ") + std::strerror(errno) + ".");
        }
    }

    void start() {
        const std::lock_guard lock(tasksMutex_);
        if (!startWorkerLocked()) {
            const IPCError refusal = noThreadRefusal();
            writeBytes(refusalFrame(refusal));
            throw refusal;
        }
    }

    void call(std::string_view method, IPCBytes payload, IPCReplyHandler reply) {
        const std::uint64_t callID = nextCallID_.fetch_add(1);
        IPCBytes bytes;
        try {
            bytes = IPCFrame::makeCall(callID, std::string(method), std::move(payload)).encoded();
        } catch (const IPCError& error) {
            reply(error);
            return;
        }
        {
            std::unique_lock lock(mutex_);
            if (ended_) {
                const IPCError reason = endReason_;
                lock.unlock();
                reply(reason);
                return;
            }
            pending_.emplace(callID, std::move(reply));
        }
        // A failed write shuts the socket down; the reader then fails this call with the rest.
        writeBytes(bytes);
    }

    bool isOpen() const {
        const std::lock_guard lock(mutex_);
        return !ended_;
    }

    bool hasReceivedFrame() const { return framed_; }

    std::optional<std::chrono::steady_clock::time_point> quietSince() const {
        const std::lock_guard lock(mutex_);
        if (unansweredCalls_ > 0 || !pending_.empty()) return std::nullopt;
        return lastFrame_;
    }

    // A handler of the connection's own that closes it is left running on its thread, kept here;
    // the state ends on that thread only when nothing else holds it.
    ~ConnectionState() { joinOrDetach(closedFromWithin_); }

    void close() {
        if (closing_.exchange(true)) {
            // Another handler's close never waits: the first close joins its thread.
            if (servedConnection != this) awaitClosed();
            return;
        }
        socket_.shutdown();
        // A worker reads the end the shutdown makes (one is always waiting for the socket until then),
        // which fails every outstanding call.
        {
            std::unique_lock lock(tasksMutex_);
            tasksChanged_.wait(lock, [this] { return readerEnded_; });
        }
        stopWorkers();
        {
            const std::lock_guard lock(writeMutex_);
            socket_.reset();
        }
        {
            const std::lock_guard lock(tasksMutex_);
            closed_ = true;
        }
        tasksChanged_.notify_all();
    }

    void answer(std::uint64_t callID, IPCResult result) noexcept {
        {
            const std::lock_guard lock(mutex_);
            --unansweredCalls_;
            lastFrame_ = std::chrono::steady_clock::now();
        }
        IPCFrame frame = std::holds_alternative<IPCBytes>(result)
                             ? IPCFrame::makeReply(callID, std::move(std::get<IPCBytes>(result)))
                             : IPCFrame::makeFailure(callID, std::move(std::get<IPCError>(result)));
        IPCBytes bytes;
        try {
            bytes = frame.encoded();
        } catch (const IPCError& error) {
            bytes = IPCFrame::makeFailure(callID, error).encoded();
        }
        writeBytes(bytes);
    }

private:
    static void joinOrDetach(std::thread& thread) {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id()) {
            // Its last step is this destruction: none of the connection's code runs on it any more.
            thread.detach();
        } else {
            thread.join();
        }
    }

    // Waits until the first close has ended and for the handler that began it, when one did.
    void awaitClosed() {
        std::thread closer;
        {
            std::unique_lock lock(tasksMutex_);
            tasksChanged_.wait(lock, [this] { return closed_; });
            closer.swap(closedFromWithin_);
        }
        if (closer.joinable()) closer.join();
    }

    void writeBytes(const IPCBytes& bytes) {
        const std::lock_guard lock(writeMutex_);
        if (socket_ && !socket_.writeAll(bytes)) socket_.shutdown();
    }

    // Watches the socket for one readable event, delivered to one worker only.
    bool watchSocket(int operation) {
        epoll_event event{EPOLLIN | EPOLLONESHOT, {.u64 = socketTag}};
        return ::epoll_ctl(readiness_.fd(), operation, socket_.fd(), &event) == 0;
    }

    // Reads the frame that made the socket readable and watches it again; gives what the frame asks for,
    // or nothing when the connection has ended (after `end` has run).
    std::function<void()> readNext() {
        std::array<std::uint8_t, IPCFrame::lengthPrefixSize> prefix{};
        IPCBytes body;
        // Frames still unread when `close` began are not started.
        if (closing_ || !socket_.readAll(prefix)) return end();
        const std::uint32_t length = IPCFrame::bodyLength(prefix);
        if (length > IPCFrame::maximumBodyLength) return end();
        try {
            body.resize(length);
        } catch (const std::bad_alloc&) {
            return skipUnheldFrame(length);
        }
        if (!socket_.readAll(body)) return end();
        std::optional<IPCFrame> frame = IPCFrame::decodeBody(std::move(body));
        if (!frame) return end();
        markFrameRead();
        if (frame->kind == IPCFrame::Kind::failure && frame->callID == refusalCallID) return end(*frame->error);
        std::function<void()> handling;
        if (frame->kind == IPCFrame::Kind::call) {
            auto answer = std::make_shared<IPCReply::Answer>(weak_from_this(), frame->callID);
            // Answered once from here on, if only by the answer's end.
            {
                const std::lock_guard lock(mutex_);
                ++unansweredCalls_;
            }
            IPCIncomingCall incoming{std::move(frame->method), std::move(frame->payload), IPCPeer(weak_from_this()),
                                     IPCReply(std::move(answer))};
            handling = [this, incoming = std::move(incoming)]() mutable { handle(std::move(incoming)); };
        } else {
            std::optional<IPCReplyHandler> handler;
            {
                const std::lock_guard lock(mutex_);
                if (const auto found = pending_.find(frame->callID); found != pending_.end()) {
                    handler = std::move(found->second);
                    pending_.erase(found);
                }
            }
            // An answer to no outstanding call breaks the protocol.
            if (!handler) return end();
            IPCResult result = frame->kind == IPCFrame::Kind::reply ? IPCResult(std::move(frame->payload))
                                                                     : IPCResult(std::move(*frame->error));
            handling = [handler = std::move(*handler), result = std::move(result)]() mutable {
                handler(std::move(result));
            };
        }
        // A socket that cannot be watched again ends the connection after this frame, which is still handled.
        if (!watchSocket(EPOLL_CTL_MOD)) end();
        return handling;
    }

    void markFrameRead() {
        framed_ = true;
        const std::lock_guard lock(mutex_);
        lastFrame_ = std::chrono::steady_clock::now();
    }

    // A frame of `length` bytes that the memory left cannot hold: read past, it fails the call it
    // makes or answers, and the connection goes on.
    std::function<void()> skipUnheldFrame(std::uint32_t length) {
        std::array<std::uint8_t, 1 + 8> head{};  // kind and call id
        if (length < head.size() || !socket_.readAll(head)) return end();
        std::array<std::uint8_t, 4096> skipped{};
        for (std::uint32_t left = length - static_cast<std::uint32_t>(head.size()); left > 0;) {
            const auto count = std::min<std::uint32_t>(left, skipped.size());
            if (!socket_.readAll(std::span(skipped).first(count))) return end();
            left -= count;
        }
        markFrameRead();
        std::uint64_t callID = 0;
        for (std::size_t i = 1; i < head.size(); ++i) callID = (callID << 8) | head[i];
        const IPCError unheld =
            IPCError::connection(IPCError::ConnectionCode::messageTooLarge, "There is no memory left to read it.");
        std::function<void()> handling;
        if (head[0] == static_cast<std::uint8_t>(IPCFrame::Kind::call)) {
            handling = [this, callID, unheld] { answer(callID, unheld); };
            const std::lock_guard lock(mutex_);
            ++unansweredCalls_;
        } else {
            std::optional<IPCReplyHandler> handler;
            {
                const std::lock_guard lock(mutex_);
                if (const auto found = pending_.find(callID); found != pending_.end()) {
                    handler = std::move(found->second);
                    pending_.erase(found);
                }
            }
            if (!handler) return end();
            handling = [handler = std::move(*handler), unheld] { handler(unheld); };
        }
        if (!watchSocket(EPOLL_CTL_MOD)) end();
        return handling;
    }

    void handle(IPCIncomingCall incoming) {
        // Calls still queued when the connection ended are not started; their replies go nowhere.
        if (!isOpen()) return;
        const IPCReply reply = incoming.reply;
        if (!onCall_) {
            reply(IPCError::connection(IPCError::ConnectionCode::unknownMethod));
            return;
        }
        try {
            onCall_(std::move(incoming));
        } catch (const IPCError& error) {
            reply(error);
        } catch (...) {
            // Left unanswered: the caller receives `replyDropped`.
        }
    }

    // Runs once, on the worker that read the end or could not be given a successor; fails every call
    // outstanding and every later one with `reason`. Gives nothing, for `readNext`.
    std::function<void()> end(IPCError reason = IPCError::connection(IPCError::ConnectionCode::interrupted)) {
        std::unordered_map<std::uint64_t, IPCReplyHandler> outstanding;
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
            endReason_ = reason;
            outstanding.swap(pending_);
        }
        // After a bad frame the peer is still connected: make it see the end too.
        socket_.shutdown();
        {
            const std::lock_guard lock(tasksMutex_);
            readerEnded_ = true;
        }
        tasksChanged_.notify_all();
        // The workers waiting for the socket leave it for the task queue.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.fd(), &one, sizeof one);
        for (auto& entry : outstanding) {
            run([handler = std::move(entry.second), reason] { handler(reason); });
        }
        if (onDisconnect_) run(onDisconnect_);
        return {};
    }

    // Queues a task for an idle worker, starting a new one when every worker is busy, so that a
    // handler that waits never holds up another call.
    void run(std::function<void()> task) {
        std::unique_lock lock(tasksMutex_);
        if (stopping_) {
            lock.unlock();
            task();
            return;
        }
        tasks_.push_back(std::move(task));
        // Without a new worker, the one running this (every task comes from `end`) takes it in its turn.
        if (tasks_.size() <= idleWorkers_ || !startWorkerLocked()) tasksChanged_.notify_one();
    }

    // False when the process has no thread to give.
    bool startWorkerLocked() {
        try {
            // Room first: a started thread that could not be kept would end the process.
            if (workers_.size() == workers_.capacity()) workers_.reserve(2 * workers_.size() + 1);
            workers_.push_back(startThread_([self = shared_from_this()] { self->work(); }));
            return true;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        return false;
    }

    static IPCError noThreadRefusal() {
        return IPCError::connection(IPCError::ConnectionCode::refused, "It has no thread left to serve it.");
    }

    // Until the end, each idle worker waits for the socket; the kernel hands each readable event to one of
    // them, which reads the frame and handles it on its own thread, with no hand-over between threads on the
    // way. One worker always stays waiting while the others handle, so a handler that waits never holds up
    // the next frame. After the end, workers run the queued tasks.
    void work() {
        servedConnection = this;
        std::unique_lock lock(tasksMutex_);
        while (true) {
            if (!tasks_.empty()) {
                std::function<void()> task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                task = nullptr;
                lock.lock();
                continue;
            }
            if (readerEnded_) {
                // Stopping still runs what is queued: every reply handler is called.
                if (stopping_) return;
                ++idleWorkers_;
                tasksChanged_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                --idleWorkers_;
                continue;
            }
            ++idleWorkers_;
            lock.unlock();
            epoll_event event{};
            const int ready = ::epoll_wait(readiness_.fd(), &event, 1, -1);
            lock.lock();
            --idleWorkers_;
            if (ready != 1 || event.data.u64 != socketTag) continue;
            if (idleWorkers_ == 0 && !startWorkerLocked()) {
                // With no worker left waiting for the socket, a handler that waits would hold up every
                // frame after it: the connection ends here, its frame unread.
                lock.unlock();
                const IPCError refusal = noThreadRefusal();
                writeBytes(refusalFrame(refusal));
                end(refusal);
                lock.lock();
                continue;
            }
            lock.unlock();
            std::function<void()> handling = readNext();
            if (handling) handling();
            handling = nullptr;
            lock.lock();
        }
    }

    void stopWorkers() {
        std::vector<std::thread> workers;
        {
            const std::lock_guard lock(tasksMutex_);
            stopping_ = true;
            workers.swap(workers_);
        }
        tasksChanged_.notify_all();
        for (std::thread& worker : workers) {
            // A handler closing its own connection cannot wait for its own thread.
            if (worker.get_id() == std::this_thread::get_id()) {
                closedFromWithin_ = std::move(worker);
            } else {
                worker.join();
            }
        }
    }

    static constexpr std::uint64_t socketTag = 1;
    static constexpr std::uint64_t wakeTag = 2;

    std::mutex writeMutex_;
    IPCSocket socket_;

    mutable std::mutex mutex_;
    bool ended_ = false;
    IPCError endReason_ = IPCError::connection(IPCError::ConnectionCode::interrupted);
    std::unordered_map<std::uint64_t, IPCReplyHandler> pending_;  // this end's calls awaiting their answer
    std::size_t unansweredCalls_ = 0;                             // the other end's calls not answered yet
    std::chrono::steady_clock::time_point lastFrame_ = std::chrono::steady_clock::now();  // read, or answer sent
    std::atomic<std::uint64_t> nextCallID_{1};

    const IPCCallHandler onCall_;
    const IPCDisconnectHandler onDisconnect_;
    const IPCThreadStarter startThread_;
    const IPCSocket readiness_;  // epoll: the socket, one event at a time, and `wake_`
    const IPCSocket wake_;       // eventfd, readable once the end has been read
    std::atomic<bool> closing_{false};
    std::atomic<bool> framed_{false};  // a whole frame has been read

    std::mutex tasksMutex_;
    std::condition_variable tasksChanged_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idleWorkers_ = 0;
    bool readerEnded_ = false;   // the end has been read; no worker waits for the socket any more
    bool stopping_ = false;
    bool closed_ = false;        // the first close has ended
    std::thread closedFromWithin_;  // the worker whose handler began the close
};

}  // namespace detail

struct IPCReply::Answer {
    Answer(std::weak_ptr<detail::ConnectionState> state, std::uint64_t callID)
        : state(std::move(state)), callID(callID) {}
    ~Answer() { send(IPCError::connection(IPCError::ConnectionCode::replyDropped)); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    void send(IPCResult result) {
        if (answered.exchange(true)) return;
        if (const auto connection = state.lock()) connection->answer(callID, std::move(result));
    }

    const std::weak_ptr<detail::ConnectionState> state;
    const std::uint64_t callID;
    std::atomic<bool> answered{false};
};

void IPCReply::operator()(IPCResult result) const { answer_->send(std::move(result)); }

void IPCPeer::call(std::string_view method, IPCBytes payload, IPCReplyHandler reply) const {
    if (const auto connection = state_.lock()) {
        connection->call(method, std::move(payload), std::move(reply));
    } else {
        reply(IPCError::connection(IPCError::ConnectionCode::interrupted));
    }
}

IPCConnection::IPCConnection(IPCSocket socket, IPCCallHandler onCall, IPCDisconnectHandler onDisconnect,
                             IPCThreadStarter startThread)
    : peerProcessID_(socket.peerProcessID()),
      state_(std::make_shared<detail::ConnectionState>(std::move(socket), std::move(onCall), std::move(onDisconnect),
                                                       std::move(startThread))) {
    state_->start();
}

void IPCConnection::refuse(IPCSocket socket, const IPCError& reason) {
    const IPCBytes frame = refusalFrame(reason);
    // A new socket's buffer takes the frame whole; a peer that has filled it learns only of the close.
    [[maybe_unused]] const ssize_t sent = ::send(socket.fd(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    socket.shutdown();
}

std::unique_ptr<IPCConnection> IPCConnection::connect(const std::filesystem::path& socketPath, IPCCallHandler onCall,
                                                      const std::optional<IPCLaunchCommand>& launch) {
    const auto nothingListens = [](int error) { return error == ENOENT || error == ECONNREFUSED; };
    int error = 0;
    IPCSocket socket = IPCSocket::connectTo(socketPath, error);
    if (!socket && launch && nothingListens(error)) {
        launch->start();
        const auto deadline = std::chrono::steady_clock::now() + launch->connectTimeout;
        while (!socket && nothingListens(error) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            socket = IPCSocket::connectTo(socketPath, error);
        }
    }
    if (!socket) {
        throw IPCError::connection(IPCError::ConnectionCode::invalid,
                                   "Connecting to " + socketPath.string() + " failed: " + std::strerror(error) + ".");
    }
    if (!socket.peerHasUser(::getuid())) {
        throw IPCError::connection(IPCError::ConnectionCode::invalid,
                                   "The server at " + socketPath.string() + " runs as another user.");
    }
    return std::make_unique<IPCConnection>(std::move(socket), std::move(onCall));
}

IPCConnection::~IPCConnection() { close(); }

void IPCConnection::call(std::string_view method, IPCBytes payload, IPCReplyHandler reply) const {
    state_->call(method, std::move(payload), std::move(reply));
}

bool IPCConnection::isOpen() const { return state_->isOpen(); }

bool IPCConnection::hasReceivedFrame() const { return state_->hasReceivedFrame(); }

std::optional<std::chrono::steady_clock::time_point> IPCConnection::quietSince() const { return state_->quietSince(); }

void IPCConnection::close() { state_->close(); }

}  // namespace platform
