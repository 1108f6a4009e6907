#pragma once

// Window identifier to the window's state, so that a menu command acts on the session of the key
// window and of no other. There is no fallback to another window: an unknown identifier answers none.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#endif

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ploven {

class WorkspaceWindowState;

class WorkspaceWindowCommandRouter {
public:
    // The primary workspace window, each detached session window, the companion panel.
    static std::string primaryWorkspaceIdentifier();
    static std::string detachedSessionIdentifier(const UUID& sessionID);

    void registerState(std::shared_ptr<WorkspaceWindowState> state, const std::string& windowIdentifier);
    void unregister(const std::string& windowIdentifier);
    std::optional<UUID> selectedSessionID(const std::optional<std::string>& windowIdentifier) const;
    // Asks the window's importer to open; false when the window is unknown or shows no session.
    bool requestAttachmentImport(const std::optional<std::string>& windowIdentifier);
    // Asks the window's session view to export its session; false when the window shows no session.
    bool requestSessionExport(const std::optional<std::string>& windowIdentifier);

    const std::map<std::string, std::shared_ptr<WorkspaceWindowState>>& statesByWindowIdentifier() const {
        return statesByWindowIdentifier_;
    }

private:
    std::shared_ptr<WorkspaceWindowState> state(const std::optional<std::string>& windowIdentifier) const;

    std::map<std::string, std::shared_ptr<WorkspaceWindowState>> statesByWindowIdentifier_;
};

}  // namespace ploven
