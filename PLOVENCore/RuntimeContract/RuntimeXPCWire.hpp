#pragma once

#include "PLOVENCore/Foundation/ByteBuffer.hpp"
#include "Platform/IPC/IPCConnection.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace ploven {

// How the runtime interface's calls travel over the transport, shared by the application's
// connection and the service's listener.
//   send(command)            -> [0] | [1] event      or an error
//   stream(sink id, command) -> empty                or an error
//   cancel(16 UUID bytes)    -> [0] | [1]
//   receive(sink id, event)  -> [0] | [1]            a call from the service to the application
// A sink id is 8 bytes, big-endian, in front of the JSON.
struct RuntimeXPCWire {
    static constexpr std::string_view sendMethod = "send";
    static constexpr std::string_view streamMethod = "stream";
    static constexpr std::string_view cancelMethod = "cancel";
    static constexpr std::string_view receiveMethod = "receive";

    // The domain of errors other than the contract's and the transport's.
    static constexpr std::string_view serviceErrorDomain = "PLOVENCore.RuntimeServiceError";

    static Bytes withSinkID(std::uint64_t sinkID, std::span<const std::uint8_t> data);
    static std::optional<std::pair<std::uint64_t, Bytes>> splitSinkID(std::span<const std::uint8_t> payload);

    static Bytes booleanAnswer(bool value);
    // False for an error or anything but a true answer.
    static bool readBooleanAnswer(const platform::IPCResult& result);

    static Bytes optionalData(const std::optional<Bytes>& data);
    // Nothing when the payload is not of that form.
    static std::optional<std::optional<Bytes>> readOptionalData(std::span<const std::uint8_t> payload);

    // A `RuntimeContractError` travels in its domain with its case number as the code. `error` is
    // not null.
    static platform::IPCError replyError(std::exception_ptr error);
    // Back to a `RuntimeContractError` for the contract's domain and a known case; otherwise the
    // `platform::IPCError` itself.
    static std::exception_ptr errorFromReply(const platform::IPCError& error);
};

}  // namespace ploven
