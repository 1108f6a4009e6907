#pragma once

// The strict decoder of the feed document: unknown keys refused at every level, every type and bound
// checked, nothing defaulted but the optional fields; the first violation is thrown as an
// AnnouncementDecodingError naming the field by its path ("items[3].image.sha256 must be 64 hex
// characters").

#include "PLOVENAnnouncements/AnnouncementManifest.hpp"

#include <cstdint>
#include <span>

namespace ploven {

struct AnnouncementManifestDecoder {
    AnnouncementManifestDecoder() = delete;

    // Thread-safe and without state.
    static AnnouncementManifest decode(std::span<const std::uint8_t> data);
};

}  // namespace ploven
