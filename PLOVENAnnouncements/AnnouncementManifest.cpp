/*
 * Maps an announcement's identity to and from JSON through one field table, so both directions
 * share the same key names, and reads a link's host out of its address.
 */
#include "PLOVENAnnouncements/AnnouncementManifest.hpp"

#include "PLOVENAnnouncements/AnnouncementAddress.hpp"

namespace ploven {

constexpr auto announcementIdentityFields = jsonFields(
    jsonField("id", &AnnouncementIdentity::id),
    jsonField("revision", &AnnouncementIdentity::revision));

Json AnnouncementIdentity::toJSON(JSONForm form) const {
    return announcementIdentityFields.encode(*this, form);
}

AnnouncementIdentity AnnouncementIdentity::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return announcementIdentityFields.decode(json, context);
}

std::string AnnouncementLink::destinationHost() const {
    // Parsed again on each call; the host is not stored.
    const auto address = parseAbsoluteAddress(url);
    return address ? address->host : std::string();
}

}  // namespace ploven
