/*
 * Reduces two portal settings to one reduce-motion answer and signals when that answer flips. The
 * portal source sends an asynchronous ReadAll and subscribes to SettingChanged; both routes end in
 * DesktopReduceMotion::apply, which stores what each setting says separately. reduceMotion
 * combines the two stored answers on demand, so there is no combined value that could fall out of
 * step. The callbacks handed to the source hold a weak pointer and do nothing once the object is
 * gone.
 */
#include "PLOVENFaldimere/DesktopSession/DesktopReduceMotion.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <utility>

namespace ploven {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// A variant the bus left wrapped is unwrapped, so that values read and values announced look alike.
QVariant unwrapped(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusVariant>()) {
        return value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

PortalDesktopSettingsSource::PortalDesktopSettingsSource(QDBusConnection bus) : bus_(std::move(bus)) {}

// With the bus down the answer is called before read returns; otherwise it comes later from the
// event loop, so a caller must be ready for both.
void PortalDesktopSettingsSource::read(const QStringList& namespaces, Answer answer) {
    if (!bus_.isConnected()) {
        answer(std::nullopt);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("ReadAll"));
    call << namespaces;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // With `this` as the connection's context and the watcher's parent, a source destroyed before
    // the reply takes both with it, and the answer is then never called.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        // An error or a timeout does not come back as a ReplyMessage. The nested map arrives as a
        // QDBusArgument still to be demarshalled, so any other type cannot be streamed into
        // Settings and counts as no answer.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
            reply.arguments().front().userType() != qMetaTypeId<QDBusArgument>()) {
            answer(std::nullopt);
            return;
        }
        Settings settings;
        reply.arguments().front().value<QDBusArgument>() >> settings;
        for (QVariantMap& values : settings) {
            for (QVariant& value : values) value = unwrapped(value);
        }
        answer(std::move(settings));
    });
}

bool PortalDesktopSettingsSource::watch(Change changed) {
    // Stored before subscribing, so that the handler is in place when the first signal arrives.
    changed_ = std::move(changed);
    return bus_.isConnected() &&
           bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                        SLOT(settingChanged(QDBusMessage)));
}

void PortalDesktopSettingsSource::settingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (!changed_ || arguments.size() != 3) return;
    changed_(arguments[0].toString(), arguments[1].toString(), unwrapped(arguments[2]));
}

DesktopReduceMotion::DesktopReduceMotion(std::unique_ptr<DesktopSettingsSource> source, QObject* parent)
    : QObject(parent), source_(source ? std::move(source) : std::make_unique<PortalDesktopSettingsSource>()) {
    // alive_ is the last member declared and so the first destroyed: the weak pointer has already
    // expired while source_ is being torn down.
    std::weak_ptr<bool> alive = alive_;
    // Watching starts before reading, so that a change made while the read is under way does not
    // fall between the two.
    const bool watching =
        source_->watch([this, alive](const QString& settingNamespace, const QString& key, const QVariant& value) {
            if (!alive.expired()) apply(settingNamespace, key, value);
        });
    if (!watching) {
        applicationLogger(companionLogCategory)
            ->info("The desktop's reduced-motion setting is read once: its changes cannot be heard on the session bus");
    }
    source_->read({QString::fromLatin1(appearanceNamespace), QString::fromLatin1(interfaceNamespace)},
                  [this, alive](std::optional<DesktopSettingsSource::Settings> settings) {
                      if (alive.expired() || !settings) return;
                      // QMap iterates in key order, so the appearance namespace is applied before
                      // the interface one; once appearance has answered, the interface value
                      // cannot flip the result again.
                      for (auto space = settings->cbegin(); space != settings->cend(); ++space) {
                          for (auto entry = space->cbegin(); entry != space->cend(); ++entry) {
                              apply(space.key(), entry.key(), entry.value());
                          }
                      }
                  });
}

DesktopReduceMotion::~DesktopReduceMotion() = default;

// Appearance false with interface true gives false; appearance none with interface true gives
// true; none from both gives false.
bool DesktopReduceMotion::reduceMotion() const { return appearanceSays_.value_or(interfaceSays_.value_or(false)); }

std::optional<bool> DesktopReduceMotion::reducesMotion(const QString& settingNamespace, const QString& key, const QVariant& value) {
    const QVariant plain = unwrapped(value);
    if (settingNamespace == QLatin1String(appearanceNamespace) && key == QLatin1String(reducedMotionKey)) {
        // 0: no preference, 1: reduced; anything else is no answer.
        bool isNumber = false;
        const uint number = plain.toUInt(&isNumber);
        // toUInt would also convert true and the string "1" to 1, so both types are turned away
        // explicitly.
        if (plain.typeId() == QMetaType::Bool || plain.typeId() == QMetaType::QString || !isNumber || number > 1) return std::nullopt;
        return number == 1;
    }
    if (settingNamespace == QLatin1String(interfaceNamespace) && key == QLatin1String(enableAnimationsKey)) {
        if (plain.typeId() != QMetaType::Bool) return std::nullopt;
        // The setting says that animations are on, the opposite of reducing motion, hence the
        // negation.
        return !plain.toBool();
    }
    return std::nullopt;
}

void DesktopReduceMotion::apply(const QString& settingNamespace, const QString& key, const QVariant& value) {
    // Taken before either answer is stored, since reduceMotion computes from them; the comparison
    // at the end needs the old result.
    const bool before = reduceMotion();
    const std::optional<bool> says = reducesMotion(settingNamespace, key, value);
    if (settingNamespace == QLatin1String(appearanceNamespace) && key == QLatin1String(reducedMotionKey)) {
        // None is stored too: if appearance goes from 1 to 2, its earlier answer is dropped and
        // the interface setting decides again.
        appearanceSays_ = says;
    } else if (settingNamespace == QLatin1String(interfaceNamespace) && key == QLatin1String(enableAnimationsKey)) {
        interfaceSays_ = says;
    } else {
        return;
    }
    if (reduceMotion() != before) emit reduceMotionChanged();
}

}  // namespace ploven
