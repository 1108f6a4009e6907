/*
 * Turns a session's place into text and back, and picks which of a session's rows is the selected
 * one. `selection` lists the rows that the open sections can show, in order of preference, and
 * takes the user's choice only if it is among them.
 */
#include "PLOVENFaldimere/Sidebar/SidebarOccurrenceID.hpp"

#include <vector>

namespace ploven {

namespace {

constexpr std::string_view notebookPrefix = "notebook:";
constexpr std::string_view folderPrefix = "folder:";

}  // namespace

std::string SidebarOccurrenceID::Location::key() const {
    switch (kind) {
    case Kind::notebook:
        return std::string(notebookPrefix) + (id ? id->uuidString() : std::string());
    case Kind::folder:
        return std::string(folderPrefix) + (id ? id->uuidString() : std::string());
    case Kind::pinned:
        return "pinned";
    case Kind::history:
        return "history";
    case Kind::archive:
        return "archive";
    }
    return {};
}

std::optional<SidebarOccurrenceID::Location> SidebarOccurrenceID::Location::fromKey(std::string_view key) {
    // The fixed words must match whole: "Pinned" or "pinned:" gives none.
    if (key == "pinned") return pinned();
    if (key == "history") return history();
    if (key == "archive") return archive();
    for (const auto& [prefix, kind] : {std::pair{notebookPrefix, Kind::notebook}, std::pair{folderPrefix, Kind::folder}}) {
        if (!key.starts_with(prefix)) continue;
        const auto id = UUID::parse(key.substr(prefix.size()));
        if (!id) return std::nullopt;
        return Location{kind, *id};
    }
    return std::nullopt;
}

std::string SidebarOccurrenceID::key() const { return location.key() + "/" + sessionID.uuidString(); }

std::optional<SidebarOccurrenceID> SidebarOccurrenceID::selection(const SidebarSession& session,
                                                                  const std::optional<SidebarOccurrenceID>& preferred,
                                                                  bool showsPinned, bool showsNotebooks, bool showsHistory,
                                                                  bool showsArchive) {
    // Tested before pin and notebook, so neither adds a row for an archived session.
    if (session.isArchived) {
        if (!showsArchive) return std::nullopt;
        return SidebarOccurrenceID{Location::archive(), session.id};
    }
    // The order is the fallback's preference, since `front()` wins below.
    std::vector<SidebarOccurrenceID> candidates;
    if (showsHistory) candidates.push_back({Location::history(), session.id});
    if (showsPinned && session.isPinned) candidates.push_back({Location::pinned(), session.id});
    // A folder replaces the notebook as the place, so a filed session has one row here, not two.
    // Without a `projectID` the folder is not looked at.
    if (showsNotebooks && session.projectID) {
        candidates.push_back({session.folderID ? Location::folder(*session.folderID) : Location::notebook(*session.projectID),
                              session.id});
    }
    // A preference for another session or a closed section matches nothing. For a pinned session
    // with all sections open, a preferred Pinned row wins; once Pinned is closed, History takes
    // over.
    if (preferred) {
        for (const auto& candidate : candidates) {
            if (candidate == *preferred) return candidate;
        }
    }
    if (candidates.empty()) return std::nullopt;
    return candidates.front();
}

}  // namespace ploven
