/*
 * Checks the X11 key registrar in three steps: the decision whether a session allows key grabs,
 * the answers when no display can be reached, and real grabs on a virtual X server. The last test
 * opens two registrars on the same display, so each can find a key taken by the other. Grabs go
 * through the server, while key events are handed straight to receive. That test is skipped when
 * the virtual server cannot be started.
 */
#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionX11HotKeyRegistrar.hpp"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace ploven::companionX11HotKeyRegistrarTests {
namespace {

// A virtual X server of the test's own, on a display number it picks itself.
class VirtualDisplay {
public:
    // Each early return leaves name_ empty, which is how a test learns that there is no server.
    VirtualDisplay() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) return;
        // With -displayfd 1 the server picks a free display and writes its number to standard
        // output once it is ready. No fixed number can then clash with a running display.
        server_.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        if (!server_.waitForStarted(5000)) return;
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(10000)) number += server_.readAllStandardOutput();
        // The number ends with a line break, so output of 99 and a break becomes the name :99. The
        // loop above stops at the break or when no output comes for ten seconds.
        if (number.trimmed().isEmpty()) return;
        name_ = ":" + number.trimmed().toStdString();
    }
    // Waiting lets the server finish before the process object is destroyed. If it never started,
    // both calls return at once.
    ~VirtualDisplay() {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    const std::optional<std::string>& name() const { return name_; }

private:
    QProcess server_;
    std::optional<std::string> name_;
};

// The tests pass its key code and converted modifiers separately, the form registerHotKey takes.
const CompanionShortcut controlOptionC = CompanionShortcut::controlOptionC();

}  // namespace

TEST(CompanionX11HotKeyRegistrar, KeyGrabsNeedAnX11Session) {
    // The arguments are the X display, the Wayland display and the session type. An X display is
    // required, and a session type of wayland rules grabs out even when no Wayland display is
    // given. An empty text counts like a null one.
    EXPECT_TRUE(CompanionX11HotKeyRegistrar::sessionOffersKeyGrabs(":0", nullptr, "x11"));
    EXPECT_TRUE(CompanionX11HotKeyRegistrar::sessionOffersKeyGrabs(":1", "", nullptr));
    EXPECT_FALSE(CompanionX11HotKeyRegistrar::sessionOffersKeyGrabs(":0", "wayland-0", "wayland"));
    EXPECT_FALSE(CompanionX11HotKeyRegistrar::sessionOffersKeyGrabs(":0", nullptr, "wayland"));
    EXPECT_FALSE(CompanionX11HotKeyRegistrar::sessionOffersKeyGrabs(nullptr, nullptr, "x11"));
    EXPECT_FALSE(CompanionX11HotKeyRegistrar::sessionOffersKeyGrabs("", nullptr, nullptr));
}

TEST(CompanionX11HotKeyRegistrar, WithoutADisplayServerTheHandlerIsUnavailable) {
    CompanionX11HotKeyRegistrar registrar(std::string(":987"));
    EXPECT_EQ(registrar.install(nullptr), hotKeyStatus::unavailable);
    // After a failed install a registration is still answered, with invalidParameter and not with
    // the unavailable of install.
    EXPECT_EQ(registrar.registerHotKey(1, controlOptionC.keyCode, controlOptionC.carbonModifiers()),
              hotKeyStatus::invalidParameter);
}

TEST(CompanionX11HotKeyRegistrar, ARealGrabIsExclusiveUntilItIsReleased) {
    // Declared first so that it is destroyed last: both registrars are gone before their server is
    // stopped. The events list likewise outlives the handler that refers to it.
    const VirtualDisplay display;
    if (!display.name()) GTEST_SKIP() << "Xvfb is not installed or did not start; the X11 key grab is not tested";
    std::vector<std::pair<std::uint32_t, bool>> events;
    CompanionX11HotKeyRegistrar first(display.name());
    CompanionX11HotKeyRegistrar second(display.name());
    ASSERT_EQ(first.install([&](std::uint32_t id, bool pressed) { events.emplace_back(id, pressed); }), hotKeyStatus::success);
    ASSERT_EQ(second.install(nullptr), hotKeyStatus::success);

    EXPECT_EQ(first.registerHotKey(1, controlOptionC.keyCode, controlOptionC.carbonModifiers()), hotKeyStatus::success);
    // The same keys within the application, and in another client, are taken.
    EXPECT_EQ(first.registerHotKey(2, controlOptionC.keyCode, controlOptionC.carbonModifiers()), hotKeyStatus::alreadyRegistered);
    EXPECT_EQ(second.registerHotKey(7, controlOptionC.keyCode, controlOptionC.carbonModifiers()), hotKeyStatus::alreadyRegistered);
    // A refused grab must not leave its id marked as held.
    EXPECT_FALSE(second.isRegistered(7));
    // A key code without a key, and Shift added, are told apart.
    EXPECT_EQ(first.registerHotKey(3, 10, 4096), hotKeyStatus::invalidParameter);
    // Shift adds 512 to 6144, giving 6656. A grab covers one exact modifier combination, so this
    // one is free although first holds the key without Shift.
    EXPECT_EQ(second.registerHotKey(8, controlOptionC.keyCode, controlOptionC.carbonModifiers() | 512), hotKeyStatus::success);

    // Events: only the signature and ids it holds reach the handler.
    EXPECT_EQ(first.receive(1, CompanionX11HotKeyRegistrar::signature, true), hotKeyStatus::success);
    EXPECT_EQ(first.receive(1, 0x41424344, true), hotKeyStatus::eventNotHandled);
    EXPECT_EQ(first.receive(9, CompanionX11HotKeyRegistrar::signature, true), hotKeyStatus::eventNotHandled);
    EXPECT_EQ(events, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}}));

    EXPECT_EQ(first.unregisterHotKey(1), hotKeyStatus::success);
    EXPECT_EQ(first.unregisterHotKey(1), hotKeyStatus::success) << "an id no longer held";
    // The second registrar can only succeed here if the release has reached the server, since the
    // two do not share their registrations.
    EXPECT_EQ(second.registerHotKey(7, controlOptionC.keyCode, controlOptionC.carbonModifiers()), hotKeyStatus::success);

    // Shutting down releases the grabs for others.
    second.shutdown();
    // The first registrar gave up id 1 earlier and the second has held the keys as id 7 since.
    // Success under the new id 4 shows that shutdown let them go.
    EXPECT_EQ(first.registerHotKey(4, controlOptionC.keyCode, controlOptionC.carbonModifiers()), hotKeyStatus::success);
}

}  // namespace ploven::companionX11HotKeyRegistrarTests
