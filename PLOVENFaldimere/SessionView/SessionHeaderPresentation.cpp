/*
 * Turns a session and an already resolved project name into the texts and flags the header binds.
 * The name comes from a separate lookup by project id, and both steps only read their arguments
 * and keep no state.
 */
#include "PLOVENFaldimere/SessionView/SessionHeaderPresentation.hpp"

#include <algorithm>

namespace ploven {

SessionHeaderPresentation SessionHeaderPresentation::of(const PLOVENSession& session,
                                                        const std::optional<std::string>& projectName) {
    SessionHeaderPresentation presentation;
    presentation.title = session.title;
    presentation.canRename = !session.isArchived;
    presentation.projectName = projectName;
    if (projectName) presentation.projectAccessibilityLabel = "Project " + *projectName;
    // The pin texts below are filled for an archived session too; showsRestore alone tells the
    // view which control to show.
    presentation.showsRestore = session.isArchived;
    presentation.pinTitle = session.isPinned ? "Unpin" : "Pin";
    presentation.pinIcon = session.isPinned ? "pin-slash" : "pin";
    presentation.pinHelp = session.isPinned ? "Unpin Session" : "Pin Session";
    return presentation;
}

std::optional<std::string> SessionHeaderPresentation::sessionProjectName(const PLOVENSession& session,
                                                                  const std::vector<PLOVENProject>& projects) {
    if (!session.projectID) return std::nullopt;
    const auto project = std::find_if(projects.begin(), projects.end(),
                                      [&session](const PLOVENProject& candidate) { return candidate.id == *session.projectID; });
    // A project id missing from the list gives the same result as a session without a project, so
    // there is no badge.
    if (project == projects.end()) return std::nullopt;
    return project->name;
}

}  // namespace ploven
