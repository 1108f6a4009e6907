#include "Platform/IPC/IPCConnection.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {

namespace detail {

// Shared by the owning `IPCConnection`, the connection's threads (each keeps it alive while it
// runs), and weakly by replies and peers that may outlive the connection.
class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
public:
    ConnectionState(IPCSocket socket, IPCCallHandler onCall, IPCDisconnectHandler onDisconnect)
        : socket_(std::move(socket)), onCall_(std::move(onCall)), onDisconnect_(std::move(onDisconnect)) {}

    void start() {
        reader_ = std::thread([self = shared_from_this()] { self->readLoop(); });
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
                lock.unlock();
                reply(IPCError::connection(IPCError::ConnectionCode::interrupted));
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

    void close() {
        if (closing_.exchange(true)) return;
        socket_.shutdown();
        joinOrDetach(reader_);
        stopWorkers();
        const std::lock_guard lock(writeMutex_);
        socket_.reset();
    }

    void answer(std::uint64_t callID, IPCResult result) noexcept {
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
        // A handler that closes its own connection cannot wait for its own thread; the thread
        // keeps the state alive and leaves once its handler returns.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }

    void writeBytes(const IPCBytes& bytes) {
        const std::lock_guard lock(writeMutex_);
        if (socket_ && !socket_.writeAll(bytes)) socket_.shutdown();
    }

    void readLoop() {
        std::array<std::uint8_t, IPCFrame::lengthPrefixSize> prefix{};
        IPCBytes body;
        while (socket_.readAll(prefix)) {
            const std::uint32_t length = IPCFrame::bodyLength(prefix);
            if (length > IPCFrame::maximumBodyLength) break;
            body.resize(length);
            if (!socket_.readAll(body)) break;
            std::optional<IPCFrame> frame = IPCFrame::decodeBody(body);
            if (!frame || !dispatch(std::move(*frame))) break;
        }
        end();
    }

    // False for a frame that breaks the protocol: an answer to no outstanding call.
    bool dispatch(IPCFrame frame) {
        if (frame.kind == IPCFrame::Kind::call) {
            auto answer = std::make_shared<IPCReply::Answer>(weak_from_this(), frame.callID);
            IPCIncomingCall incoming{std::move(frame.method), std::move(frame.payload), IPCPeer(weak_from_this()),
                                     IPCReply(std::move(answer))};
            run([this, incoming = std::move(incoming)]() mutable { handle(std::move(incoming)); });
            return true;
        }
        IPCReplyHandler handler;
        {
            const std::lock_guard lock(mutex_);
            const auto found = pending_.find(frame.callID);
            if (found == pending_.end()) return false;
            handler = std::move(found->second);
            pending_.erase(found);
        }
        IPCResult result = frame.kind == IPCFrame::Kind::reply ? IPCResult(std::move(frame.payload))
                                                                : IPCResult(std::move(*frame.error));
        run([handler = std::move(handler), result = std::move(result)]() mutable { handler(std::move(result)); });
        return true;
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

    // Runs once, on the reader thread, when it stops reading.
    void end() {
        std::unordered_map<std::uint64_t, IPCReplyHandler> outstanding;
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
            outstanding.swap(pending_);
        }
        // After a bad frame the peer is still connected: make it see the end too.
        socket_.shutdown();
        for (auto& entry : outstanding) {
            run([handler = std::move(entry.second)] {
                handler(IPCError::connection(IPCError::ConnectionCode::interrupted));
            });
        }
        if (onDisconnect_) run(onDisconnect_);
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
        if (tasks_.size() > idleWorkers_) {
            workers_.emplace_back([self = shared_from_this()] { self->work(); });
        } else {
            tasksChanged_.notify_one();
        }
    }

    void work() {
        std::unique_lock lock(tasksMutex_);
        while (true) {
            ++idleWorkers_;
            tasksChanged_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idleWorkers_;
            // Stopping still runs what is queued: every reply handler is called.
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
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
        for (std::thread& worker : workers) joinOrDetach(worker);
    }

    std::mutex writeMutex_;
    IPCSocket socket_;

    mutable std::mutex mutex_;
    bool ended_ = false;
    std::unordered_map<std::uint64_t, IPCReplyHandler> pending_;
    std::atomic<std::uint64_t> nextCallID_{1};

    const IPCCallHandler onCall_;
    const IPCDisconnectHandler onDisconnect_;
    std::thread reader_;
    std::atomic<bool> closing_{false};

    std::mutex tasksMutex_;
    std::condition_variable tasksChanged_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idleWorkers_ = 0;
    bool stopping_ = false;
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

IPCConnection::IPCConnection(IPCSocket socket, IPCCallHandler onCall, IPCDisconnectHandler onDisconnect)
    : state_(std::make_shared<detail::ConnectionState>(std::move(socket), std::move(onCall), std::move(onDisconnect))) {
    state_->start();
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

void IPCConnection::close() { state_->close(); }

}  // namespace platform
