#pragma once

// The field that records a direct shortcut: it takes the keyboard focus once, right after it is shown,
// turns each key press into a shortcut for the manager, and cancels the recording on Escape or when the
// focus moves elsewhere. Modifier keys alone type nothing; a held key's repeats are ignored. Keys come
// from the application's own window only, so no system-wide permission is involved.

#include <QPointer>
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include <QQuickItem>
#include <QtQmlIntegration>

namespace ploven {

class CompanionShortcutRecorder : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ploven::CompanionShortcutManager* manager READ manager WRITE setManager NOTIFY managerChanged)

public:
    explicit CompanionShortcutRecorder(QQuickItem* parent = nullptr);

    CompanionShortcutManager* manager() const { return manager_; }
    void setManager(CompanionShortcutManager* manager);

signals:
    void managerChanged();

protected:
    void componentComplete() override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<CompanionShortcutManager> manager_;
    bool requestedFocus_ = false;
};

}  // namespace ploven
