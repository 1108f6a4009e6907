/*
 * Builds the resource address of a module's QML type, turns such a file into a window, and tells
 * whether a window can currently be seen. A creation ends either in a window owned from C++ or in
 * a logged error and null, so callers must test the result.
 */
#include "PLOVENFaldimere/Shell/Application/WindowCreation.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace ploven {

namespace {

spdlog::logger& windowLog() {
    static const auto logger = applicationLogger("Shell");
    return *logger;
}

}  // namespace

QUrl moduleFile(const char* area, const char* type) {
    return QUrl(QStringLiteral("qrc:/qt/qml/PLOVEN/Faldimere/%1/%2.qml").arg(QLatin1String(area), QLatin1String(type)));
}

QQuickWindow* createWindow(QQmlEngine& engine, const QUrl& file, const QVariantMap& properties) {
    QQmlComponent component(&engine, file);
    // Qt 6.4 dereferences a component in error when it is given initial properties.
    QObject* created = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        windowLog().error("The window {} could not be created: {}", file.toString().toStdString(),
                          component.errorString().toStdString());
        // A root object that is not a QQuickWindow also ends up here and is destroyed; deleting
        // null does nothing.
        delete created;
        return nullptr;
    }
    // Keeps the QML engine's garbage collector from deleting the window while the caller holds it.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    return window;
}

bool isShownOnScreen(const QWindow* window) {
    return window && window->isVisible() && !(window->windowStates() & Qt::WindowMinimized);
}

}  // namespace ploven
