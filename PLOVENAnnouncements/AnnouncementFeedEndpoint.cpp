/*
 * Joins the base address with the feed path or a media path, and parses a joined media address
 * again before handing it out.
 */
#include "PLOVENAnnouncements/AnnouncementFeedEndpoint.hpp"

#include "PLOVENAnnouncements/AnnouncementAddress.hpp"

namespace ploven {

const AnnouncementFeedEndpoint& AnnouncementFeedEndpoint::active() {
    static const AnnouncementFeedEndpoint endpoint{
        .baseURL = PLOVEN_ANNOUNCEMENT_FEED_BASE_URL, .feedPath = "/feed-v1.json", .mediaPathPrefix = "/media/"};
    return endpoint;
}

std::string AnnouncementFeedEndpoint::feedURL() const {
    // The leading slash is dropped before joining. An empty path is passed on whole, since
    // substr(1) on it would throw.
    return appendingPath(baseURL, std::string_view(feedPath).substr(feedPath.empty() ? 0 : 1)).value_or(baseURL + feedPath);
}

std::optional<std::string> AnnouncementFeedEndpoint::host() const {
    const auto address = parseAbsoluteAddress(baseURL);
    if (!address || address->host.empty()) return std::nullopt;
    return address->host;
}

std::optional<std::string> AnnouncementFeedEndpoint::mediaURL(const AnnouncementMedia& media) const {
    if (!isAcceptableMediaPath(media.path, mediaPathPrefix)) return std::nullopt;
    const auto url = appendingPath(baseURL, std::string_view(media.path).substr(1));
    if (!url) return std::nullopt;
    const auto address = parseAbsoluteAddress(*url);
    // The empty host is refused before the comparison; otherwise a base without a host, which
    // gives an empty text here, would match it.
    if (!address || address->host.empty() || address->host != host().value_or("") || address->scheme != "https") {
        return std::nullopt;
    }
    return url;
}

}  // namespace ploven
