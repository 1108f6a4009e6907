/*
 * Gives each error kind its enumerator's name as text that lives as long as the program, and
 * "unknown" for a value outside the enumeration.
 */
#include "Platform/Media/MediaError.hpp"

namespace platform {

std::string_view mediaErrorKindName(MediaError::Kind kind) {
    switch (kind) {
    case MediaError::Kind::unreadable: return "unreadable";
    case MediaError::Kind::unsupportedFormat: return "unsupportedFormat";
    case MediaError::Kind::invalidData: return "invalidData";
    case MediaError::Kind::noStream: return "noStream";
    case MediaError::Kind::tooLarge: return "tooLarge";
    case MediaError::Kind::invalidArgument: return "invalidArgument";
    }
    return "unknown";
}

}  // namespace platform
