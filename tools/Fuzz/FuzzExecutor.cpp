/*
 * Runs fuzz inputs in a forked child, so that a crash, hang or runaway allocation ends the child
 * and not the fuzzer. The parent sends each input through one pipe and reads a status and a
 * description from another, checking processor time, memory and waiting time until the answer
 * comes. A child serves many inputs and is replaced when it dies, reaches its quota or a fresh one
 * is requested. When it dies, its log and exit status are reduced to a short signature, by which
 * findings of the same fault can be matched.
 */
#include "tools/Fuzz/FuzzExecutor.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <typeinfo>
#include <unistd.h>

namespace ploven::fuzz {

// Of a type that a signal handler may write. Once it is set, the death of a child is no longer
// reported as a finding.
volatile std::sig_atomic_t fuzzInterrupted = 0;

namespace {

using Clock = std::chrono::steady_clock;

// What the child answers for each input.
enum ChildStatus : unsigned char { acceptedStatus, refusedStatus, uncaughtStatus };

constexpr std::uint64_t inputsPerChild = 1000;
// The bounds are checked between waits this long for the child's answer.
constexpr int checkMilliseconds = 20;
// The time bound counts the child's processor time, so that a busy machine makes no false hangs;
// an input that blocks without using the processor is stopped after this many times the bound.
constexpr double waitingBoundFactor = 12;

// Moves all `size` bytes through `transfer` (read or write) across short transfers and signals;
// false at the end of the pipe or on an error.
template <class Byte, class Transfer>
bool transferAll(int fd, Byte* bytes, std::size_t size, Transfer transfer) {
    // A size of zero succeeds without touching the pipe, which covers empty inputs and empty
    // descriptions.
    while (size > 0) {
        const ssize_t n = transfer(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, void* data, std::size_t size) { return transferAll(fd, static_cast<char*>(data), size, ::read); }

bool writeExactly(int fd, const void* data, std::size_t size) {
    return transferAll(fd, static_cast<const char*>(data), size, ::write);
}

struct ProcessUsage {
    double cpuSeconds = 0;  // user and system time of every thread
    std::uint64_t residentBytes = 0;
};

// Reads the process's line in /proc. If it cannot be read the result is all zeros, which as a
// later reading in execute exceeds neither the time nor the memory bound.
ProcessUsage usageOf(pid_t pid) {
    std::ifstream stream("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or ")", so the fields
    // are counted from the last one.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) return {};
    std::istringstream fields(text.substr(nameEnd + 1));
    // After the name: state and ten more fields, then utime and stime; rss is the 22nd.
    std::string field;
    double ticks = 0;
    std::uint64_t pages = 0;
    for (int i = 0; i <= 21 && fields >> field; ++i) {
        if (i == 11 || i == 12) ticks += std::stod(field);
        if (i == 21) pages = std::stoull(field);
    }
    // The kernel counts in clock ticks and pages: at 100 ticks per second, 250 ticks are 2.5 s.
    return {ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)), pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))};
}

std::string demangled(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free and not
    // delete.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? text.get() : name;
}

// Runs one input; an exception the reader does not document comes back described.
ChildStatus runOne(const FuzzReader& reader, std::string_view input, const FuzzScratch& scratch, std::string& description) {
    try {
        return reader.run(input, scratch) ? acceptedStatus : refusedStatus;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it.
        description = "allocation failed (std::bad_alloc)";
    } catch (const std::exception& error) {
        description = "uncaught " + demangled(typeid(error).name()) + ": " + error.what();
    } catch (...) {
        description = "uncaught exception of a type not derived from std::exception";
    }
    return uncaughtStatus;
}

// The child's loop. A request is an 8-byte size and the input; an answer is a status byte, a
// 4-byte length and the description. Both ends are the same program, so the values travel as raw
// memory. A closed pipe is the normal signal to leave, and _exit does so without running the exit
// handlers inherited from the parent.
[[noreturn]] void serve(const FuzzReader& reader, const FuzzScratch& scratch, int in, int out) {
    std::string input;
    std::string description;
    while (true) {
        std::uint64_t size = 0;
        if (!readExactly(in, &size, sizeof size)) ::_exit(0);
        input.resize(size);
        if (!readExactly(in, input.data(), size)) ::_exit(0);
        // runOne writes a description only for an uncaught exception, so an older one must not
        // remain.
        description.clear();
        const unsigned char status = runOne(reader, input, scratch, description);
        const auto length = static_cast<std::uint32_t>(description.size());
        if (!writeExactly(out, &status, 1) || !writeExactly(out, &length, sizeof length) ||
            !writeExactly(out, description.data(), length)) {
            ::_exit(0);
        }
    }
}

// A finding's description with what varies between inputs of the same fault taken out: code
// addresses always; numbers and quoted text in exception messages and leak counts.
std::string normalized(std::string_view line, bool varyingText) {
    // With varyingText, "bad key 'abc' at 120" becomes "bad key '…' at #". Addresses are tested
    // before digits, as the leading 0 of "0x" would otherwise be taken for a number.
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const std::size_t close = line.find(')', i);
        if (c == '(' && close != std::string_view::npos && line.find("+0x", i) < close) {  // "(module+0x1234)"
            i = close;
            out += "(…)";
        } else if (c == '0' && i + 1 < line.size() && line[i + 1] == 'x') {
            out += "0x…";
            for (i += 2; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {}
            // The inner loop stops on the first character after the address; stepping back lets
            // the outer loop's increment land on it.
            --i;
        } else if (varyingText && (c == '\'' || c == '"') && line.find(c, i + 1) != std::string_view::npos) {
            i = line.find(c, i + 1);
            out += c;
            out += "…";
            out += c;
        } else if (varyingText && std::isdigit(static_cast<unsigned char>(c))) {
            out += '#';
            while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
        } else {
            out += c;
        }
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out.size() > 240 ? out.substr(0, 240) : out;
}

std::string lineAfter(const std::string& log, std::string_view marker) {
    const std::size_t at = log.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + marker.size();
    // Without a line end, the oversized length is cut by substr to the rest of the log.
    return log.substr(begin, log.find('\n', begin) - begin);
}

// Tries the most specific source first: a sanitizer's summary, an undefined behaviour report, an
// error line, and last the way the process ended.
std::string signatureOf(int status, const std::string& log) {
    if (std::string summary = lineAfter(log, "SUMMARY: "); !summary.empty()) {
        // Leak summaries carry byte and allocation counts that differ between inputs, so only
        // there are numbers replaced; elsewhere they may be line numbers that tell faults apart.
        return normalized(summary, summary.find("leaked") != std::string::npos);
    }
    // Undefined behaviour is reported in one line: "file:line:column: runtime error: what: values".
    if (const std::size_t at = log.find(": runtime error: "); at != std::string::npos) {
        const std::size_t begin = log.rfind('\n', at) + 1;  // npos + 1 is the start of the log
        // The marker is 17 characters long, so the search starts at the message and stops at the
        // colon before the values: "a.cpp:3:5: runtime error: signed integer overflow: 2147483647
        // + 1" is kept up to "overflow".
        const std::size_t end = std::min(log.find('\n', at), log.find(':', at + 17));
        return "UndefinedBehaviorSanitizer: " + log.substr(begin, end - begin);
    }
    if (std::string error = lineAfter(log, "ERROR: "); !error.empty()) return normalized(error, false);
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

std::string readLog(const std::filesystem::path& path) {
    try {
        return readFile(path);
    } catch (const std::runtime_error&) {
        // An unreadable log counts as empty, and the signature then comes from the exit status.
        return {};
    }
}

}  // namespace

FuzzExecutor::FuzzExecutor(const FuzzReader& reader, std::filesystem::path scratch, double timeoutSeconds,
                           std::uint64_t memoryMB)
    : reader_(reader), scratch_{std::move(scratch)}, log_(scratch_.folder / "child.log"), timeoutSeconds_(timeoutSeconds),
      memoryMB_(memoryMB) {
    // Writing to a dead child would otherwise kill this process; ignored, the signal leaves write
    // to fail, and execute handles that as a death.
    std::signal(SIGPIPE, SIG_IGN);
}

FuzzExecutor::~FuzzExecutor() {
    if (child_ > 0) stop(false);
}

void FuzzExecutor::start() {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // Text still buffered at the fork would be copied into the child and could appear a second
    // time in its log.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    // This branch never returns, as serve ends in _exit. The child closes its copies of the
    // parent's ends: while it held the write end of its own input, it would never see that pipe
    // close.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::signal(SIGINT, SIG_DFL);
        ::close(input[1]);
        ::close(output[0]);
        // Truncated for each child, so the log describes this child alone.
        const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        serve(reader_, scratch_, input[0], output[1]);
    }
    ::close(input[0]);
    ::close(output[1]);
    child_ = pid;
    toChild_ = input[1];
    fromChild_ = output[0];
    served_ = 0;
}

// Needs a running child: with child_ at -1 the kill would go to every process this one may signal.
// The pipes are closed before the wait because an idle child leaves only when its input ends.
int FuzzExecutor::stop(bool kill) {
    if (kill) ::kill(child_, SIGKILL);
    ::close(toChild_);
    ::close(fromChild_);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {}
    child_ = -1;
    return status;
}

FuzzExecution FuzzExecutor::died(const std::string& overBound, bool killed) {
    // The log is read after the child has been waited for, when its report is complete.
    const int status = stop(killed);
    if (fuzzInterrupted) return {};
    std::string log = readLog(log_);
    // A broken bound names the finding itself, since the status would only show the kill that
    // followed.
    return {FuzzOutcome::finding, overBound.empty() ? signatureOf(status, log) : overBound, std::move(log)};
}

FuzzExecution FuzzExecutor::execute(std::string_view input, bool fresh) {
    if (child_ > 0 && (fresh || served_ >= inputsPerChild)) stop(false);
    if (child_ < 0) start();
    ++served_;
    // The child has served other inputs, so the bounds apply to the growth from here and not to
    // its totals.
    const ProcessUsage before = usageOf(child_);
    const std::uint64_t size = input.size();
    if (!writeExactly(toChild_, &size, sizeof size) || !writeExactly(toChild_, input.data(), input.size())) {
        return died("", false);
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds_ * waitingBoundFactor));
    while (true) {
        pollfd answer{fromChild_, POLLIN, 0};
        // A closed pipe also ends the wait; the reads below then fail and the death is handled
        // there.
        if (::poll(&answer, 1, checkMilliseconds) > 0) break;
        const ProcessUsage now = usageOf(child_);
        // The comparison comes first because the unsigned difference would wrap if memory had
        // shrunk. The shift turns megabytes into bytes: 512 becomes 536870912.
        if (now.residentBytes > before.residentBytes && now.residentBytes - before.residentBytes > memoryMB_ << 20) {
            return died("memory: grew past " + std::to_string(memoryMB_) + " MB", true);
        }
        char bound[80];
        if (now.cpuSeconds - before.cpuSeconds > timeoutSeconds_) {
            std::snprintf(bound, sizeof bound, "timeout: ran past %g s of processor time", timeoutSeconds_);
            return died(bound, true);
        }
        if (Clock::now() > deadline) {
            std::snprintf(bound, sizeof bound, "timeout: waited past %g s", timeoutSeconds_ * waitingBoundFactor);
            return died(bound, true);
        }
    }
    unsigned char status = 0;
    std::uint32_t length = 0;
    if (!readExactly(fromChild_, &status, 1) || !readExactly(fromChild_, &length, sizeof length)) return died("", false);
    std::string description(length, '\0');
    if (!readExactly(fromChild_, description.data(), length)) return died("", false);
    if (status == acceptedStatus) return {FuzzOutcome::accepted};
    if (status == refusedStatus) return {FuzzOutcome::refused};
    // The child survived this exception and goes on serving. The signature is normalized for
    // matching, while the full description is kept in place of a log.
    return {FuzzOutcome::finding, normalized(description, true), description};
}

}  // namespace ploven::fuzz
