/*
 * Derives a session row's texts and icon from the session and the list of notebooks, without
 * keeping a link to either: the label holds its own strings. The static helpers work without a
 * whole label, and `WorkspaceSidebarRowModel` uses them so for icon and notebook name.
 */
#include "PLOVENFaldimere/Sidebar/SidebarSessionLabel.hpp"

#include <algorithm>

namespace ploven {

SidebarSessionLabel SidebarSessionLabel::make(const SidebarSession& session, const std::vector<PLOVENProject>& projects,
                                              bool showsPinIcon) {
    return SidebarSessionLabel{session.title, std::string(symbolFor(session.isArchived, session.isPinned, showsPinIcon)),
                               projectNameFor(session.projectID, projects)};
}

std::string_view SidebarSessionLabel::symbolFor(bool isArchived, bool isPinned, bool showsPinIcon) {
    // Tested first, so an archived session that is also pinned shows "archivebox" even where pins
    // are shown.
    if (isArchived) return "archivebox";
    if (showsPinIcon && isPinned) return "pin.fill";
    return "bubble.left.and.bubble.right";
}

std::optional<std::string> SidebarSessionLabel::projectNameFor(const std::optional<UUID>& projectID,
                                                               const std::vector<PLOVENProject>& projects) {
    if (!projectID) return std::nullopt;
    const auto found = std::ranges::find(projects, *projectID, &PLOVENProject::id);
    if (found == projects.end()) return std::nullopt;
    return found->name;
}

std::string SidebarSessionLabel::projectSuffix() const {
    if (!projectName || projectName->empty()) return {};
    return "  \u00B7  " + *projectName;
}

std::string SidebarSessionLabel::accessibilityValue() const {
    if (!projectName) return {};
    return "Notebook " + *projectName;
}

}  // namespace ploven
