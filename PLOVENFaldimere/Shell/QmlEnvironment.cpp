#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"

#include "PLOVENFaldimere/Shell/PLOVENIconProvider.hpp"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QString>

namespace ploven {

void applyQuickControlsStyle() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void configureQmlEngine(QQmlEngine& engine) {
    // The modules' files live in the resource system under this prefix (cmake/PLOVENQml.cmake).
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QLatin1String(PLOVENIconProvider::providerName), new PLOVENIconProvider);
}

}  // namespace ploven
