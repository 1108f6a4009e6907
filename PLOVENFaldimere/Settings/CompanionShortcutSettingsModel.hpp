/*
 * Exposes one cached presentation to QML as separate read-only properties, beside a writable
 * manager and target. The manager and target may be assigned in either order, since each
 * assignment rebuilds the presentation from whatever is known by then. The commands return nothing
 * and do nothing when their conditions fail, so a view learns the outcome from the properties.
 */
#pragma once

// The shortcut section's view model: the presentation of one target, followed as the manager changes,
// and the section's commands. `target` is "general" or a character's raw value ("ploven").

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Settings/CompanionShortcutSettingsPresentation.hpp"
#endif
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

namespace ploven {

// The shortcut manager belongs to the desktop session library below the views; the section names it.
struct CompanionShortcutManagerRegistration {
    // Registering the type as foreign lets QML use it for the manager property while the class
    // itself stays free of QML element macros. An uncreatable type still works as a property type;
    // just creating one in QML fails.
    Q_GADGET
    QML_FOREIGN(ploven::CompanionShortcutManager)
    QML_NAMED_ELEMENT(CompanionShortcutManager)
    QML_UNCREATABLE("The application's one shortcut manager is handed to the settings.")
};

// The properties taken from the presentation share one notification, so a change to one field
// makes QML read the others again as well. That costs little, as the getters read cached values
// and do not ask the manager.
class CompanionShortcutSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ploven::CompanionShortcutManager* manager READ manager WRITE setManager NOTIFY managerChanged)
    Q_PROPERTY(QString target READ targetText WRITE setTargetText NOTIFY presentationChanged)
    Q_PROPERTY(QString title READ title NOTIFY presentationChanged)
    Q_PROPERTY(QString shortcutText READ shortcutText NOTIFY presentationChanged)
    Q_PROPERTY(bool isFixed READ isFixed NOTIFY presentationChanged)
    Q_PROPERTY(bool showsRecorder READ showsRecorder NOTIFY presentationChanged)
    Q_PROPERTY(bool recordEnabled READ recordEnabled NOTIFY presentationChanged)
    Q_PROPERTY(QString recordAccessibilityLabel READ recordAccessibilityLabel NOTIFY presentationChanged)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY presentationChanged)
    Q_PROPERTY(bool restoreDefaultEnabled READ restoreDefaultEnabled NOTIFY presentationChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY presentationChanged)
    Q_PROPERTY(QString statusIdentifier READ statusIdentifier NOTIFY presentationChanged)
    Q_PROPERTY(QString description READ description NOTIFY presentationChanged)
    Q_PROPERTY(QString footnote READ footnote NOTIFY presentationChanged)

public:
    explicit CompanionShortcutSettingsModel(QObject* parent = nullptr);

    // Null until a manager is set, and null again once that manager is destroyed.
    CompanionShortcutManager* manager() const { return manager_; }
    void setManager(CompanionShortcutManager* manager);
    QString targetText() const;
    void setTargetText(const QString& text);
    // The reference stays valid as long as the model, but its contents are replaced at the next
    // refresh.
    const CompanionShortcutSettingsPresentation& presentation() const { return presentation_; }

    // The text getters convert from UTF-8 at each read; the presentation itself keeps standard
    // strings.
    QString title() const { return QString::fromStdString(presentation_.title); }
    QString shortcutText() const { return QString::fromStdString(presentation_.shortcutText); }
    bool isFixed() const { return presentation_.isFixed; }
    bool showsRecorder() const { return presentation_.showsRecorder; }
    bool recordEnabled() const { return presentation_.recordEnabled; }
    QString recordAccessibilityLabel() const { return QString::fromStdString(presentation_.recordAccessibilityLabel); }
    bool clearEnabled() const { return presentation_.clearEnabled; }
    bool restoreDefaultEnabled() const { return presentation_.restoreDefaultEnabled; }
    QString statusText() const { return QString::fromStdString(presentation_.statusText); }
    QString statusIdentifier() const { return QString::fromStdString(presentation_.statusIdentifier); }
    QString description() const { return QString::fromStdString(presentation_.description); }
    QString footnote() const { return QString::fromStdString(presentation_.footnote); }

    // Does nothing while a recording runs, because recordEnabled is then false.
    Q_INVOKABLE void record();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void restoreDefault();
    // The section leaves the screen: a recording of this target is cancelled.
    Q_INVOKABLE void cancelRecording();

signals:
    void managerChanged();
    // Also announces a changed target, which has no signal of its own.
    void presentationChanged();

private:
    void refresh();

    // Not owned. The guarded pointer turns null when the manager goes away, which is why the
    // commands test it first.
    QPointer<CompanionShortcutManager> manager_;
    CompanionShortcutTarget target_ = CompanionShortcutTarget::general();
    // Until the first manager arrives this holds the defaults: empty texts and disabled controls.
    CompanionShortcutSettingsPresentation presentation_;
};

}  // namespace ploven
