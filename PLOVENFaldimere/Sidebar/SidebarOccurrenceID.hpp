#pragma once

// One row of the session sidebar: a session in one place. A session can stand in History, in Pinned and
// in its notebook or folder at once (an archived one in Archive only); the selection rule decides which
// of those rows shows the window's selected session.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Workspace/SidebarSession.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct SidebarOccurrenceID {
    // Where a session row stands; `notebook` and `folder` carry the notebook's or folder's identifier.
    struct Location {
        enum class Kind { notebook, folder, pinned, history, archive };

        Kind kind = Kind::history;
        std::optional<UUID> id;

        static Location notebook(const UUID& notebookID) { return {Kind::notebook, notebookID}; }
        static Location folder(const UUID& folderID) { return {Kind::folder, folderID}; }
        static Location pinned() { return {Kind::pinned, std::nullopt}; }
        static Location history() { return {Kind::history, std::nullopt}; }
        static Location archive() { return {Kind::archive, std::nullopt}; }

        // "pinned", "history", "archive", "notebook:<UUID>" or "folder:<UUID>": what the view passes.
        std::string key() const;
        // The location a key names; none for any other text.
        static std::optional<Location> fromKey(std::string_view key);

        friend bool operator==(const Location&, const Location&) = default;
    };

    Location location;
    UUID sessionID;

    // The location's key, a slash and the session's identifier: one text per row.
    std::string key() const;

    // The row that shows `session` as selected, given the occurrence the user last chose and which of
    // Pinned, Notebooks, History and Archive are open. An archived session only ever shows in Archive;
    // otherwise the preferred occurrence wins while it is still one of the session's rows in an open
    // section, else History, then Pinned, then its folder (or notebook) row.
    static std::optional<SidebarOccurrenceID> selection(const SidebarSession& session,
                                                        const std::optional<SidebarOccurrenceID>& preferred,
                                                        bool showsPinned, bool showsNotebooks, bool showsHistory,
                                                        bool showsArchive);

    friend bool operator==(const SidebarOccurrenceID&, const SidebarOccurrenceID&) = default;
};

}  // namespace ploven
