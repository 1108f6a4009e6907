#include "PLOVENFaldimere/Theme/PLOVENLayoutChildGuard.hpp"

namespace ploven {

PLOVENLayoutChildGuardAttached::PLOVENLayoutChildGuardAttached(QObject* layout)
    : QObject(layout), layout_(qobject_cast<QQuickItem*>(layout)) {}

void PLOVENLayoutChildGuardAttached::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    disconnect(childrenChanged_);
    if (enabled_ && layout_) {
        childrenChanged_ = connect(layout_, &QQuickItem::childrenChanged, this, &PLOVENLayoutChildGuardAttached::watchChildren);
        watchChildren();
    }
    emit enabledChanged();
}

// A child that has left stays watched: its destruction, however late, is when the layout must let go.
void PLOVENLayoutChildGuardAttached::watchChildren() {
    if (!layout_) return;
    for (QQuickItem* child : layout_->childItems()) {
        connect(child, &QObject::destroyed, this, &PLOVENLayoutChildGuardAttached::childDestroyed, Qt::UniqueConnection);
    }
}

// The child has already left the layout's children; the polish takes the arrangement from those left.
void PLOVENLayoutChildGuardAttached::childDestroyed() {
    if (enabled_ && layout_) layout_->ensurePolished();
}

PLOVENLayoutChildGuardAttached* PLOVENLayoutChildGuard::qmlAttachedProperties(QObject* object) {
    return new PLOVENLayoutChildGuardAttached(object);
}

}  // namespace ploven
