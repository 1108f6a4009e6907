// Qt's own messages reach the application's log file, with their category.
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENFaldimere/Foundation/QtMessageLogging.hpp"

#include <QByteArray>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace ploven::qtMessageLoggingTests {

namespace {

namespace fs = std::filesystem;

Q_LOGGING_CATEGORY(testCategory, "ploven.test")

// In the process that runs it: a configured log, the handler, and a warning of Qt's, of a category and of QML.
bool qtMessagesReachTheLogFile(const fs::path& stateRoot) {
    ::setenv("XDG_STATE_HOME", stateRoot.c_str(), 1);
    configureLogging("QtMessageLoggingTestProgram");
    logQtMessages();
    qWarning("a warning of the test's own");
    qCCritical(testCategory) << "a critical message of a category";
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(QByteArray("import QtQml\nQtObject { Component.onCompleted: console.warn('said in QML') }"),
                      QUrl(QStringLiteral("qrc:/QtMessageLoggingTest.qml")));
    const std::unique_ptr<QObject> object(component.create());
    std::ifstream stream(logFilePath("QtMessageLoggingTestProgram"));
    const std::string text{std::istreambuf_iterator<char>(stream), {}};
    return object && text.find("warning [app.ploven.faldimere:Qt]") != std::string::npos &&
           text.find("] a warning of the test's own") != std::string::npos &&
           text.find("error [app.ploven.faldimere:Qt]") != std::string::npos &&
           text.find("ploven.test: a critical message of a category") != std::string::npos &&
           text.find("said in QML") != std::string::npos;
}

TEST(QtMessageLoggingTests, QtAndQmlWarningsReachTheLogFileAndStandardError) {
    // In a process of its own: the handler and the log file are the process's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path root = fs::path(::testing::TempDir()) / ("qt-message-logging-" + std::to_string(::getpid()));
    fs::remove_all(root);
    EXPECT_EXIT(std::exit(qtMessagesReachTheLogFile(root) ? 0 : 1), ::testing::ExitedWithCode(0),
                "a warning of the test's own");
    fs::remove_all(root);
}

}  // namespace

}  // namespace ploven::qtMessageLoggingTests
