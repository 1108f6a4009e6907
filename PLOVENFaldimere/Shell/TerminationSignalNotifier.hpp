#pragma once

// SIGTERM, SIGINT and SIGHUP as a Qt signal on the thread that made the notifier, so that a session
// manager, a terminal's Ctrl+C or a closed terminal ends the application through its orderly Quit.
// The handler only writes the signal's number to a pipe (no Qt call is safe there); a socket
// notifier on the pipe's other end emits. A signal this process inherited as ignored (nohup, a
// background job) stays ignored. One notifier at a time; its end restores the earlier handlers.

#include <QObject>

#include <array>
#include <memory>

#include <signal.h>

class QSocketNotifier;

namespace ploven {

class TerminationSignalNotifier final : public QObject {
    Q_OBJECT

public:
    static constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};

    explicit TerminationSignalNotifier(QObject* parent = nullptr);
    ~TerminationSignalNotifier() override;

signals:
    // Once for each batch of signals read from the pipe, with the last one's number.
    void terminationRequested(int signalNumber);

private:
    void readSignals();

    std::array<int, 2> pipe_{-1, -1};
    std::array<struct sigaction, handledSignals.size()> previousActions_{};
    std::array<bool, handledSignals.size()> installed_{};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ploven
