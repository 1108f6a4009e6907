/*
 * Hands the main window to render in its opening states: a configuration error if there is one,
 * the welcome view, a selected session and an error alert. It runs on the delegate shared by all
 * areas, so both errors are cleared after their images, while the sessions stay in the model.
 */
#include "tools/WindowRenderer/WorkspaceRenders.hpp"

#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

namespace ploven::render {

bool renderWorkspaceWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    bool ok = true;
    // Without the packaged configuration beside the tool, the workspace reports it first.
    if (delegate.model().configurationError()) {
        ok &= render(delegate.workspaceWindow(), context.folder, "workspace-configuration-error");
        // Cleared so that the welcome view below is not rendered with the error.
        delegate.model().setConfigurationError(std::nullopt);
    }
    ok &= render(delegate.workspaceWindow(), context.folder, "workspace-welcome");

    using R = PLOVENTurnRole;
    auto budget = seededSession("Quarterly budget review", 9000,
                                {{R::user, "Summarise the three largest changes from last quarter."},
                                 {R::assistant, "Travel rose by 18 %, software licences fell by 9 % after the renewal, "
                                                "and contractor costs doubled while the migration ran."}});
    // The dates 9000, 8000 and 7000 run from newest to oldest. The selected session has turns; the
    // other two are empty and just fill the list.
    delegate.model().setSessions({budget, seededSession("Trip notes for Lisbon", 8000, {}),
                                  seededSession("Reading list", 7000, {})});
    delegate.primaryWindowState().setSelectedSessionID(budget.id);
    ok &= render(delegate.workspaceWindow(), context.folder, "workspace-session");

    delegate.model().setErrorMessage("PLOVEN could not save this Session.");
    ok &= render(delegate.workspaceWindow(), context.folder, "workspace-error-alert");
    delegate.model().setErrorMessage(std::nullopt);
    return ok;
}

}  // namespace ploven::render
