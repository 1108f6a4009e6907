#pragma once

// What a session row shows: its icon, its title followed by the name of its notebook, and what it
// tells assistive technology. The title is never edited in the sidebar.

#include "PLOVENCore/SessionData/PLOVENProject.hpp"
#include "PLOVENFaldimere/Workspace/SidebarSession.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct SidebarSessionLabel {
    std::string title;
    // A bundled icon's name.
    std::string symbol;
    // The session's notebook's name; none when it is in none or the notebook does not exist.
    std::optional<std::string> projectName;

    // `showsPinIcon` only in the Pinned section.
    static SidebarSessionLabel make(const SidebarSession& session, const std::vector<PLOVENProject>& projects,
                                    bool showsPinIcon);

    // "archivebox" for an archived session wherever it stands, "pin.fill" for a pinned one where the
    // pin is shown, otherwise "bubble.left.and.bubble.right".
    static std::string_view symbolFor(bool isArchived, bool isPinned, bool showsPinIcon);
    // The name of the first notebook with the session's notebook identifier.
    static std::optional<std::string> projectNameFor(const std::optional<UUID>& projectID,
                                                     const std::vector<PLOVENProject>& projects);

    // "  ·  " and the notebook's name, drawn after the title in a smaller, dimmer font; empty without a
    // name or for an empty one.
    std::string projectSuffix() const;
    // "Notebook " and the notebook's name (an empty name too); empty without a notebook.
    std::string accessibilityValue() const;

    friend bool operator==(const SidebarSessionLabel&, const SidebarSessionLabel&) = default;
};

}  // namespace ploven
