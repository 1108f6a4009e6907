#pragma once

// The bounds of an announcement feed document and of the media it names.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ploven {

struct AnnouncementLimits {
    AnnouncementLimits() = delete;

    static constexpr std::int64_t schemaVersion = 1;
    static constexpr std::size_t maximumFeedBytes = 524288;
    static constexpr std::size_t maximumItems = 100;
    static constexpr std::size_t maximumTitleCharacters = 200;
    static constexpr std::size_t maximumMessageBytes = 20000;
    static constexpr std::size_t maximumLinkLabelCharacters = 80;
    static constexpr std::size_t maximumIDCharacters = 120;
    static constexpr std::size_t maximumMediaPathCharacters = 200;
    static constexpr std::int64_t maximumImageBytes = 5242880;
    static constexpr std::int64_t maximumVideoBytes = 52428800;
    static constexpr std::string_view mediaPathPrefix = "/media/";
};

// Whether a media path may name a file under the feed's media location and in the media cache:
// it begins with `prefix`, has at most 200 characters and holds none of "..", "//", "?", "#", ":",
// "%" (a percent escape would turn into any of those once decoded), "\" and no control character.
bool isAcceptableMediaPath(std::string_view path, std::string_view prefix = AnnouncementLimits::mediaPathPrefix);

}  // namespace ploven
