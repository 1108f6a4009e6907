#pragma once

// This Qt's layouts (RowLayout, ColumnLayout, GridLayout) stop watching a child when it leaves them but
// keep it in their arrangement until their next polish, which comes with the next frame and never while
// the window is hidden; a move or resize of the layout before that arranges the child again, after it
// was deleted. A Repeater's delegates leave their layout that way whenever its model changes. Attached
// to a layout whose children come and go, the guard polishes the layout as soon as one of its children
// is destroyed, so that it arranges only the children it still has:
//
//     ColumnLayout { PLOVENLayoutChildGuard.enabled: true; Repeater { ... } }
//
// Main thread.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace ploven {

class PLOVENLayoutChildGuardAttached final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit PLOVENLayoutChildGuardAttached(QObject* layout);

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

signals:
    void enabledChanged();

private:
    void watchChildren();
    void childDestroyed();

    QPointer<QQuickItem> layout_;
    bool enabled_ = false;
    QMetaObject::Connection childrenChanged_;
};

class PLOVENLayoutChildGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("PLOVENLayoutChildGuard is an attached property of a layout.")
    QML_ATTACHED(ploven::PLOVENLayoutChildGuardAttached)

public:
    static PLOVENLayoutChildGuardAttached* qmlAttachedProperties(QObject* object);
};

}  // namespace ploven
