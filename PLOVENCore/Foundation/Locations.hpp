#pragma once

#include <filesystem>
#include <optional>

namespace ploven {

// Where the programs keep their files. Every location derives from two roots:
// - the data root (the role of Application Support): $XDG_DATA_HOME, else ~/.local/share;
// - the runtime root for sockets: $XDG_RUNTIME_DIR, else the system's temporary folder.
// Tests move both into a temporary folder, in process with the overrides or for child processes
// through the environment.
class Locations {
public:
    static std::filesystem::path dataRoot();
    static std::filesystem::path runtimeRoot();

    static void overrideDataRoot(std::optional<std::filesystem::path> root);
    static void overrideRuntimeRoot(std::optional<std::filesystem::path> root);

    // "<runtime root>/PLOVEN-<uid>", created with mode 0700; refused (std::runtime_error) when it
    // belongs to another user or others may enter it.
    static std::filesystem::path privateRuntimeFolder();
};

}  // namespace ploven
