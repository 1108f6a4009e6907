#pragma once

// What the session header shows for a session: the title form, the project badge and the pin or
// restore control with their texts. A plain value; the header view model binds it.

#include "PLOVENCore/SessionData/PLOVENProject.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct SessionHeaderPresentation {
    std::string title;
    // An archived session keeps its title until it is restored.
    bool canRename = true;
    // Absent: no badge.
    std::optional<std::string> projectName;
    std::string projectAccessibilityLabel;
    // Restore while archived, else the pin control; never both.
    bool showsRestore = false;
    std::string pinTitle;
    std::string pinIcon;
    std::string pinHelp;

    static SessionHeaderPresentation of(const PLOVENSession& session, const std::optional<std::string>& projectName);
    // The name of the first project whose id is the session's project id.
    static std::optional<std::string> sessionProjectName(const PLOVENSession& session, const std::vector<PLOVENProject>& projects);

    friend bool operator==(const SessionHeaderPresentation&, const SessionHeaderPresentation&) = default;
};

}  // namespace ploven
