#include "PLOVENAnnouncements/AnnouncementManifest.hpp"

#include "PLOVENAnnouncements/AnnouncementAddress.hpp"

namespace ploven {

Json AnnouncementIdentity::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("id", id).set("revision", revision).take();
}

AnnouncementIdentity AnnouncementIdentity::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {.id = reader.required<std::string>("id"), .revision = reader.required<std::int64_t>("revision")};
}

std::string AnnouncementLink::destinationHost() const {
    const auto address = parseAbsoluteAddress(url);
    return address ? address->host : std::string();
}

}  // namespace ploven
