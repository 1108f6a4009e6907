#pragma once

// The moments after which the companion must not keep listening or talking: the machine going to
// sleep and the session being locked or left for another user's (logind, on the system bus), and the
// screen saver coming on (the freedesktop and GNOME screen savers, on the session bus). Only signals
// from the owners of those well-known names count. Main thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace ploven {

class CompanionPrivacyBoundaryMonitor final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* loginService = "org.freedesktop.login1";
    static constexpr const char* loginPath = "/org/freedesktop/login1";
    static constexpr const char* loginManagerInterface = "org.freedesktop.login1.Manager";
    static constexpr const char* loginSessionInterface = "org.freedesktop.login1.Session";
    static constexpr const char* screenSaverService = "org.freedesktop.ScreenSaver";
    static constexpr const char* gnomeScreenSaverService = "org.gnome.ScreenSaver";

    // The system bus for logind, the session bus for the screen savers; either may be disconnected.
    CompanionPrivacyBoundaryMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);
    // On the buses of this process.
    explicit CompanionPrivacyBoundaryMonitor(QObject* parent = nullptr);
    ~CompanionPrivacyBoundaryMonitor() override;

    // The logind session whose lock and switch are watched, once logind named it; empty before.
    const QString& sessionPath() const { return sessionPath_; }

signals:
    void boundaryCrossed();
    // logind named this process's session.
    void sessionPathResolved();

private slots:
    void prepareForSleep(bool starting);
    void screenSaverActiveChanged(bool active);
    void sessionLocked();
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void resolveSession();

    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    QString sessionPath_;
};

}  // namespace ploven
