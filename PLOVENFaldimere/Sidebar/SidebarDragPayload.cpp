#include "PLOVENFaldimere/Sidebar/SidebarDragPayload.hpp"

namespace ploven {

namespace {

constexpr std::string_view sessionPrefix = "session:";
constexpr std::string_view folderPrefix = "folder:";

std::string withoutEvery(std::string_view text, std::string_view prefix) {
    std::string rest(text);
    for (auto at = rest.find(prefix); at != std::string::npos; at = rest.find(prefix, at)) rest.erase(at, prefix.size());
    return rest;
}

}  // namespace

std::string SidebarDragPayload::sessionText(const UUID& sessionID) { return std::string(sessionPrefix) + sessionID.uuidString(); }

std::string SidebarDragPayload::folderText(const UUID& folderID) { return std::string(folderPrefix) + folderID.uuidString(); }

std::optional<SidebarDragPayload> SidebarDragPayload::parse(std::string_view text) {
    for (const auto& [prefix, kind] : {std::pair{sessionPrefix, Kind::session}, std::pair{folderPrefix, Kind::folder}}) {
        if (!text.starts_with(prefix)) continue;
        if (const auto id = UUID::parse(withoutEvery(text, prefix))) return SidebarDragPayload{kind, *id};
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ploven
