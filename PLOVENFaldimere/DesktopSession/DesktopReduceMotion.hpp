#pragma once

// Whether the desktop asks applications to reduce motion, read from the desktop's settings portal:
// org.freedesktop.appearance "reduced-motion" (1 reduces), else org.gnome.desktop.interface
// "enable-animations" (false reduces). Off while nothing was answered and when no portal answers;
// a setting the portal announces later takes effect at once. Main thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace ploven {

// One source of the desktop's settings: the portal, or a test's fake.
class DesktopSettingsSource {
public:
    // Namespace → key → value.
    using Settings = QMap<QString, QVariantMap>;
    using Answer = std::function<void(std::optional<Settings>)>;
    using Change = std::function<void(const QString& settingNamespace, const QString& key, const QVariant& value)>;

    virtual ~DesktopSettingsSource() = default;
    // Asks once for the namespaces' settings; `answer` gets none when nobody answers.
    virtual void read(const QStringList& namespaces, Answer answer) = 0;
    // From now on, `changed` hears of every setting the desktop changes; false when it never will.
    virtual bool watch(Change changed) = 0;
};

// The xdg-desktop-portal Settings interface on a bus (the session bus unless told), asked without blocking.
class PortalDesktopSettingsSource final : public QObject, public DesktopSettingsSource {
    Q_OBJECT

public:
    explicit PortalDesktopSettingsSource(QDBusConnection bus = QDBusConnection::sessionBus());

    void read(const QStringList& namespaces, Answer answer) override;
    bool watch(Change changed) override;

private slots:
    // The signal's (namespace, key, value) arrive as the message: Qt 6.4 refuses a slot that takes a
    // QDBusVariant until something has registered that type's name, which nothing has when the watch
    // starts.
    void settingChanged(const QDBusMessage& message);

private:
    QDBusConnection bus_;
    Change changed_;
};

class DesktopReduceMotion final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    static constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* reducedMotionKey = "reduced-motion";
    static constexpr const char* interfaceNamespace = "org.gnome.desktop.interface";
    static constexpr const char* enableAnimationsKey = "enable-animations";

    // Reads the desktop at once through `source` (none: the portal).
    explicit DesktopReduceMotion(std::unique_ptr<DesktopSettingsSource> source = nullptr, QObject* parent = nullptr);
    ~DesktopReduceMotion() override;

    bool reduceMotion() const;
    // What one setting says about reducing motion; none for a setting that says nothing about it (or
    // a value of the wrong kind).
    static std::optional<bool> reducesMotion(const QString& settingNamespace, const QString& key, const QVariant& value);

signals:
    void reduceMotionChanged();

private:
    void apply(const QString& settingNamespace, const QString& key, const QVariant& value);

    std::unique_ptr<DesktopSettingsSource> source_;
    // The appearance setting wins over the interface setting.
    std::optional<bool> appearanceSays_;
    std::optional<bool> interfaceSays_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ploven
