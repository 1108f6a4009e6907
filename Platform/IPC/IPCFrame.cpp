#include "Platform/IPC/IPCFrame.hpp"

#include <limits>

namespace platform {

namespace {

template <typename Integer>
void appendBigEndian(IPCBytes& out, Integer value) {
    const auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
    for (int shift = static_cast<int>(sizeof(Integer) * 8) - 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
}

// Reads the body front to back; any read past the end marks it failed.
class BodyReader {
public:
    explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

    template <typename Integer>
    Integer integer() {
        std::make_unsigned_t<Integer> bits = 0;
        if (!take(sizeof(Integer))) return 0;
        for (std::size_t i = offset_ - sizeof(Integer); i < offset_; ++i) {
            bits = static_cast<decltype(bits)>((bits << 8) | body_[i]);
        }
        return static_cast<Integer>(bits);
    }

    std::string text(std::size_t length) {
        if (!take(length)) return {};
        return std::string(reinterpret_cast<const char*>(body_.data()) + offset_ - length, length);
    }

    // Where the bytes not read yet begin; they count as read from here on.
    std::size_t rest() {
        const std::size_t start = offset_;
        offset_ = body_.size();
        return start;
    }

    bool complete() const { return !failed_ && offset_ == body_.size(); }
    bool failed() const { return failed_; }

private:
    bool take(std::size_t count) {
        if (failed_ || body_.size() - offset_ < count) {
            failed_ = true;
            return false;
        }
        offset_ += count;
        return true;
    }

    std::span<const std::uint8_t> body_;
    std::size_t offset_ = 0;
    bool failed_ = false;
};

}  // namespace

IPCFrame IPCFrame::makeCall(std::uint64_t callID, std::string method, IPCBytes payload) {
    return IPCFrame{Kind::call, callID, std::move(method), std::move(payload), std::nullopt};
}

IPCFrame IPCFrame::makeReply(std::uint64_t callID, IPCBytes payload) {
    return IPCFrame{Kind::reply, callID, {}, std::move(payload), std::nullopt};
}

IPCFrame IPCFrame::makeFailure(std::uint64_t callID, IPCError error) {
    return IPCFrame{Kind::failure, callID, {}, {}, std::move(error)};
}

IPCBytes IPCFrame::encoded() const {
    const auto tooLarge = [] { return IPCError::connection(IPCError::ConnectionCode::messageTooLarge); };
    const std::string description = kind == Kind::failure ? error.value().description() : std::string();
    std::size_t bodySize = 1 + 8;
    switch (kind) {
        case Kind::call:
            if (method.size() > std::numeric_limits<std::uint16_t>::max()) throw tooLarge();
            bodySize += 2 + method.size() + payload.size();
            break;
        case Kind::reply: bodySize += payload.size(); break;
        case Kind::failure:
            if (error.value().domain().size() > maximumBodyLength || description.size() > maximumBodyLength) {
                throw tooLarge();
            }
            bodySize += 4 + error->domain().size() + 8 + 4 + description.size();
            break;
    }
    if (bodySize > maximumBodyLength) throw tooLarge();

    IPCBytes out;
    out.reserve(lengthPrefixSize + bodySize);
    appendBigEndian(out, static_cast<std::uint32_t>(bodySize));
    out.push_back(static_cast<std::uint8_t>(kind));
    appendBigEndian(out, callID);
    switch (kind) {
        case Kind::call:
            appendBigEndian(out, static_cast<std::uint16_t>(method.size()));
            out.insert(out.end(), method.begin(), method.end());
            out.insert(out.end(), payload.begin(), payload.end());
            break;
        case Kind::reply: out.insert(out.end(), payload.begin(), payload.end()); break;
        case Kind::failure:
            appendBigEndian(out, static_cast<std::uint32_t>(error->domain().size()));
            out.insert(out.end(), error->domain().begin(), error->domain().end());
            appendBigEndian(out, error->code());
            appendBigEndian(out, static_cast<std::uint32_t>(description.size()));
            out.insert(out.end(), description.begin(), description.end());
            break;
    }
    return out;
}

std::uint32_t IPCFrame::bodyLength(std::span<const std::uint8_t, lengthPrefixSize> prefix) {
    return (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) | (std::uint32_t{prefix[2]} << 8) |
           std::uint32_t{prefix[3]};
}

std::optional<IPCFrame> IPCFrame::decodeBody(IPCBytes body) {
    BodyReader reader(body);
    // The payload is the body's tail, moved out of it in place: a copy would take as much memory again.
    const auto payloadFrom = [&body](std::size_t start) {
        body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(start));
        return std::move(body);
    };
    const auto kindByte = reader.integer<std::uint8_t>();
    IPCFrame frame;
    frame.callID = reader.integer<std::uint64_t>();
    if (reader.failed()) return std::nullopt;
    switch (kindByte) {
        case static_cast<std::uint8_t>(Kind::call): {
            frame.kind = Kind::call;
            frame.method = reader.text(reader.integer<std::uint16_t>());
            if (reader.failed()) return std::nullopt;
            frame.payload = payloadFrom(reader.rest());
            break;
        }
        case static_cast<std::uint8_t>(Kind::reply):
            frame.kind = Kind::reply;
            frame.payload = payloadFrom(reader.rest());
            break;
        case static_cast<std::uint8_t>(Kind::failure): {
            frame.kind = Kind::failure;
            std::string domain = reader.text(reader.integer<std::uint32_t>());
            const auto code = reader.integer<std::int64_t>();
            std::string description = reader.text(reader.integer<std::uint32_t>());
            if (!reader.complete()) return std::nullopt;
            frame.error = IPCError(std::move(domain), code, description);
            break;
        }
        default: return std::nullopt;
    }
    if (!reader.complete()) return std::nullopt;
    return frame;
}

}  // namespace platform
