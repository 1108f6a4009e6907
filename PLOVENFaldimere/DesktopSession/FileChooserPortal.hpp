#pragma once

// The desktop's own file chooser for the file dialogs. Outside a sandbox Qt uses the xdg-desktop-portal
// only when told to, and on a desktop its other platform themes do not cover (Plasma with Qt 6, a
// wlroots compositor) the dialogs would be Qt Quick's own. Where a file chooser portal is installed and
// the session has a bus, the portal's platform theme is chosen before the platform starts; it keeps
// the theme Qt would have chosen for everything else. A platform theme the user set wins, and so do
// platforms without a desktop (offscreen, minimal).

#include <functional>
#include <optional>
#include <string>

namespace ploven {

struct FileChooserPortalEnvironment {
    // QT_QPA_PLATFORMTHEME and QT_QPA_PLATFORM as set; empty when unset.
    std::string chosenPlatformTheme;
    std::string platform;
    bool hasSessionBus = false;
    // xdg-desktop-portal's D-Bus service, and a backend of it that implements the file chooser.
    bool hasPortalService = false;
    bool hasFileChooserBackend = false;

    // Reads the variables through `variable` (none: unset) and looks for the portal's files in the
    // XDG data folders they name.
    static FileChooserPortalEnvironment read(const std::function<std::optional<std::string>(const char*)>& variable);
    // This process's environment.
    static FileChooserPortalEnvironment current();
};

// "xdgdesktopportal".
inline constexpr const char* fileChooserPortalPlatformTheme = "xdgdesktopportal";

// The platform theme to start the platform with, or none to leave Qt's own choice.
std::optional<std::string> platformThemeForFileDialogs(const FileChooserPortalEnvironment& environment);

}  // namespace ploven
