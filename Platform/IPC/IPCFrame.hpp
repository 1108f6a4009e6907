#pragma once

#include "Platform/IPC/IPCError.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

using IPCBytes = std::vector<std::uint8_t>;

// One message of a connection. On the wire: a 4-byte big-endian body length, then the body:
//   kind (1 byte), call id (8 bytes, big-endian), then
//   call:    method length (2 bytes), method, payload (the rest)
//   reply:   payload (the rest)
//   failure: domain length (4 bytes), domain, code (8 bytes, two's complement),
//            description length (4 bytes), description
// Each side numbers its own calls; a reply or failure carries the number of the call it answers.
struct IPCFrame {
    enum class Kind : std::uint8_t { call = 1, reply = 2, failure = 3 };

    static constexpr std::size_t lengthPrefixSize = 4;
    // Bounds what a peer can make the receiver allocate; a longer frame ends the connection.
    static constexpr std::uint32_t maximumBodyLength = 64u * 1024u * 1024u;

    Kind kind = Kind::call;
    std::uint64_t callID = 0;
    std::string method;              // call only
    IPCBytes payload;                // call and reply
    std::optional<IPCError> error;   // failure only

    static IPCFrame makeCall(std::uint64_t callID, std::string method, IPCBytes payload);
    static IPCFrame makeReply(std::uint64_t callID, IPCBytes payload);
    static IPCFrame makeFailure(std::uint64_t callID, IPCError error);

    // Length prefix and body; `messageTooLarge` when the body would exceed the maximum.
    IPCBytes encoded() const;

    static std::uint32_t bodyLength(std::span<const std::uint8_t, lengthPrefixSize> prefix);
    // Nothing for a body that is short, of an unknown kind or has bytes left over.
    static std::optional<IPCFrame> decodeBody(IPCBytes body);

    friend bool operator==(const IPCFrame&, const IPCFrame&) = default;
};

}  // namespace platform
