/*
 * Subscribes to sleep, lock, session and screen saver signals on two D-Bus connections and turns
 * each one that marks a beginning into boundaryCrossed. Sleep and the screen savers are subscribed
 * in the constructor; the lock and session signals follow only once logind has answered
 * resolveSession with the session's object path. One event can arrive by several of these ways, so
 * a receiver must accept repeated signals.
 */
#include "PLOVENFaldimere/CompanionDesktop/CompanionPrivacyBoundaryMonitor.hpp"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace ploven {

namespace {

const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

CompanionPrivacyBoundaryMonitor::CompanionPrivacyBoundaryMonitor(QObject* parent)
    : CompanionPrivacyBoundaryMonitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent) {}

CompanionPrivacyBoundaryMonitor::CompanionPrivacyBoundaryMonitor(QDBusConnection systemBus, QDBusConnection sessionBus,
                                                                 QObject* parent)
    : QObject(parent), systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)) {
    // A bus that is not connected is skipped: the monitor then reports only what the other one
    // delivers, or nothing when both are missing.
    if (systemBus_.isConnected()) {
        // The slot is found at run time by this text signature, so renaming it or changing its
        // parameter type still compiles but leaves the signal undelivered.
        systemBus_.connect(loginService, loginPath, loginManagerInterface, QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool)));
        resolveSession();
    }
    if (sessionBus_.isConnected()) {
        // KDE answers on both paths; each active change is one boundary either way.
        sessionBus_.connect(screenSaverService, QStringLiteral("/org/freedesktop/ScreenSaver"), screenSaverService,
                            QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
        sessionBus_.connect(gnomeScreenSaverService, QStringLiteral("/org/gnome/ScreenSaver"), gnomeScreenSaverService,
                            QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
    }
}

CompanionPrivacyBoundaryMonitor::~CompanionPrivacyBoundaryMonitor() = default;

// Locks and switches arrive on this process's own session object, which logind names by process id.
void CompanionPrivacyBoundaryMonitor::resolveSession() {
    QDBusMessage call = QDBusMessage::createMethodCall(loginService, loginPath, loginManagerInterface,
                                                       QStringLiteral("GetSessionByPID"));
    // D-Bus arguments are marshalled by their C++ type and logind expects an unsigned 32-bit
    // number here, while applicationPid returns a 64-bit one.
    call << static_cast<quint32>(QCoreApplication::applicationPid());
    // Asynchronous, so the constructor does not wait for logind. As a child of this object, the
    // watcher goes with it if the monitor is destroyed before the reply.
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // The watcher is still emitting finished at this point, so it may only be deleted after
        // control returns to the event loop.
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // Outside a logind session (a service, a container) only sleep and the screen savers count.
        if (reply.isError()) return;
        sessionPath_ = reply.value().path();
        systemBus_.connect(loginService, sessionPath_, loginSessionInterface, QStringLiteral("Lock"), this,
                           SLOT(sessionLocked()));
        systemBus_.connect(loginService, sessionPath_, properties, QStringLiteral("PropertiesChanged"), this,
                           SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        emit sessionPathResolved();
    });
}

void CompanionPrivacyBoundaryMonitor::prepareForSleep(bool starting) {
    // logind sends true before the machine sleeps and false after it wakes.
    if (starting) emit boundaryCrossed();
}

void CompanionPrivacyBoundaryMonitor::screenSaverActiveChanged(bool active) {
    if (active) emit boundaryCrossed();
}

void CompanionPrivacyBoundaryMonitor::sessionLocked() { emit boundaryCrossed(); }

// A switch to another user's session makes this one inactive; it also locks with most greeters.
void CompanionPrivacyBoundaryMonitor::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                               const QStringList&) {
    // PropertiesChanged is sent for any interface of the object, and the name of the one concerned
    // is its first argument.
    if (interface != QLatin1String(loginSessionInterface)) return;
    const auto active = changed.find(QStringLiteral("Active"));
    // A property missing from the map counts as unchanged. For example, Active = true emits
    // nothing, while Active = false together with LockedHint = true emits the signal twice.
    if (active != changed.end() && !active->toBool()) emit boundaryCrossed();
    const auto locked = changed.find(QStringLiteral("LockedHint"));
    if (locked != changed.end() && locked->toBool()) emit boundaryCrossed();
}

}  // namespace ploven
