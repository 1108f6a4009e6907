#include "PLOVENCore/RuntimeContract/RuntimeXPCConnection.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeXPCWire.hpp"
#include "Platform/IPC/IPCConnection.hpp"

#include <unordered_map>

namespace ploven {

// One transport connection with the sinks of its streams in flight, which the service's
// `receive` calls name by number.
class RuntimeXPCConnection::Channel {
public:
    static std::shared_ptr<Channel> open(const std::filesystem::path& socketPath,
                                         const std::optional<platform::IPCLaunchCommand>& launch) {
        auto channel = std::make_shared<Channel>();
        // The connection's handler must not keep its channel alive: the channel owns the connection.
        channel->connection_ = platform::IPCConnection::connect(
            socketPath,
            [weak = std::weak_ptr<Channel>(channel)](platform::IPCIncomingCall call) {
                if (const auto self = weak.lock()) {
                    self->serve(std::move(call));
                } else {
                    call.reply(platform::IPCError::connection(platform::IPCError::ConnectionCode::interrupted));
                }
            },
            launch);
        return channel;
    }

    platform::IPCConnection& connection() { return *connection_; }
    bool isOpen() const { return connection_->isOpen(); }

    std::uint64_t addSink(std::shared_ptr<PLOVENRuntimeEventSink> sink) {
        const std::lock_guard lock(mutex_);
        const std::uint64_t sinkID = nextSinkID_++;
        sinks_.emplace(sinkID, std::move(sink));
        return sinkID;
    }

    void removeSink(std::uint64_t sinkID) {
        const std::lock_guard lock(mutex_);
        sinks_.erase(sinkID);
    }

private:
    void serve(platform::IPCIncomingCall call) {
        if (call.method != RuntimeXPCWire::receiveMethod) {
            call.reply(platform::IPCError::connection(platform::IPCError::ConnectionCode::unknownMethod));
            return;
        }
        auto arguments = RuntimeXPCWire::splitSinkID(call.payload);
        if (!arguments) {
            call.reply(platform::IPCError::connection(platform::IPCError::ConnectionCode::invalidArguments));
            return;
        }
        std::shared_ptr<PLOVENRuntimeEventSink> sink;
        {
            const std::lock_guard lock(mutex_);
            if (const auto found = sinks_.find(arguments->first); found != sinks_.end()) sink = found->second;
        }
        // A sink whose stream has been answered takes no more events.
        if (!sink) {
            call.reply(RuntimeXPCWire::booleanAnswer(false));
            return;
        }
        sink->receive(std::move(arguments->second),
                      [reply = call.reply](bool accepted) { reply(RuntimeXPCWire::booleanAnswer(accepted)); });
    }

    std::unique_ptr<platform::IPCConnection> connection_;
    std::mutex mutex_;
    std::uint64_t nextSinkID_ = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<PLOVENRuntimeEventSink>> sinks_;
};

RuntimeXPCConnection::RuntimeXPCConnection(std::filesystem::path socketPath,
                                           std::optional<platform::IPCLaunchCommand> launch)
    : socketPath_(std::move(socketPath)), launch_(std::move(launch)) {}

RuntimeXPCConnection::~RuntimeXPCConnection() = default;

std::shared_ptr<RuntimeXPCConnection::Channel> RuntimeXPCConnection::openChannel() {
    // Declared before the lock, so that an ended channel is closed (joining its threads) after the
    // lock is released.
    std::shared_ptr<Channel> ended;
    const std::lock_guard lock(mutex_);
    if (channel_ && channel_->isOpen()) return channel_;
    ended = std::move(channel_);
    channel_ = Channel::open(socketPath_, launch_);
    return channel_;
}

void RuntimeXPCConnection::send(Bytes commandData, SendReply reply) {
    std::shared_ptr<Channel> channel;
    try {
        channel = openChannel();
    } catch (...) {
        reply(std::nullopt, std::current_exception());
        return;
    }
    channel->connection().call(
        RuntimeXPCWire::sendMethod, std::move(commandData), [reply = std::move(reply)](platform::IPCResult result) {
            if (const auto* error = std::get_if<platform::IPCError>(&result)) {
                reply(std::nullopt, RuntimeXPCWire::errorFromReply(*error));
                return;
            }
            auto eventData = RuntimeXPCWire::readOptionalData(std::get<platform::IPCBytes>(result));
            if (!eventData) {
                reply(std::nullopt, std::make_exception_ptr(platform::IPCError::connection(
                                        platform::IPCError::ConnectionCode::invalidArguments)));
                return;
            }
            reply(std::move(*eventData), nullptr);
        });
}

void RuntimeXPCConnection::stream(Bytes commandData, std::shared_ptr<PLOVENRuntimeEventSink> eventSink,
                                  StreamReply reply) {
    std::shared_ptr<Channel> channel;
    try {
        channel = openChannel();
    } catch (...) {
        reply(std::current_exception());
        return;
    }
    const std::uint64_t sinkID = channel->addSink(std::move(eventSink));
    channel->connection().call(
        RuntimeXPCWire::streamMethod, RuntimeXPCWire::withSinkID(sinkID, commandData),
        [weak = std::weak_ptr<Channel>(channel), sinkID, reply = std::move(reply)](platform::IPCResult result) {
            // The service holds the sink until this reply; after it the sink is let go.
            if (const auto owner = weak.lock()) owner->removeSink(sinkID);
            const auto* error = std::get_if<platform::IPCError>(&result);
            reply(error != nullptr ? RuntimeXPCWire::errorFromReply(*error) : nullptr);
        });
}

void RuntimeXPCConnection::cancel(UUID requestID, CancelReply reply) {
    std::shared_ptr<Channel> channel;
    try {
        channel = openChannel();
    } catch (...) {
        reply(false);
        return;
    }
    const UUID::Bytes& identifier = requestID.bytes();
    channel->connection().call(RuntimeXPCWire::cancelMethod, Bytes(identifier.begin(), identifier.end()),
                               [reply = std::move(reply)](platform::IPCResult result) {
                                   reply(RuntimeXPCWire::readBooleanAnswer(result));
                               });
}

}  // namespace ploven
