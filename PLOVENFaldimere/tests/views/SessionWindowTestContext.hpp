#pragma once

// The window's side of a session view under test: its inspector visibility and inspected turns, held
// in memory.

#include "PLOVENFaldimere/Workspace/SessionWorkspaceViewState.hpp"

#include <map>

namespace ploven::viewtest {

struct SessionWindowTestContext final : SessionWindowContext {
    bool visible = false;
    std::map<UUID, UUID> inspected;

    bool isInspectorVisible() const override { return visible; }
    void setInspectorVisible(bool value) override { visible = value; }
    std::optional<UUID> inspectorTurnID(const UUID& sessionID) const override {
        const auto found = inspected.find(sessionID);
        return found == inspected.end() ? std::nullopt : std::optional(found->second);
    }
    void selectInspectorTurn(const std::optional<UUID>& turnID, const UUID& sessionID) override {
        if (turnID) inspected[sessionID] = *turnID;
    }
};

// A session view inside the themed root, as a window's detail column holds it.
inline constexpr const char* themedSessionView = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.SessionView
    PLOVENThemedRoot {
        id: root
        required property SessionWorkspaceViewModel sessionViewModel
        content: Component {
            SessionWorkspaceView { viewModel: root.sessionViewModel }
        }
    })";

}  // namespace ploven::viewtest
