#pragma once

#include "PLOVENCore/Foundation/ByteBuffer.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/PLOVENRuntimeEventSink.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace ploven {

// The interface the inference service exports on every connection. Payloads are the JSON of one
// `RuntimeCommand` or one `RuntimeEvent`. Every reply is called exactly once, from any thread;
// an error is a null `std::exception_ptr` when there is none. A `RuntimeContractError` keeps its
// type across the process boundary; other errors arrive as `platform::IPCError`.
class PLOVENRuntimeXPCProtocol {
public:
    using SendReply = std::function<void(std::optional<Bytes> eventData, std::exception_ptr error)>;
    using StreamReply = std::function<void(std::exception_ptr error)>;
    using CancelReply = std::function<void(bool)>;

    virtual ~PLOVENRuntimeXPCProtocol() = default;

    // One command, answered with one event or an error.
    virtual void send(Bytes commandData, SendReply reply) = 0;
    // One `generate` command; its events go to `eventSink`, held until `reply` has been called.
    virtual void stream(Bytes commandData, std::shared_ptr<PLOVENRuntimeEventSink> eventSink, StreamReply reply) = 0;
    // True when some part of the service knew the request.
    virtual void cancel(UUID requestID, CancelReply reply) = 0;

    // Where the service listens: in the user's private runtime folder.
    static std::filesystem::path serviceSocketPath() {
        return Locations::privateRuntimeFolder() / "PLOVENDORUravuza.sock";
    }
};

}  // namespace ploven
