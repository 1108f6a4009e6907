/*
 * Prepares Qt Quick before any window is drawn: the controls style, an optional offscreen screen,
 * and the engine's import path and icons. The first two set process-wide state, the last one
 * engine.
 */
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"

#include "PLOVENFaldimere/Theme/PLOVENIconProvider.hpp"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QString>

#include <fstream>

namespace ploven {

void applyQuickControlsStyle() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void selectOffscreenDesktopPlatform(const std::filesystem::path& folder) {
    const auto file = folder / "offscreen-screens.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable names it.
    std::ofstream(file) << R"({"screens":[{"name":"offscreen","x":0,"y":0,"width":1600,"height":1000,)"
                           R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + file.string().c_str());
}

void configureQmlEngine(QQmlEngine& engine) {
    // The modules' files live in the resource system under this prefix (cmake/PLOVENQml.cmake).
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the provider, so nothing here deletes it.
    engine.addImageProvider(QLatin1String(PLOVENIconProvider::providerName), new PLOVENIconProvider);
}

}  // namespace ploven
