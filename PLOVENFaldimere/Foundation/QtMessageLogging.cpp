#include "PLOVENFaldimere/Foundation/QtMessageLogging.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <QString>
#include <QtGlobal>

#include <string>
#include <string_view>

namespace ploven {

namespace {

spdlog::level::level_enum levelOf(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return spdlog::level::debug;
        case QtInfoMsg: return spdlog::level::info;
        case QtWarningMsg: return spdlog::level::warn;
        case QtCriticalMsg: return spdlog::level::err;
        case QtFatalMsg: return spdlog::level::critical;
    }
    return spdlog::level::warn;
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const auto log = applicationLogger("Qt");
    const std::string text = message.toStdString();
    // Qt's categories (qml, js, qt.qpa.xcb, ...) name where a message comes from; "default" names nothing.
    const std::string_view category = context.category ? context.category : "default";
    if (category == "default") {
        log->log(levelOf(type), "{}", text);
    } else {
        log->log(levelOf(type), "{}: {}", category, text);
    }
    // Qt ends the process after a fatal message.
    if (type == QtFatalMsg) log->flush();
}

}  // namespace

void logQtMessages() { qInstallMessageHandler(logQtMessage); }

}  // namespace ploven
