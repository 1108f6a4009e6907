/*
 * Runs an external tool with fork and exec, without a shell, and gathers what it prints. The
 * tool's messages come back through one pipe, its standard output through a second when the caller
 * supplies a reader, and a launch failure through a third. The parent drains the output before it
 * reaps the child, and throws stored errors only after that. runArchiveTool adds the simple form,
 * in which an unsuccessful ending becomes a PLOVENBackupError.
 */
#include "PLOVENFaldimere/BackupService/ArchiveTool.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <exception>
#include <system_error>

namespace ploven {

namespace {

// Closes on every path.
struct Descriptor {
    // -1 means that nothing is held, which makes reset() harmless to repeat.
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

void makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2];
    // Close-on-exec keeps these ends out of programs that other threads start at the same time; an
    // inherited write end would hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
}

// Between fork and exec only calls that are safe in a child of a threaded process.
[[noreturn]] void execChild(const ArchiveToolRun& run, char* const* argv, char* const* envp, int input, int output,
                            int errors, int errorReport) {
    // errno is saved first because write may change it. _exit skips the exit handlers and buffers
    // copied from the parent.
    const auto fail = [errorReport] {
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(errorReport, &error, sizeof error);
        ::_exit(127);
    };
    // Blocked and ignored signals survive exec, so the tool would otherwise inherit the parent's
    // settings.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGXFSZ, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // The copies made by dup2 are not close-on-exec, so they stay open in the tool.
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0)
        fail();
    if (run.currentDirectory && ::chdir(run.currentDirectory->c_str()) != 0) fail();
    // Every descriptor above the three standard ones but the error report (close-on-exec) goes.
    if (errorReport > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(errorReport) - 1, 0);
    ::close_range(static_cast<unsigned>(errorReport) + 1, ~0U, 0);
    ::execve(run.executable.c_str(), argv, envp);
    fail();
    ::_exit(127);
}

}  // namespace

std::string ArchiveToolEnding::description() const {
    // Tested first: a stopped tool is killed with SIGKILL, so `signal` is usually set as well.
    if (stopped) return "stopped";
    if (signal != 0) return "signal " + std::to_string(signal);
    return "exit status " + std::to_string(exitStatus);
}

ArchiveToolEnding runArchiveToolToEnd(const ArchiveToolRun& run) {
    // All strings and pointer arrays are built before the fork, since the child must not allocate.
    // The texts must not change once `argv` points into them.
    std::vector<std::string> argumentTexts{run.executable.filename().string()};
    argumentTexts.insert(argumentTexts.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);
    // This is the tool's whole environment; nothing of the parent's is passed on.
    std::vector<std::string> environmentTexts{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);

    Descriptor input;
    input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input.fd < 0) throw std::system_error(errno, std::generic_category(), "/dev/null");
    Descriptor wordsRead, wordsWrite, streamRead, streamWrite, reportRead, reportWrite;
    makePipe(wordsRead, wordsWrite);
    if (run.standardOutput) makePipe(streamRead, streamWrite);
    makePipe(reportRead, reportWrite);

    const pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        execChild(run, argv.data(), envp.data(), input.fd, run.standardOutput ? streamWrite.fd : wordsWrite.fd,
                  wordsWrite.fd, reportWrite.fd);
    }
    // The parent must close its write ends, or its reads would never see the end of file.
    input.reset();
    wordsWrite.reset();
    streamWrite.reset();
    reportWrite.reset();

    // Exec closes the report pipe; an error number in it is a launch that failed.
    int launchError = 0;
    ssize_t reported;
    do {
        // Waits until exec closes the pipe, which reads as 0 bytes, or until the child sends a
        // whole error number.
        reported = ::read(reportRead.fd, &launchError, sizeof launchError);
    } while (reported < 0 && errno == EINTR);

    // All output first, then the exit, so that a chatty tool never blocks on a full pipe.
    ArchiveToolEnding ending;
    // A reader that throws ends the tool too; its error leaves once the tool is gone.
    std::exception_ptr readerFailure;
    std::string output;
    std::vector<char> buffer(65536);
    while (reported != sizeof launchError && (wordsRead.fd >= 0 || streamRead.fd >= 0)) {
        // A closed descriptor is -1, which poll ignores, so one pipe can end before the other.
        pollfd watched[2] = {{wordsRead.fd, POLLIN, 0}, {streamRead.fd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (pollfd& entry : watched) {
            if (entry.fd < 0 || entry.revents == 0) continue;
            const ssize_t count = ::read(entry.fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) continue;
            // End of file and a read error both close that pipe; the loop ends when both are
            // closed.
            if (count <= 0) {
                (entry.fd == wordsRead.fd ? wordsRead : streamRead).reset();
                continue;
            }
            if (entry.fd == wordsRead.fd) {
                output.append(buffer.data(), static_cast<std::size_t>(count));
                continue;
            }
            // Stays false when the reader throws, so an exception takes the same path as a request
            // to stop.
            bool reading = false;
            try {
                reading = run.standardOutput(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
            } catch (...) {
                readerFailure = std::current_exception();
            }
            if (!reading) {
                ending.stopped = true;
                ::kill(child, SIGKILL);
                // Only the stream is dropped; the messages are still read to their end.
                streamRead.reset();
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    // Thrown only after waitpid, so a failed launch leaves no zombie process.
    if (reported == sizeof launchError) {
        throw std::system_error(launchError, std::generic_category(), "PLOVEN could not start " + run.executable.string());
    }
    if (readerFailure) std::rethrow_exception(readerFailure);
    // Output that is not valid UTF-8 is discarded, and runArchiveTool then uses a general message.
    ending.outputIsText = isValidUTF8(output);
    if (ending.outputIsText) ending.output = std::move(output);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    if (WIFEXITED(status)) ending.exitStatus = WEXITSTATUS(status);
    return ending;
}

std::string runArchiveTool(const ArchiveToolRun& run) {
    ArchiveToolEnding ending = runArchiveToolToEnd(run);
    if (!ending.succeeded()) {
        throw PLOVENBackupError::commandFailed(ending.outputIsText ? ending.output
                                                                   : std::string("Unknown archive error."));
    }
    return std::move(ending.output);
}

}  // namespace ploven
