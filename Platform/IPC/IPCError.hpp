#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// An error that crosses a connection: a domain naming the component, an integer code within it and
// a description (`what()`). The transport's own failures use `connectionDomain`.
class IPCError : public std::runtime_error {
public:
    static constexpr std::string_view connectionDomain = "platform.IPCError";

    // The transport's own failures, in `connectionDomain`.
    enum class ConnectionCode : std::int64_t {
        interrupted = 1,       // the connection ended before the answer came
        invalid = 2,           // no connection could be opened
        replyDropped = 3,      // the receiver let the call go without answering it
        messageTooLarge = 4,   // the message exceeds the frame limit
        unknownMethod = 5,     // the receiver has no such method
        invalidArguments = 6,  // the call's or the answer's bytes could not be read
        refused = 7,           // the other end would not serve the connection
    };

    IPCError(std::string domain, std::int64_t code, const std::string& description);

    // A transport failure with its standard description, or with `detail` added to it.
    static IPCError connection(ConnectionCode code);
    static IPCError connection(ConnectionCode code, std::string_view detail);

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    std::string description() const { return what(); }

    bool is(ConnectionCode code) const {
        return domain_ == connectionDomain && code_ == static_cast<std::int64_t>(code);
    }

    friend bool operator==(const IPCError& a, const IPCError& b) {
        return a.domain_ == b.domain_ && a.code_ == b.code_ && std::string_view(a.what()) == b.what();
    }

private:
    std::string domain_;
    std::int64_t code_;
};

}  // namespace platform
