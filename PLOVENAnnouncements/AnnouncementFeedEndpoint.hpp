#pragma once

// Where the feed lives: a base address, the feed document below it and the media files under a path
// prefix, with the rules that turn a feed's media path into an address that may be downloaded.

#include "PLOVENAnnouncements/AnnouncementManifest.hpp"

#include <optional>
#include <string>

namespace ploven {

struct AnnouncementFeedEndpoint {
    // "https://<feed host>", no path.
    std::string baseURL;
    // Begins with "/".
    std::string feedPath;
    std::string mediaPathPrefix;

    // The build's endpoint: its base address is a build setting, the feed "/feed-v1.json", media
    // under "/media/".
    static const AnnouncementFeedEndpoint& active();

    // The base address with the feed path appended.
    std::string feedURL() const;
    // The base address's host; none when it has none.
    std::optional<std::string> host() const;
    // The address of a media file: its path appended to the base address, when the path lies under the
    // prefix (an acceptable media path) and the address keeps the base's host and the scheme https;
    // none otherwise.
    std::optional<std::string> mediaURL(const AnnouncementMedia& media) const;

    friend bool operator==(const AnnouncementFeedEndpoint&, const AnnouncementFeedEndpoint&) = default;
};

}  // namespace ploven
