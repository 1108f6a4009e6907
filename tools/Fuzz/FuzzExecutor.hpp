#pragma once

// Runs inputs in a child process that the executor forks and feeds through a pipe, one input after
// another, so that a crash, a sanitizer report, a hang or runaway memory is seen from outside and
// ends only the child. A child serves a bounded number of inputs and is then replaced, so what one
// input leaves behind does not pile up.

#include "tools/Fuzz/FuzzHarness.hpp"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ploven::fuzz {

// Set by SIGINT; the child ended by the same key press is then no finding.
extern volatile std::sig_atomic_t fuzzInterrupted;

enum class FuzzOutcome { accepted, refused, finding };

struct FuzzExecution {
    FuzzOutcome outcome = FuzzOutcome::accepted;
    std::string signature;  // a finding's description, the same for every input that shows the same fault
    std::string log;        // what the child wrote, kept for a finding
};

class FuzzExecutor {
public:
    FuzzExecutor(const FuzzReader& reader, std::filesystem::path scratch, double timeoutSeconds, std::uint64_t memoryMB);
    ~FuzzExecutor();
    FuzzExecutor(const FuzzExecutor&) = delete;
    FuzzExecutor& operator=(const FuzzExecutor&) = delete;

    // `fresh` runs the input in a new child, with nothing of earlier inputs around.
    FuzzExecution execute(std::string_view input, bool fresh = false);

private:
    void start();
    // Ends the child: closing its input pipe lets it leave, `kill` does not wait for that.
    int stop(bool kill);
    FuzzExecution died(const std::string& overBound, bool killed);

    const FuzzReader& reader_;
    FuzzScratch scratch_;
    std::filesystem::path log_;
    double timeoutSeconds_;
    std::uint64_t memoryMB_;
    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::uint64_t served_ = 0;
};

}  // namespace ploven::fuzz
