/*
 * Checks when file dialogs are handed to the desktop portal, in two halves that meet in
 * FileChooserPortalEnvironment. The first fills that structure by hand and tests the decision made
 * from it. The others let read fill it from temporary folders and a made-up set of variables, so
 * the machine's own portal and user folders have no influence.
 */
#include "PLOVENFaldimere/DesktopSession/FileChooserPortal.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace ploven::fileChooserPortalTests {
namespace {

// The starting point for the decision: all three conditions hold, with platform and chosen theme
// left at their defaults. A case then changes one field.
FileChooserPortalEnvironment desktopWithPortal() {
    return {.hasSessionBus = true, .hasPortalService = true, .hasFileChooserBackend = true};
}

// A data folder laid out as the portal's packages lay out /usr/share, and the variables that name it.
class PortalDataFolder {
public:
    std::filesystem::path root() const { return folder_.path().toStdString(); }

    // The service is recognised by its file, and a bare section heading is enough content for
    // that.
    void installService() const {
        std::filesystem::create_directories(root() / "dbus-1" / "services");
        std::ofstream(root() / "dbus-1" / "services" / "org.freedesktop.portal.Desktop.service") << "[D-BUS Service]\n";
    }
    // The name includes the extension, so a test can also write a file that should be passed over.
    // The interfaces are written as one text, with semicolons between them.
    void installBackend(const std::string& name, const std::string& interfaces) const {
        std::filesystem::create_directories(root() / "xdg-desktop-portal" / "portals");
        std::ofstream(root() / "xdg-desktop-portal" / "portals" / name)
            << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.test\nInterfaces=" << interfaces << "\nUseIn=test\n";
    }

    // The argument is a copy, and emplace does not replace an entry that is already there, so a
    // test can override both defaults. A missing folder comes first in the search path to show
    // that it is skipped, and HOME points nowhere so that the real user's data is not found.
    FileChooserPortalEnvironment read(std::map<std::string, std::string> variables = {}) const {
        variables.emplace("XDG_DATA_DIRS", "/nonexistent:" + root().string());
        variables.emplace("HOME", "/nonexistent");
        // A variable that is not in the map is reported as unset and not as empty. The process
        // environment is not consulted by this lookup.
        return FileChooserPortalEnvironment::read([&](const char* name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        });
    }

private:
    QTemporaryDir folder_;
};

}  // namespace

TEST(FileChooserPortalTests, ThePortalIsChosenOnlyOnADesktopThatOffersItAndLeftToAThemeTheUserChose) {
    struct Case {
        const char* what;
        FileChooserPortalEnvironment environment;
        bool choosesPortal;
    };
    // Builds a fresh environment for each row, so a change in one cannot carry over to another.
    auto with = [](auto change) {
        FileChooserPortalEnvironment environment = desktopWithPortal();
        change(environment);
        return environment;
    };
    // Each refused row spoils one field of an environment that would otherwise be accepted, so the
    // refusal can only come from that field. The accepted rows show the forms a platform text may
    // take: a list such as wayland;xcb, a variant such as wayland-egl, and a name with options
    // after a colon.
    const Case cases[] = {
        {"the platform's default with a portal", desktopWithPortal(), true},
        {"X11", with([](auto& e) { e.platform = "xcb"; }), true},
        {"Wayland, X11 after it", with([](auto& e) { e.platform = "wayland;xcb"; }), true},
        {"Wayland through EGL", with([](auto& e) { e.platform = "wayland-egl"; }), true},
        {"X11 with an option", with([](auto& e) { e.platform = "xcb:display=:1"; }), true},
        {"offscreen", with([](auto& e) { e.platform = "offscreen"; }), false},
        {"minimal", with([](auto& e) { e.platform = "minimal"; }), false},
        {"a theme the user chose", with([](auto& e) { e.chosenPlatformTheme = "gtk3"; }), false},
        {"no session bus", with([](auto& e) { e.hasSessionBus = false; }), false},
        {"no portal service", with([](auto& e) { e.hasPortalService = false; }), false},
        {"a portal without a file chooser", with([](auto& e) { e.hasFileChooserBackend = false; }), false},
    };
    for (const Case& c : cases) {
        // A refusal is an empty result and not an empty name, so it leaves the theme alone.
        EXPECT_EQ(platformThemeForFileDialogs(c.environment), c.choosesPortal ? std::optional<std::string>("xdgdesktopportal") : std::nullopt)
            << c.what;
    }
}

TEST(FileChooserPortalTests, TheDataFoldersSayWhetherTheServiceAndAFileChooserBackendAreInstalled) {
    const std::map<std::string, std::string> bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}};
    PortalDataFolder data;
    // The folder exists but holds nothing yet, so both answers have to be no.
    EXPECT_FALSE(data.read(bus).hasPortalService);
    EXPECT_FALSE(data.read(bus).hasFileChooserBackend);

    data.installService();
    // Neither file may count: the first has the right extension but only the settings interface,
    // the second names the file chooser but does not end in .portal.
    data.installBackend("settings-only.portal", "org.freedesktop.impl.portal.Settings;");
    data.installBackend("not-a-portal.txt", "org.freedesktop.impl.portal.FileChooser;");
    FileChooserPortalEnvironment found = data.read(bus);
    EXPECT_TRUE(found.hasSessionBus);
    EXPECT_TRUE(found.hasPortalService);
    EXPECT_FALSE(found.hasFileChooserBackend) << "a backend without the file chooser, a file that is no portal";
    // A running service is not enough without a file chooser behind it, so the decision stays
    // empty.
    EXPECT_FALSE(platformThemeForFileDialogs(found));

    // The file chooser is one entry in a list of two. The unsuitable files are still in the
    // folder, so one fitting backend among others is enough.
    data.installBackend("gtk.portal", "org.freedesktop.impl.portal.FileChooser;org.freedesktop.impl.portal.AppChooser;");
    found = data.read(bus);
    EXPECT_TRUE(found.hasFileChooserBackend);
    EXPECT_EQ(platformThemeForFileDialogs(found), "xdgdesktopportal");

    // XDG_DATA_HOME stands before the system folders; the user's own services count.
    PortalDataFolder userData;
    userData.installService();
    PortalDataFolder systemData;
    // The service was installed only in the user's folder and the system folder is empty, so it
    // can be found only through XDG_DATA_HOME.
    const FileChooserPortalEnvironment fromHome = systemData.read({{"XDG_DATA_HOME", userData.root().string()}});
    EXPECT_TRUE(fromHome.hasPortalService);
}

TEST(FileChooserPortalTests, WithoutABusAddressTheUserBusInTheRuntimeFolderCounts) {
    PortalDataFolder data;
    const std::filesystem::path runtime = data.root() / "runtime";
    std::filesystem::create_directories(runtime);
    // No bus address is passed in this test, so the answer depends on a file named bus in the
    // runtime folder, and there is none yet.
    EXPECT_FALSE(data.read({{"XDG_RUNTIME_DIR", runtime.string()}}).hasSessionBus);
    std::ofstream(runtime / "bus") << "";
    EXPECT_FALSE(data.read({{"XDG_RUNTIME_DIR", runtime.string()}}).hasSessionBus) << "a plain file is no bus";
    // The plain file has to go first, because bind fails when its path already exists.
    std::filesystem::remove(runtime / "bus");

    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime / "bus").string();
    // The address has a fixed, short buffer for the path. The length must be strictly below its
    // size, as the copy below adds the closing zero byte.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Binding creates the socket file at the path. Nothing listens on it, so the expectation below
    // holds only if the check looks at the kind of file and does not try to connect.
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_TRUE(data.read({{"XDG_RUNTIME_DIR", runtime.string()}}).hasSessionBus);
    ::close(socket);
}

}  // namespace ploven::fileChooserPortalTests
