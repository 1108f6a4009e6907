#pragma once

// The window state is compiled into the application core; its views name it under its own name.

#include "PLOVENFaldimere/Shell/WorkspaceWindowState.hpp"

#include <QtQmlIntegration>

namespace ploven {

struct WorkspaceWindowStateRegistration {
    Q_GADGET
    QML_FOREIGN(ploven::WorkspaceWindowState)
    QML_NAMED_ELEMENT(WorkspaceWindowState)
    QML_UNCREATABLE("Each window that shows sessions has its own, made by the application.")
};

}  // namespace ploven
