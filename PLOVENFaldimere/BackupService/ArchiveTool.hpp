#pragma once

// The runs of the system's archive tools (/usr/bin/zip, /usr/bin/unzip): a fixed argument vector
// and a fixed environment (options the tools would read from the user's environment cannot change
// what they do), standard input from /dev/null (a tool that asks a question gets an end of input,
// never waits for an answer), standard output and error together in one pipe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct ArchiveToolRun {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // None: the application's own.
    std::optional<std::filesystem::path> currentDirectory;
    // The largest file the tool may write; beyond it the write fails and so does the run.
    std::optional<std::uint64_t> fileSizeLimit;
};

// The tool's output text (empty when it is not UTF-8). A non-zero exit throws
// PLOVENBackupError::commandFailed with the output ("Unknown archive error." when it is not UTF-8);
// a tool that cannot be started throws std::system_error.
std::string runArchiveTool(const ArchiveToolRun& run);

}  // namespace ploven
