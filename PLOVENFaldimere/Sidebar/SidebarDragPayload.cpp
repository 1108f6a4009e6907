/*
 * Writes and reads the text a drag carries, with the prefixes shared so that the writers and
 * `parse` agree on them.
 */
#include "PLOVENFaldimere/Sidebar/SidebarDragPayload.hpp"

namespace ploven {

namespace {

constexpr std::string_view sessionPayloadPrefix = "session:";
constexpr std::string_view folderPayloadPrefix = "folder:";

std::string withoutEvery(std::string_view text, std::string_view prefix) {
    std::string rest(text);
    // The search resumes at the cut, not before it, so a prefix formed by joining the two halves
    // stays: "sessisession:on:" becomes "session:".
    for (auto at = rest.find(prefix); at != std::string::npos; at = rest.find(prefix, at)) rest.erase(at, prefix.size());
    return rest;
}

}  // namespace

std::string SidebarDragPayload::sessionText(const UUID& sessionID) { return std::string(sessionPayloadPrefix) + sessionID.uuidString(); }

std::string SidebarDragPayload::folderText(const UUID& folderID) { return std::string(folderPayloadPrefix) + folderID.uuidString(); }

std::optional<SidebarDragPayload> SidebarDragPayload::parse(std::string_view text) {
    for (const auto& [prefix, kind] : {std::pair{sessionPayloadPrefix, Kind::session}, std::pair{folderPayloadPrefix, Kind::folder}}) {
        if (!text.starts_with(prefix)) continue;
        if (const auto id = UUID::parse(withoutEvery(text, prefix))) return SidebarDragPayload{kind, *id};
        // The first matching prefix decides; a bad identifier after it is not tried as the other
        // kind.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ploven
