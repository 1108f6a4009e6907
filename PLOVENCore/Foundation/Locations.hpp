#pragma once

#include <filesystem>
#include <optional>

namespace ploven {

// Where the programs keep their files. Every location derives from these roots:
// - the data root, for the programs' own data: $XDG_DATA_HOME, else ~/.local/share;
// - the configuration root (the user defaults' place): $XDG_CONFIG_HOME, else ~/.config;
// - the runtime root for sockets: $XDG_RUNTIME_DIR, else the system's temporary folder;
// - the state root for log files: $XDG_STATE_HOME, else ~/.local/state (the environment's only).
// Tests move them into a temporary folder, in process with the overrides or for child processes
// through the environment.
class Locations {
public:
    static std::filesystem::path dataRoot();
    static std::filesystem::path configRoot();
    static std::filesystem::path runtimeRoot();
    static std::filesystem::path stateRoot();

    static void overrideDataRoot(std::optional<std::filesystem::path> root);
    static void overrideConfigRoot(std::optional<std::filesystem::path> root);
    static void overrideRuntimeRoot(std::optional<std::filesystem::path> root);
    // All three below one folder ("<root>/data", "<root>/config", "<root>/runtime"); none: back to
    // the environment's.
    static void overrideRoots(const std::optional<std::filesystem::path>& root);

    // The folder of the running executable; the current folder when it cannot be read.
    static std::filesystem::path executableFolder();
    // The packaged resources, "<executable folder>/../share/PLOVEN": the same place in the build
    // tree and in an installed tree.
    static std::filesystem::path packagedResourcesFolder();

    // "<runtime root>/PLOVEN-<uid>", created with mode 0700; refused (std::runtime_error) when it
    // belongs to another user or others may enter it.
    static std::filesystem::path privateRuntimeFolder();
};

}  // namespace ploven
