#pragma once

// The runs of the system's archive tools (/usr/bin/zip, /usr/bin/unzip): a fixed argument vector
// and a fixed environment (options the tools would read from the user's environment cannot change
// what they do), standard input from /dev/null (a tool that asks a question gets an end of input,
// never waits for an answer), standard output and error together in one pipe unless the caller
// takes the standard output itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct ArchiveToolRun {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // None: the application's own.
    std::optional<std::filesystem::path> currentDirectory;
    // When set, the tool's standard output goes here piece by piece and its standard error alone
    // makes the output text; answering false ends the tool at once.
    std::function<bool(std::string_view)> standardOutput;
};

// How a run ended.
struct ArchiveToolEnding {
    // The tool's words; empty when they are not UTF-8.
    std::string output;
    bool outputIsText = true;
    // The exit status, or the signal that ended the tool.
    int exitStatus = 0;
    int signal = 0;
    // The caller's reader ended it.
    bool stopped = false;

    bool succeeded() const { return !stopped && signal == 0 && exitStatus == 0; }
    // "exit status 9", "signal 9" or "stopped": how it ended, without the tool's words, which
    // name the user's files.
    std::string description() const;
};

// A tool that cannot be started throws std::system_error.
ArchiveToolEnding runArchiveToolToEnd(const ArchiveToolRun& run);

// The tool's output text (empty when it is not UTF-8). A run that does not succeed throws
// PLOVENBackupError::commandFailed with the output ("Unknown archive error." when it is not UTF-8);
// a tool that cannot be started throws std::system_error.
std::string runArchiveTool(const ArchiveToolRun& run);

}  // namespace ploven
