// The privacy boundaries over a bus of the test's own: a dbus-daemon it starts, on which a fake logind
// and a fake screen saver own their names and send what the real ones send.
#include "PLOVENFaldimere/CompanionDesktop/CompanionPrivacyBoundaryMonitor.hpp"

#include "PLOVENFaldimere/tests/DesktopSession/SessionBusTestSupport.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace ploven::companionPrivacyBoundaryMonitorTests {

// logind's manager as far as the monitor asks it: every process is in session "c7".
class FakeLoginManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public slots:
    // The path has to equal `sessionPath` below: the test waits until the monitor reports that
    // value, and the session cases are sent on it.
    QDBusObjectPath GetSessionByPID(quint32) { return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c7")); }
};

namespace {

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");

// Sends one signal over the given connection, and the bus stamps it with that connection's own
// unique name as the sender. A failed ASSERT here ends this helper, not the calling test. A
// successful send means the message was queued, not that the monitor has seen it.
void emitSignal(QDBusConnection& from, const QString& path, const QString& interface, const QString& name,
                const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    ASSERT_TRUE(from.send(message));
}

}  // namespace

TEST(CompanionPrivacyBoundaryMonitor, SleepLockSwitchAndTheScreenSaverCountOnlyFromTheirOwners) {
    sessionBusTesting::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    QDBusConnection login = bus.connect("fake-logind");
    QDBusConnection screenSaver = bus.connect("fake-screensaver");
    // Owns no well-known name, so its PrepareForSleep differs from logind's in the sender alone.
    QDBusConnection stranger = bus.connect("stranger");
    ASSERT_TRUE(login.isConnected());
    FakeLoginManager manager;
    // The object is exported before its service name is claimed, and both come before the monitor
    // exists, so the monitor's first question to logind can be answered.
    ASSERT_TRUE(login.registerObject(CompanionPrivacyBoundaryMonitor::loginPath, &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(login.registerService(CompanionPrivacyBoundaryMonitor::loginService));
    ASSERT_TRUE(screenSaver.registerService(CompanionPrivacyBoundaryMonitor::screenSaverService));

    // Both of the monitor's connections lead to the same private bus, where the two fakes are, and
    // not to the buses of the running desktop.
    CompanionPrivacyBoundaryMonitor monitor(bus.connect("monitor-system"), bus.connect("monitor-session"));
    QSignalSpy crossed(&monitor, &CompanionPrivacyBoundaryMonitor::boundaryCrossed);
    // The path arrives through the event loop. The session cases are told apart by path, c7
    // against c8, so no signal is sent before the monitor knows its own.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return monitor.sessionPath() == sessionPath; }))
        << "the monitor asks logind for its session";

    const QString manager1 = CompanionPrivacyBoundaryMonitor::loginManagerInterface;
    const QString session1 = CompanionPrivacyBoundaryMonitor::loginSessionInterface;
    const QString saver = CompanionPrivacyBoundaryMonitor::screenSaverService;
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    struct Case {
        const char* name;
        QDBusConnection* from;
        QString path, interface, member;
        QVariantList arguments;
        bool crosses;
    };
    // One monitor goes through the rows in order. PropertiesChanged carries the interface, the
    // changed values and the names of invalidated properties: `Active` turning false crosses a
    // boundary, `Active` turning true does not.
    const std::vector<Case> cases = {
        {"waking up", &login, CompanionPrivacyBoundaryMonitor::loginPath, manager1, "PrepareForSleep", {false}, false},
        {"a stranger's sleep", &stranger, CompanionPrivacyBoundaryMonitor::loginPath, manager1, "PrepareForSleep", {true}, false},
        {"the saver going off", &screenSaver, "/org/freedesktop/ScreenSaver", saver, "ActiveChanged", {false}, false},
        {"going to sleep", &login, CompanionPrivacyBoundaryMonitor::loginPath, manager1, "PrepareForSleep", {true}, true},
        {"the saver coming on", &screenSaver, "/org/freedesktop/ScreenSaver", saver, "ActiveChanged", {true}, true},
        {"a lock", &login, sessionPath, session1, "Lock", {}, true},
        {"another session's lock", &login, "/org/freedesktop/login1/session/c8", session1, "Lock", {}, false},
        {"a switch of user", &login, sessionPath, properties, "PropertiesChanged",
         {session1, QVariantMap{{"Active", false}}, QStringList{}}, true},
        {"a session turning active", &login, sessionPath, properties, "PropertiesChanged",
         {session1, QVariantMap{{"Active", true}}, QStringList{}}, false},
    };
    for (const Case& c : cases) {
        // Dropping what earlier rows recorded makes a count of 1 belong to this row.
        crossed.clear();
        emitSignal(*c.from, c.path, c.interface, c.member, c.arguments);
        if (c.crosses) {
            EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return crossed.count() == 1; })) << c.name;
        } else {
            // Absence has no event to wait for, so the row gives a wrong crossing 150 ms to show
            // itself. With no wait the count would be 0 simply because nothing had been delivered
            // yet.
            eventLoopTesting::spinFor(std::chrono::milliseconds(150));
            EXPECT_EQ(crossed.count(), 0) << c.name;
        }
    }
}

}  // namespace ploven::companionPrivacyBoundaryMonitorTests

#include "CompanionPrivacyBoundaryMonitorTests.moc"
