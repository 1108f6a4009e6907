#pragma once

// The state types the views share are compiled into the application core below the views; the views
// name them as QML types under their own names.

#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QtQml/qqmlregistration.h>

namespace ploven {

struct WorkspaceWindowStateRegistration {
    Q_GADGET
    QML_FOREIGN(ploven::WorkspaceWindowState)
    QML_NAMED_ELEMENT(WorkspaceWindowState)
    QML_UNCREATABLE("Each window that shows sessions has its own, made by the application.")
};

struct PLOVENAppearanceCoordinatorRegistration {
    Q_GADGET
    QML_FOREIGN(ploven::PLOVENAppearanceCoordinator)
    QML_NAMED_ELEMENT(PLOVENAppearanceCoordinator)
    QML_UNCREATABLE("The application's appearance coordinator is handed to the views.")
};

struct PLOVENLaunchPreferencesRegistration {
    Q_GADGET
    QML_FOREIGN(ploven::PLOVENLaunchPreferences)
    QML_NAMED_ELEMENT(PLOVENLaunchPreferences)
    QML_UNCREATABLE("The shared launch preferences are handed to the views.")
};

}  // namespace ploven
