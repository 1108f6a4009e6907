#pragma once

// One GET of the feed or of a media file over libcurl, as both transfers need it: HTTPS only with the
// peer and its host name verified, no redirect followed, no cookie engine, no cache, a fresh
// connection that ends with the call, an idle and a whole-exchange time-out, and a body read only up
// to one byte past its bound. The callers judge status, type and length.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ploven {

struct AnnouncementHTTPRequest {
    std::string url;
    // Whole header lines, "Name: value".
    std::vector<std::string> headers;
    // No byte for this long fails the exchange, and so does the whole exchange taking longer.
    std::chrono::milliseconds idleTimeout{15000};
    std::chrono::milliseconds wholeTimeout{30000};
    // Reading stops once more than this has arrived; the body then holds one byte more than it.
    std::size_t maximumBodyBytes = 0;
    // Stop before the body when the answer announces a length above `maximumBodyBytes`.
    bool stopOnAnnouncedExcess = false;
    // Trusted in place of the system's authorities; only tests need one.
    std::optional<std::filesystem::path> certificateAuthorityFile;
};

struct AnnouncementHTTPResponse {
    long status = 0;
    // The final response's header fields, names in lower case, values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;
    // The host of the address that answered; none when unknown.
    std::optional<std::string> finalHost;
    std::string body;
    // Only a 200 answer's body is read; reading stopped once it passed the bound.
    bool bodyExceeded = false;
    std::optional<std::int64_t> announcedLength;

    const std::string* header(std::string_view lowerCaseName) const;
};

// No answer came, or the answer broke off: the text says why (a refused certificate, a time-out).
class AnnouncementHTTPFailure final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thread-safe; every call has its own connection. Throws AnnouncementHTTPFailure.
AnnouncementHTTPResponse performAnnouncementGET(const AnnouncementHTTPRequest& request);

}  // namespace ploven
