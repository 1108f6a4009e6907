#pragma once

// A private session bus for a test: a dbus-daemon of its own, connections to it by name, and a stand-in
// for the desktop's settings portal on it, which answers ReadAll from the settings the test gives and
// announces each change as the portal does.

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <vector>

namespace ploven::sessionBusTesting {

// dbus-daemon's session configuration on a socket of its own; the daemon ends with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        daemon_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                               QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted()) return;
        // The address is the first line the daemon prints, once it listens.
        eventLoopTesting::spinUntil([&] { return daemon_.canReadLine() || daemon_.state() != QProcess::Running; },
                                    std::chrono::seconds(10));
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        if (daemon_.state() == QProcess::NotRunning) return;
        daemon_.kill();
        daemon_.waitForFinished();
    }

    bool isRunning() const { return !address_.isEmpty(); }
    // A new connection to the bus; not connected when the bus is not there.
    QDBusConnection connect(const QString& name) {
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    std::vector<QString> names_;
};

// org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop, under the portal's well-known name.
class StandInSettingsPortal final : public QDBusVirtualObject {
public:
    using Settings = QMap<QString, QVariantMap>;
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

    StandInSettingsPortal(QDBusConnection bus, Settings settings)
        : bus_(std::move(bus)), settings_(std::move(settings)) {}

    // Whether it took the portal's name and path on its bus.
    bool publish() {
        return bus_.isConnected() && bus_.registerService(QString::fromLatin1(service)) &&
               bus_.registerVirtualObject(QString::fromLatin1(path), this);
    }

    // Changes one setting and announces it, as the portal does for every change.
    bool change(const QString& settingNamespace, const QString& key, const QVariant& value) {
        settings_[settingNamespace][key] = value;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface),
                                                         QStringLiteral("SettingChanged"));
        signal << settingNamespace << key << QVariant::fromValue(QDBusVariant(value));
        return bus_.send(signal);
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(R"(<interface name="org.freedesktop.portal.Settings">
  <method name="ReadAll"><arg type="as" name="namespaces" direction="in"/><arg type="a{sa{sv}}" name="value" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/></signal>
</interface>)");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(interface) || message.member() != QLatin1String("ReadAll") ||
            message.arguments().size() != 1) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        const QStringList namespaces = message.arguments().front().toStringList();
        QDBusArgument answer;
        answer.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QVariantMap>());
        for (auto space = settings_.cbegin(); space != settings_.cend(); ++space) {
            if (!namespaces.isEmpty() && !namespaces.contains(space.key())) continue;
            answer.beginMapEntry();
            answer << space.key() << space.value();
            answer.endMapEntry();
        }
        answer.endMap();
        connection.send(message.createReply(QVariant::fromValue(answer)));
        return true;
    }

private:
    QDBusConnection bus_;
    Settings settings_;
};

}  // namespace ploven::sessionBusTesting
