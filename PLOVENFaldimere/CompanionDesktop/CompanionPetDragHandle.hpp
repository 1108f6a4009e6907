#pragma once

// The transparent item laid over the desktop companion's character: it turns the pointer's presses,
// drags and releases into clicks, double clicks and drags of its window, and its position over the
// character into a look direction (the rules live in CompanionPetDragView). On X11 the window follows
// the pointer 1:1, kept whole on the screen it is dragged over; on Wayland, where a client cannot place
// its window, the compositor moves it (startSystemMove) and the end of such a drag is not reported.
// Main thread.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Companion/CompanionPetDragView.hpp"
#endif

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ploven {

class CompanionPetDragHandle : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int lookSectorCount READ lookSectorCount WRITE setLookSectorCount NOTIFY inputsChanged)
    // Raw values: "original", "giftWrap", "tannenbaum".
    Q_PROPERTY(QString outfit READ outfit WRITE setOutfit NOTIFY inputsChanged)

public:
    explicit CompanionPetDragHandle(QQuickItem* parent = nullptr);
    ~CompanionPetDragHandle() override;

    int lookSectorCount() const { return lookSectorCount_; }
    void setLookSectorCount(int count);
    QString outfit() const { return outfit_; }
    void setOutfit(const QString& raw);

    // An assistive press: a click at once.
    Q_INVOKABLE bool accessibilityPress() { return view_.accessibilityPress(); }

    const CompanionPetDragView& interaction() const { return view_; }

signals:
    void inputsChanged();
    void clicked();
    void doubleClicked();
    // The horizontal distance the window moved, positive to the right.
    void dragCompleted(double distance);
    // The new look sector, -1 for none.
    void lookDirectionReported(int direction);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    std::int64_t windowNumber() const;
    void watchWindow(QQuickWindow* window);
    void moveWindow(QPointF origin);
    int clickCount(const QMouseEvent& event);

    CompanionPetDragView view_;
    int lookSectorCount_ = 16;
    QString outfit_ = QStringLiteral("original");
    QPointer<QQuickWindow> watchedWindow_;
    std::vector<QMetaObject::Connection> windowConnections_;
    // True from the handle's first move of its window until the release, so that the moves the window
    // system reports meanwhile do not cancel the drag.
    bool isMovingWindowForGesture_ = false;
    bool systemMoveStarted_ = false;
    // The last press, for counting quick presses as double and triple clicks.
    double lastPressTime_ = -1;
    QPointF lastPressPoint_;
    int lastClickCount_ = 0;
};

}  // namespace ploven
