/*
 * Decides whether Qt should start with the portal's platform theme, in two steps.
 * FileChooserPortalEnvironment::read gathers facts from environment variables and the file system,
 * and platformThemeForFileDialogs judges those facts without touching either. Variables are looked
 * up through a function, so that the gathering can run on a made-up environment, while current
 * supplies the real one. A failed file lookup counts as absence and leaves Qt's own choice in
 * place.
 */
#include "PLOVENFaldimere/DesktopSession/FileChooserPortal.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace ploven {

namespace {

// XDG_DATA_HOME takes the place of HOME/.local/share, and with neither set there is no per-user
// folder. An unset or empty XDG_DATA_DIRS means the two standard system folders. Empty parts are
// skipped, so "/a::/b" gives /a and /b.
std::vector<std::filesystem::path> portalDataFolders(const std::function<std::optional<std::string>(const char*)>& variable) {
    std::vector<std::filesystem::path> folders;
    const std::optional<std::string> home = variable("HOME");
    const std::optional<std::string> dataHome = variable("XDG_DATA_HOME");
    if (dataHome && !dataHome->empty()) {
        folders.emplace_back(*dataHome);
    } else if (home && !home->empty()) {
        folders.push_back(std::filesystem::path(*home) / ".local" / "share");
    }
    const std::optional<std::string> dataDirs = variable("XDG_DATA_DIRS");
    std::istringstream list(dataDirs && !dataDirs->empty() ? *dataDirs : std::string("/usr/local/share:/usr/share"));
    for (std::string folder; std::getline(list, folder, ':');) {
        if (!folder.empty()) folders.emplace_back(folder);
    }
    return folders;
}

// A backend's .portal file lists the interfaces it implements, separated by semicolons.
bool implementsFileChooser(const std::filesystem::path& portalFile) {
    std::ifstream file(portalFile);
    for (std::string line; std::getline(file, line);) {
        // The key must start the line and be followed directly by the equals sign. A file that
        // cannot be opened yields no lines and so implements nothing.
        if (line.rfind("Interfaces=", 0) != 0) continue;
        std::istringstream interfaces(line.substr(std::string_view("Interfaces=").size()));
        for (std::string name; std::getline(interfaces, name, ';');) {
            // Names are compared whole, so a longer name that merely contains this one does not
            // match; a trailing semicolon is harmless.
            if (name == "org.freedesktop.impl.portal.FileChooser") return true;
        }
    }
    return false;
}

bool anyBackendImplementsFileChooser(const std::filesystem::path& folder) {
    std::error_code error;
    // A missing folder sets the error and the loop never starts. Incrementing through the error
    // code, rather than with ++, keeps a failure midway from throwing.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".portal" && implementsFileChooser(entry->path())) return true;
    }
    return false;
}

}  // namespace

FileChooserPortalEnvironment FileChooserPortalEnvironment::read(
    const std::function<std::optional<std::string>(const char*)>& variable) {
    FileChooserPortalEnvironment environment;
    environment.chosenPlatformTheme = variable("QT_QPA_PLATFORMTHEME").value_or("");
    environment.platform = variable("QT_QPA_PLATFORM").value_or("");
    std::error_code error;
    const std::optional<std::string> busAddress = variable("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> runtimeFolder = variable("XDG_RUNTIME_DIR");
    // Without an address, the bus library looks for the user bus at its standard place.
    environment.hasSessionBus = (busAddress && !busAddress->empty()) ||
                                (runtimeFolder && !runtimeFolder->empty() &&
                                 std::filesystem::is_socket(std::filesystem::path(*runtimeFolder) / "bus", error));
    // The service file and the backend may lie in different data folders, so each flag gathers
    // over all of them, and a later folder never clears what an earlier one set.
    for (const std::filesystem::path& folder : portalDataFolders(variable)) {
        environment.hasPortalService |=
            std::filesystem::is_regular_file(folder / "dbus-1" / "services" / "org.freedesktop.portal.Desktop.service", error);
        environment.hasFileChooserBackend =
            environment.hasFileChooserBackend || anyBackendImplementsFileChooser(folder / "xdg-desktop-portal" / "portals");
    }
    return environment;
}

FileChooserPortalEnvironment FileChooserPortalEnvironment::current() {
    return read([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // Unset stays distinct from empty. The value is copied because getenv's pointer may not
        // survive a later change to the environment.
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

std::optional<std::string> platformThemeForFileDialogs(const FileChooserPortalEnvironment& environment) {
    if (!environment.chosenPlatformTheme.empty()) return std::nullopt;
    // The first platform Qt would try, without its options: "wayland;xcb", "xcb:display=…".
    const std::string platform = environment.platform.substr(0, environment.platform.find_first_of(";:"));
    // An empty name, where the choice is left to Qt, passes, as do "xcb" and names starting with
    // "wayland", such as "wayland-egl". "offscreen" gets none.
    if (!platform.empty() && platform != "xcb" && platform.rfind("wayland", 0) != 0) return std::nullopt;
    if (!environment.hasSessionBus || !environment.hasPortalService || !environment.hasFileChooserBackend) {
        return std::nullopt;
    }
    return std::string(fileChooserPortalPlatformTheme);
}

}  // namespace ploven
