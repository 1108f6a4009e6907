#pragma once

// The feed's transport: one GET of the feed document per check, conditional on the entity tag of the
// last answer, no redirect followed, no cookie, no cache, TLS verified, the JSON content type and a
// size bound required. It returns the raw bytes; decoding and the signature check are the caller's.

#include "PLOVENAnnouncements/AnnouncementFeedEndpoint.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven {

struct AnnouncementFetchResult {
    enum class Kind { notModified, feed };

    Kind kind = Kind::feed;
    // The body of a new feed document; empty when not modified.
    std::vector<std::uint8_t> data;
    // The entity tag to keep, quotes included, without a weak marker.
    std::optional<std::string> etag;

    static AnnouncementFetchResult notModified(std::optional<std::string> etag) { return {Kind::notModified, {}, std::move(etag)}; }
    static AnnouncementFetchResult feed(std::vector<std::uint8_t> data, std::optional<std::string> etag) {
        return {Kind::feed, std::move(data), std::move(etag)};
    }

    friend bool operator==(const AnnouncementFetchResult&, const AnnouncementFetchResult&) = default;
};

class AnnouncementTransportError final : public std::runtime_error {
public:
    enum class Kind { unexpectedStatus, unexpectedContentType, oversized, network, redirectRejected };

    // "HTTP 404".
    static AnnouncementTransportError unexpectedStatus(long status);
    // "unexpected content type text/plain"; the header as received, empty when absent.
    static AnnouncementTransportError unexpectedContentType(const std::string& contentType);
    // "response exceeds limit (524289 bytes)".
    static AnnouncementTransportError oversized(std::size_t bytes);
    static AnnouncementTransportError network(const std::string& message);
    // "redirect rejected".
    static AnnouncementTransportError redirectRejected();

    Kind kind() const { return kind_; }

    friend bool operator==(const AnnouncementTransportError& a, const AnnouncementTransportError& b) {
        return a.kind_ == b.kind_ && std::string(a.what()) == b.what();
    }

private:
    AnnouncementTransportError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
};

// Whether `text` is an entity tag that may go out as an If-None-Match field: visible ASCII, quoted
// (with an optional weak marker) and at most 256 bytes. A stored tag that is none of these (a line
// break would start a header of its own) is not sent, and an answer's tag that is none of these is
// not kept.
bool isValidEntityTag(std::string_view text);

// The fetcher the coordinator holds; another can stand in for it.
class AnnouncementFeedFetching {
public:
    virtual ~AnnouncementFeedFetching() = default;
    // Blocks for the whole exchange; call it off the GUI thread. Throws AnnouncementTransportError.
    virtual AnnouncementFetchResult fetchFeed(const std::optional<std::string>& ifNoneMatch) = 0;
};

class AnnouncementTransport final : public AnnouncementFeedFetching {
public:
    // `timeout` bounds the wait for the next byte (seconds); the whole fetch may take twice as long.
    // `certificateAuthorityFile` replaces the system's authorities; only tests pass one.
    AnnouncementTransport(AnnouncementFeedEndpoint endpoint, double timeout, std::size_t maximumBytes,
                          std::optional<std::filesystem::path> certificateAuthorityFile = std::nullopt);

    const AnnouncementFeedEndpoint& endpoint() const { return endpoint_; }
    double timeout() const { return timeout_; }
    std::size_t maximumBytes() const { return maximumBytes_; }

    // Thread-safe: each call has its own connection.
    AnnouncementFetchResult fetchFeed(const std::optional<std::string>& ifNoneMatch) override;

private:
    AnnouncementFeedEndpoint endpoint_;
    double timeout_;
    std::size_t maximumBytes_;
    std::optional<std::filesystem::path> certificateAuthorityFile_;
};

}  // namespace ploven
