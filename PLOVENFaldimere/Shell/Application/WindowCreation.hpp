#pragma once

// How the application object makes its windows from the areas' QML modules.

#include <QUrl>
#include <QVariantMap>

class QQmlEngine;
class QQuickWindow;
class QWindow;

namespace ploven {

// "qrc:/qt/qml/PLOVEN/Faldimere/<area>/<type>.qml".
QUrl moduleFile(const char* area, const char* type);
// Creates a top-level window from a QML file of a module, or nothing (logged) when it fails. The window
// belongs to the caller.
QQuickWindow* createWindow(QQmlEngine& engine, const QUrl& file, const QVariantMap& properties);
bool isShownOnScreen(const QWindow* window);

}  // namespace ploven
