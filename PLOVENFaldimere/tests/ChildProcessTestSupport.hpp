#pragma once

// A test that needs a process it can kill at a known point starts this test executable again as a
// named routine: the environment variable names it and the arguments follow. The test main runs the
// routine instead of the tests.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ploven::childProcessTesting {

inline constexpr const char* routineVariable = "PLOVEN_TEST_CHILD_ROUTINE";

using Routine = std::function<int(const QStringList& arguments)>;

inline std::map<std::string, Routine>& routines() {
    static std::map<std::string, Routine> all;
    return all;
}

// A file-scope value of this type makes a routine known to the test main.
struct RoutineRegistration {
    RoutineRegistration(const std::string& name, Routine routine) { routines().emplace(name, std::move(routine)); }
};

// The routine in a child process of this executable, started; its standard output is the caller's to read.
inline std::unique_ptr<QProcess> startRoutine(const std::string& name, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(routineVariable), QString::fromStdString(name));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()), arguments);
    return process;
}

}  // namespace ploven::childProcessTesting
