// Children started without a shell: their pipes, what they inherit, and a kill confirmed through the
// pidfd that leaves no zombie.

#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace platform::childProcessTests {

namespace {

// Everything the child writes until it closes its output or `timeout` passes.
std::string readAll(int descriptor, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd poller{descriptor, POLLIN, 0};
        if (::poll(&poller, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

void writeAll(int descriptor, const std::string& bytes) {
    ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The kernel's process table no longer lists the number: the child was reaped, not left a zombie.
bool isReaped(pid_t processID) { return !processStartTime(processID).has_value(); }

TEST(ChildProcessTests, AChildThatExitsIsConfirmedAndReaped) {
    auto child = ChildProcess::spawn("/bin/true", {});
    EXPECT_TRUE(child->process().waitForExit(longExitWait));
    EXPECT_EQ(child->process().exitCode(), 0);
    EXPECT_FALSE(child->isRunning());
    EXPECT_TRUE(isReaped(child->processID()));
}

TEST(ChildProcessTests, StandardInputAndOutputArePipesToTheChild) {
    auto child = ChildProcess::spawn("/bin/cat", {});
    writeAll(child->input(), "one line\n");
    child->closeInput();
    EXPECT_EQ(readAll(child->output()), "one line\n");
    EXPECT_TRUE(child->process().waitForExit(longExitWait));
    EXPECT_EQ(child->process().exitCode(), 0);
}

TEST(ChildProcessTests, WritingToAChildThatClosedItsInputFailsWithoutASignal) {
    auto child = ChildProcess::spawn("/bin/true", {});
    ASSERT_TRUE(child->process().waitForExit(longExitWait));
    const std::string line = "no reader\n";
    EXPECT_EQ(child->writeInput(line.data(), line.size()), -1);
    EXPECT_EQ(errno, EPIPE);
    // A full pipe takes nothing more and says so without blocking.
    auto sleeper = ChildProcess::spawn("/bin/sleep", {"30"});
    const std::string block(1 << 16, 'x');
    std::size_t total = 0;
    ssize_t written;
    while ((written = sleeper->writeInput(block.data(), block.size())) > 0) total += static_cast<std::size_t>(written);
    EXPECT_EQ(written, 0);
    EXPECT_GT(total, 0u);
}

TEST(ChildProcessTests, TheChildGetsItsArgumentsUnchangedAndOnlyItsThreeStandardDescriptors) {
    // A descriptor of this process opened without close-on-exec must not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // ls runs as a simple command: in a pipeline the shell would still hold the pipe's read end while ls looks.
    auto child = ChildProcess::spawn(
        "/bin/sh", {"-c", "echo \"$1\"; ls /proc/$$/fd; readlink /proc/$$/fd/2", "sh", "a b; $HOME"});
    const std::string output = readAll(child->output());
    ::close(leaked);
    EXPECT_EQ(output, "a b; $HOME\n0\n1\n2\n/dev/null\n");
}

TEST(ChildProcessTests, AProgramThatCannotBeStartedIsReported) {
    EXPECT_THROW(ChildProcess::spawn("/nonexistent/program", {}), ProcessStartError);
    // No search of PATH: a bare name is refused.
    EXPECT_THROW(ChildProcess::spawn("true", {}), ProcessStartError);
}

TEST(ChildProcessTests, AChildIgnoringTerminationIsKilledConfirmedAndReaped) {
    // The trap is set before the line is written, and an ignored signal stays ignored across exec.
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "trap '' TERM; echo trapped; exec /bin/sleep 30"});
    std::string line;
    while (line.find('\n') == std::string::npos) line += readAll(child->output(), std::chrono::milliseconds(100));
    EXPECT_EQ(child->process().sendSignal(SIGTERM), SignalDelivery::sent);
    EXPECT_FALSE(child->process().waitForExit({10'000, 5}));
    EXPECT_TRUE(child->killAndWait(shortExitWait));
    EXPECT_EQ(child->process().exitCode(), 128 + SIGKILL);
    EXPECT_TRUE(isReaped(child->processID()));
    // A kill after the end is told apart from a refused one.
    EXPECT_TRUE(child->killAndWait(shortExitWait));
}

TEST(ChildProcessTests, DestroyingARunningChildKillsAndReapsIt) {
    pid_t processID = 0;
    {
        auto child = ChildProcess::spawn("/bin/sleep", {"30"});
        processID = child->processID();
        EXPECT_TRUE(child->isRunning());
    }
    EXPECT_TRUE(isReaped(processID));
}

TEST(ChildProcessTests, AProcessThatIsNotAChildIsConfirmedGoneThroughItsPidfd) {
    // The shell starts a grandchild, reports its number and exits; the grandchild is not ours to reap.
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "/bin/sleep 30 </dev/null >/dev/null & echo $!"});
    const pid_t grandchild = static_cast<pid_t>(std::stol(readAll(child->output())));
    std::optional<ProcessFD> process = ProcessFD::open(grandchild);
    ASSERT_TRUE(process);
    EXPECT_FALSE(process->hasExited());
    EXPECT_EQ(process->kill(), SignalDelivery::sent);
    EXPECT_TRUE(process->waitForExit(longExitWait));
    EXPECT_FALSE(process->exitCode());
}

TEST(ChildProcessTests, ASignalThatIsRefusedIsNotTakenForAnExit) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may signal process 1";
    std::optional<ProcessFD> init = ProcessFD::open(1);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->kill(), SignalDelivery::failed);
    EXPECT_FALSE(init->hasExited());
}

TEST(ProcessInfoTests, MemoryOfThisProcessAndOfAChild) {
    const std::optional<ProcessMemory> self = processMemory(::getpid());
    ASSERT_TRUE(self);
    EXPECT_GT(self->residentBytes, 0u);
    EXPECT_GE(self->highWaterResidentBytes, self->residentBytes);
    EXPECT_GT(self->proportionalBytes, 0u);

    auto child = ChildProcess::spawn("/bin/cat", {});
    const std::optional<ProcessMemory> running = processMemory(child->processID());
    ASSERT_TRUE(running);
    EXPECT_GT(running->residentBytes, 0u);
    child->closeInput();
    ASSERT_TRUE(child->process().waitForExit(longExitWait));
    EXPECT_FALSE(processMemory(child->processID()));
    for (const pid_t invalid : {0, -1}) EXPECT_FALSE(processMemory(invalid)) << invalid;
}

TEST(ProcessInfoTests, StartTimesTellProcessesApart) {
    const std::optional<ProcessStartTime> self = processStartTime(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(processStartTime(::getpid()), self);
    EXPECT_LT(self->microseconds, 1'000'000u);
    // This process's name may hold spaces and parentheses; the fields after it still read.
    auto child = ChildProcess::spawn("/bin/sleep", {"30"});
    const std::optional<ProcessStartTime> started = processStartTime(child->processID());
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->seconds > self->seconds ||
                (started->seconds == self->seconds && started->microseconds >= self->microseconds));
    EXPECT_FALSE(processStartTime(0));
}

}  // namespace

}  // namespace platform::childProcessTests
