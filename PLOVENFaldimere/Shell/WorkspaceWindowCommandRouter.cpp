/*
 * Builds window identifiers and keeps a map from them to shared window states, through which a
 * command finds the state it acts on. The request methods and the selection query share one lookup
 * that turns an absent or unregistered identifier into null. A request goes on to the state when a
 * session is selected there, and its result tells the caller whether it was passed on.
 */
#include "PLOVENFaldimere/Shell/WorkspaceWindowCommandRouter.hpp"

#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

namespace ploven {

std::string WorkspaceWindowCommandRouter::primaryWorkspaceIdentifier() {
    return std::string(PLOVENReleaseIdentity::applicationIdentifier) + ".primary-workspace";
}

std::string WorkspaceWindowCommandRouter::detachedSessionIdentifier(const UUID& sessionID) {
    return std::string(PLOVENReleaseIdentity::applicationIdentifier) + ".session." + sessionID.uuidString();
}

void WorkspaceWindowCommandRouter::registerState(std::shared_ptr<WorkspaceWindowState> state,
                                                 const std::string& windowIdentifier) {
    // Registering an identifier again replaces its state. The map shares ownership, so an entry
    // keeps its state alive until it is replaced or unregistered.
    statesByWindowIdentifier_[windowIdentifier] = std::move(state);
}

void WorkspaceWindowCommandRouter::unregister(const std::string& windowIdentifier) {
    statesByWindowIdentifier_.erase(windowIdentifier);
}

std::shared_ptr<WorkspaceWindowState> WorkspaceWindowCommandRouter::state(
    const std::optional<std::string>& windowIdentifier) const {
    if (!windowIdentifier) return nullptr;
    // A plain find leaves the map as it is, where operator[] would add a null entry for an unknown
    // identifier.
    const auto found = statesByWindowIdentifier_.find(*windowIdentifier);
    return found == statesByWindowIdentifier_.end() ? nullptr : found->second;
}

std::optional<UUID> WorkspaceWindowCommandRouter::selectedSessionID(
    const std::optional<std::string>& windowIdentifier) const {
    const auto found = state(windowIdentifier);
    if (!found) return std::nullopt;
    // The caller gets the same empty result for an unknown window and for a window with no
    // selection.
    return found->selectedSessionID();
}

bool WorkspaceWindowCommandRouter::requestAttachmentImport(const std::optional<std::string>& windowIdentifier) {
    const auto found = state(windowIdentifier);
    if (!found || !found->selectedSessionID()) return false;
    found->setShowsAttachmentImporter(true);
    return true;
}

bool WorkspaceWindowCommandRouter::requestSessionExport(const std::optional<std::string>& windowIdentifier) {
    // This local shared pointer keeps the state alive through the emit below, even if a connected
    // slot unregisters the window.
    const auto found = state(windowIdentifier);
    if (!found || !found->selectedSessionID()) return false;
    // True means that the signal was emitted, not that an export has finished.
    emit found->sessionExportRequested(QString::fromStdString(found->selectedSessionID()->uuidString()));
    return true;
}

}  // namespace ploven
