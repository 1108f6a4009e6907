/*
 * Turns termination signals into a Qt signal by way of a pipe. The handler can reach only a
 * global, so the pipe's write end is kept there, which also marks that a notifier exists. The
 * event loop sees the read end become readable and readSignals empties it.
 */
#include "PLOVENFaldimere/Shell/TerminationSignalNotifier.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ploven {

namespace {

// The write end the handler uses; -1 while no notifier exists.
volatile sig_atomic_t terminationSignalWriteEnd = -1;

void writeTerminationSignal(int signalNumber) {
    // The handler can interrupt code that is about to read errno, so the value is put back after
    // the write.
    const int savedErrno = errno;
    const int writeEnd = terminationSignalWriteEnd;
    if (writeEnd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a request to quit; the byte may be dropped.
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignalNotifier::TerminationSignalNotifier(QObject* parent) : QObject(parent) {
    if (terminationSignalWriteEnd >= 0) throw std::logic_error("Only one termination signal notifier may exist at a time.");
    // Non-blocking matters at both ends: the handler must not hang on a full pipe, and the read
    // loop must stop once the pipe is empty.
    if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("The termination signal pipe could not be made: ") + std::strerror(errno));
    }
    // Published before the handlers are installed, so the first signal already finds the pipe.
    terminationSignalWriteEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readSignals(); });

    struct sigaction action {};
    action.sa_handler = writeTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < handledSignals.size(); ++index) {
        struct sigaction& previous = previousActions_[index];
        // With no new action given, this call only reads the present one. A signal that is skipped
        // stays false in installed_, and the destructor leaves it untouched.
        if (::sigaction(handledSignals[index], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        installed_[index] = ::sigaction(handledSignals[index], &action, nullptr) == 0;
    }
}

TerminationSignalNotifier::~TerminationSignalNotifier() {
    // The handlers go first, then the global, then the notifier, and the descriptors last, so
    // neither the handler nor the notifier is left using a closed descriptor.
    for (std::size_t index = 0; index < handledSignals.size(); ++index) {
        if (installed_[index]) ::sigaction(handledSignals[index], &previousActions_[index], nullptr);
    }
    terminationSignalWriteEnd = -1;
    notifier_.reset();
    for (const int end : pipe_) ::close(end);
}

void TerminationSignalNotifier::readSignals() {
    unsigned char bytes[16];
    int last = 0;
    ssize_t received;
    // An interrupted read is tried again. If 2 and then 15 are waiting, one emission with 15
    // follows.
    while ((received = ::read(pipe_[0], bytes, sizeof(bytes))) > 0 || (received < 0 && errno == EINTR)) {
        if (received > 0) last = bytes[received - 1];
    }
    if (last != 0) emit terminationRequested(last);
}

}  // namespace ploven
