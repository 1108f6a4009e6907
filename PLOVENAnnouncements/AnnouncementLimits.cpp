/*
 * Tests a media path as written, with no decoding or normalizing before the comparison.
 */
#include "PLOVENAnnouncements/AnnouncementLimits.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>

namespace ploven {

bool isAcceptableMediaPath(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix) || characterCount(path) > AnnouncementLimits::maximumMediaPathCharacters) return false;
    for (const std::string_view refused : {"..", "//", "?", "#", ":", "%", "\\"}) {
        if (path.find(refused) != std::string_view::npos) return false;
    }
    return std::none_of(path.begin(), path.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be refused as
        // control characters without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace ploven
