/*
 * Works out each root folder anew on every call, so a changed override or variable shows at the
 * next one. The data, configuration and runtime roots take an in-process override first, then an
 * absolute XDG variable, then a fallback; the state root has no override. The overrides are shared
 * by the whole process under one mutex, released before the environment is read. The private
 * runtime folder builds on the runtime root, and is the one place here that creates anything on
 * disk.
 */
#include "PLOVENCore/Foundation/Locations.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ploven {

namespace {

std::mutex overridesMutex;
std::optional<std::filesystem::path> dataRootOverride;
std::optional<std::filesystem::path> configRootOverride;
std::optional<std::filesystem::path> runtimeRootOverride;

// Unset, empty and relative values all come back as none, so callers go on to their fallback:
// XDG_DATA_HOME=data counts as not set.
std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;  // the XDG rules ignore relative values
    return path;
}

std::filesystem::path homeFolder() {
    if (const auto home = absoluteEnvironmentPath("HOME")) return *home;
    // The entry lives in static storage that a later lookup may overwrite, so its folder is copied
    // into the returned path at once.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    throw std::runtime_error("The home folder of this user is unknown.");
}

}  // namespace

std::filesystem::path Locations::dataRoot() {
    {
        const std::lock_guard lock(overridesMutex);
        if (dataRootOverride) return *dataRootOverride;
    }
    if (const auto xdg = absoluteEnvironmentPath("XDG_DATA_HOME")) return *xdg;
    return homeFolder() / ".local" / "share";
}

std::filesystem::path Locations::configRoot() {
    {
        const std::lock_guard lock(overridesMutex);
        if (configRootOverride) return *configRootOverride;
    }
    if (const auto xdg = absoluteEnvironmentPath("XDG_CONFIG_HOME")) return *xdg;
    return homeFolder() / ".config";
}

std::filesystem::path Locations::runtimeRoot() {
    {
        const std::lock_guard lock(overridesMutex);
        if (runtimeRootOverride) return *runtimeRootOverride;
    }
    if (const auto xdg = absoluteEnvironmentPath("XDG_RUNTIME_DIR")) return *xdg;
    return std::filesystem::temp_directory_path();
}

std::filesystem::path Locations::stateRoot() {
    if (const auto xdg = absoluteEnvironmentPath("XDG_STATE_HOME")) return *xdg;
    return homeFolder() / ".local" / "state";
}

void Locations::overrideDataRoot(std::optional<std::filesystem::path> root) {
    const std::lock_guard lock(overridesMutex);
    dataRootOverride = std::move(root);
}

void Locations::overrideConfigRoot(std::optional<std::filesystem::path> root) {
    const std::lock_guard lock(overridesMutex);
    configRootOverride = std::move(root);
}

void Locations::overrideRuntimeRoot(std::optional<std::filesystem::path> root) {
    const std::lock_guard lock(overridesMutex);
    runtimeRootOverride = std::move(root);
}

void Locations::overrideRoots(const std::optional<std::filesystem::path>& root) {
    const std::lock_guard lock(overridesMutex);
    // One hold of the lock covers the three assignments, so another override call cannot land
    // between them.
    dataRootOverride = root ? std::optional(*root / "data") : std::nullopt;
    configRootOverride = root ? std::optional(*root / "config") : std::nullopt;
    runtimeRootOverride = root ? std::optional(*root / "runtime") : std::nullopt;
}

std::filesystem::path Locations::executableFolder() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : executable.parent_path();
}

std::filesystem::path Locations::packagedResourcesFolder() {
    // Normalised as text, without touching the disk: /opt/p/bin gives /opt/p/share/PLOVEN.
    return (executableFolder() / ".." / "share" / "PLOVEN").lexically_normal();
}

std::filesystem::path Locations::privateRuntimeFolder() {
    const std::filesystem::path folder = runtimeRoot() / ("PLOVEN-" + std::to_string(::getuid()));
    createDirectories(folder, 0700);
    struct stat status {};
    // lstat describes a symbolic link itself, so a link at this name is refused even when it leads
    // to a folder.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw std::runtime_error("The PLOVEN runtime folder " + folder.string() + " is not a folder.");
    }
    // The folder may have been there before this call with another owner or mode. The mask keeps
    // the group and other bits: 0700 leaves 0 and passes, 0750 leaves 0050 and is refused.
    if (status.st_uid != ::getuid() || (status.st_mode & 0077) != 0) {
        throw std::runtime_error("The PLOVEN runtime folder " + folder.string() +
                                 " belongs to another user or is open to others.");
    }
    return folder;
}

}  // namespace ploven
