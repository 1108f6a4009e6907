#pragma once

// A window's detail column with its composer placed, inside the themed root, as the application shows
// it: made with the workspace and composer view models and the window state.

#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QObject>
#include <QVariantMap>

#include <memory>

namespace ploven::viewtest {

inline constexpr const char* themedComposedDetailView = R"(
    import QtQuick
    import PLOVEN.Faldimere.Shell
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.SessionView
    PLOVENThemedRoot {
        id: root
        required property WorkspaceViewModel workspaceViewModel
        required property QtObject composerViewModel
        required property WorkspaceWindowState windowState
        content: Component {
            WorkspaceDetailView {
                viewModel: root.workspaceViewModel
                composerViewModel: root.composerViewModel
                windowState: root.windowState
            }
        }
    })";

// Shows the composed detail column, at 1000 × 760 unless told.
inline std::unique_ptr<ShownView> showComposedDetailView(QObject* coordinator, QObject* workspace, QObject* composer,
                                                         QObject* windowState, QSize size = {1000, 760}) {
    return std::make_unique<ShownView>(QByteArray(themedComposedDetailView),
                                       QVariantMap{{"coordinator", QVariant::fromValue(coordinator)},
                                                   {"workspaceViewModel", QVariant::fromValue(workspace)},
                                                   {"composerViewModel", QVariant::fromValue(composer)},
                                                   {"windowState", QVariant::fromValue(windowState)}},
                                       size);
}

}  // namespace ploven::viewtest
