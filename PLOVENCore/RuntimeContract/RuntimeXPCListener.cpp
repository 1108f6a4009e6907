#include "PLOVENCore/RuntimeContract/RuntimeXPCListener.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeXPCWire.hpp"

#include <unistd.h>

#include <deque>
#include <mutex>

namespace ploven {

namespace {

using platform::IPCError;

// The application's sink, seen from the service. Events go out in the order `receive` is called
// and one at a time: the next leaves only after the answer to the previous one, so the bridge
// never reorders a stream even if the service did not wait. A failed call counts as false.
class RemoteEventSink final : public PLOVENRuntimeEventSink, public std::enable_shared_from_this<RemoteEventSink> {
public:
    RemoteEventSink(platform::IPCPeer application, std::uint64_t sinkID)
        : application_(std::move(application)), sinkID_(sinkID) {}

    void receive(Bytes eventData, std::function<void(bool)> reply) override {
        {
            const std::lock_guard lock(mutex_);
            waiting_.push_back({std::move(eventData), std::move(reply)});
            if (inFlight_) return;
            inFlight_ = true;
        }
        sendNext();
    }

private:
    struct Event {
        Bytes data;
        std::function<void(bool)> reply;
    };

    void sendNext() {
        Event next;
        {
            const std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                inFlight_ = false;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        application_.call(RuntimeXPCWire::receiveMethod, RuntimeXPCWire::withSinkID(sinkID_, next.data),
                          [self = shared_from_this(), reply = std::move(next.reply)](platform::IPCResult result) {
                              reply(RuntimeXPCWire::readBooleanAnswer(result));
                              self->sendNext();
                          });
    }

    const platform::IPCPeer application_;
    const std::uint64_t sinkID_;
    std::mutex mutex_;
    std::deque<Event> waiting_;
    bool inFlight_ = false;
};

void serveCall(PLOVENRuntimeXPCProtocol& service, platform::IPCIncomingCall call) {
    const platform::IPCReply reply = call.reply;
    try {
        if (call.method == RuntimeXPCWire::sendMethod) {
            service.send(std::move(call.payload), [reply](std::optional<Bytes> eventData, std::exception_ptr error) {
                if (error) {
                    reply(RuntimeXPCWire::replyError(error));
                } else {
                    reply(RuntimeXPCWire::optionalData(eventData));
                }
            });
        } else if (call.method == RuntimeXPCWire::streamMethod) {
            auto arguments = RuntimeXPCWire::splitSinkID(call.payload);
            if (!arguments) {
                reply(IPCError::connection(IPCError::ConnectionCode::invalidArguments));
                return;
            }
            auto sink = std::make_shared<RemoteEventSink>(call.caller, arguments->first);
            service.stream(std::move(arguments->second), std::move(sink), [reply](std::exception_ptr error) {
                if (error) {
                    reply(RuntimeXPCWire::replyError(error));
                } else {
                    reply(platform::IPCBytes{});
                }
            });
        } else if (call.method == RuntimeXPCWire::cancelMethod) {
            UUID::Bytes identifier{};
            if (call.payload.size() != identifier.size()) {
                reply(IPCError::connection(IPCError::ConnectionCode::invalidArguments));
                return;
            }
            std::copy(call.payload.begin(), call.payload.end(), identifier.begin());
            service.cancel(UUID(identifier), [reply](bool known) { reply(RuntimeXPCWire::booleanAnswer(known)); });
        } else {
            reply(IPCError::connection(IPCError::ConnectionCode::unknownMethod));
        }
    } catch (...) {
        // Ignored when the service has already answered.
        reply(RuntimeXPCWire::replyError(std::current_exception()));
    }
}

}  // namespace

RuntimeXPCListener::RuntimeXPCListener(std::filesystem::path socketPath,
                                       std::function<RuntimeXPCConnectionExport()> acceptConnection,
                                       std::chrono::milliseconds quietConnectionGrace)
    : server_(
          std::move(socketPath),
          [acceptConnection = std::move(acceptConnection)] {
              RuntimeXPCConnectionExport exported = acceptConnection();
              return platform::IPCConnectionHandlers{
                  [object = std::move(exported.exportedObject)](platform::IPCIncomingCall call) {
                      serveCall(*object, std::move(call));
                  },
                  std::move(exported.invalidationHandler), std::move(exported.holdsWork)};
          },
          ::getuid(), platform::IPCServerLimits{.quietConnectionGrace = quietConnectionGrace}) {}

RuntimeXPCListener::RuntimeXPCListener(std::filesystem::path socketPath,
                                       std::shared_ptr<PLOVENRuntimeXPCProtocol> service)
    : RuntimeXPCListener(std::move(socketPath),
                         [service = std::move(service)] { return RuntimeXPCConnectionExport{service, {}}; }) {}

void RuntimeXPCListener::stop() { server_.stop(); }

}  // namespace ploven
