/*
 * Builds the three refusals, each pairing a kind with its finished text; equality compares both,
 * so two oversized feeds of different lengths are not equal.
 */
#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"

namespace ploven {

AnnouncementDecodingError AnnouncementDecodingError::oversized(std::size_t bytes) {
    return {Kind::oversized,
            "feed exceeds " + std::to_string(maximumFeedBytes) + " bytes (" + std::to_string(bytes) + ")"};
}

AnnouncementDecodingError AnnouncementDecodingError::invalid(std::string message) {
    return {Kind::invalid, message};
}

AnnouncementDecodingError AnnouncementDecodingError::notAnObject() {
    return {Kind::notAnObject, "top-level JSON value must be an object"};
}

}  // namespace ploven
