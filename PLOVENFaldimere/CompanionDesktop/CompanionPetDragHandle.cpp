/*
 * Turns Qt's mouse and hover events on the companion's handle into calls on view_, whose callbacks
 * come back as signals or as moves of the window. A press opens a gesture, moves feed it, and a
 * release or a cancel closes it. Times go to view_ in seconds. The handle also watches the window
 * it sits in, and isMovingWindowForGesture_ lets that watcher tell the drag's own moves from those
 * made by others.
 */
#include "PLOVENFaldimere/CompanionDesktop/CompanionPetDragHandle.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

// Qt stamps events in milliseconds: 1500 becomes 1.5.
double seconds(const QInputEvent& event) { return static_cast<double>(event.timestamp()) / 1000.0; }

bool isWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// `frame` moved inside the usable part of the screen it overlaps most (the primary screen when none):
// past an edge the panel's bubble and input bar would be cut.
QPoint keptOnScreen(const QRect& frame) {
    // Without any screen this stays null and the frame's position is returned unchanged.
    const QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry() & frame;
        // Widened before multiplying, so a large overlap cannot overflow int. An empty overlap
        // gives 0, which never beats the starting choice.
        const qint64 area = qint64{overlap.width()} * overlap.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (!best) return frame.topLeft();
    const QRect area = best->availableGeometry();
    // With an area from 0 to 1920 and a frame 300 wide at 1800, min gives 1620 and the frame ends
    // at the edge. A frame 2000 wide gives -80, which max raises to 0: when the frame does not
    // fit, its left and top edges stay visible.
    return {std::max(area.left(), std::min(frame.left(), area.left() + area.width() - frame.width())),
            std::max(area.top(), std::min(frame.top(), area.top() + area.height() - frame.height()))};
}

}  // namespace

CompanionPetDragHandle::CompanionPetDragHandle(QQuickItem* parent)
    : QQuickItem(parent),
      view_([this](double delay, std::function<void()> action) {
          // The delay arrives in seconds, so 0.25 waits 250 ms. Passing this as the timer's
          // context keeps the action from running once the handle is destroyed.
          QTimer::singleShot(static_cast<int>(std::lround(delay * 1000)), this, std::move(action));
      }) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setCursor(Qt::OpenHandCursor);
    view_.setDoubleClickInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0);
    view_.onClick = [this] {
        // A click that comes due while the panel is hidden is dropped.
        if (window() && !window()->isVisible()) return;
        emit clicked();
    };
    view_.onDoubleClick = [this] { emit doubleClicked(); };
    view_.onDragCompleted = [this](double distance) { emit dragCompleted(distance); };
    // The signal carries a plain int, so no direction is sent as -1.
    view_.onLookDirectionChanged = [this](std::optional<int> direction) { emit lookDirectionReported(direction.value_or(-1)); };
    view_.windowOrigin = [this]() -> std::optional<QPointF> {
        if (!window()) return std::nullopt;
        return QPointF(window()->position());
    };
    view_.moveWindow = [this](QPointF origin) { moveWindow(origin); };
}

CompanionPetDragHandle::~CompanionPetDragHandle() = default;

void CompanionPetDragHandle::setLookSectorCount(int count) {
    if (count == lookSectorCount_) return;
    lookSectorCount_ = count;
    view_.setLookSectorCount(count);
    emit inputsChanged();
}

void CompanionPetDragHandle::setOutfit(const QString& raw) {
    if (raw == outfit_) return;
    outfit_ = raw;
    // An unknown name falls back to the original outfit, while outfit_ keeps the raw text for the
    // comparison above.
    view_.setOutfit(companionPlovenOutfit(raw.toStdString()).value_or(CompanionPlovenOutfit::original));
    emit inputsChanged();
}

// The window's address serves as its number, 0 without a window. It identifies the window only
// while that window exists.
std::int64_t CompanionPetDragHandle::windowNumber() const {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window()));
}

void CompanionPetDragHandle::moveWindow(QPointF origin) {
    QQuickWindow* shown = window();
    if (!shown) return;
    // The compositor moves a Wayland window; it asks once per press.
    if (isWayland()) {
        // A refused request returns false, so the next drag step asks again; once granted, later
        // steps do nothing until a new press clears the flag.
        if (!systemMoveStarted_) systemMoveStarted_ = shown->startSystemMove();
        return;
    }
    // Raised before setPosition, which may report the new position at once; the watcher would
    // otherwise cancel the drag that caused it.
    isMovingWindowForGesture_ = true;
    shown->setPosition(keptOnScreen(QRect(origin.toPoint(), shown->size())));
}

// Call it once per press, since it records the press it counts. Each press is compared with the
// one before it, not with the first of the run: with an interval of 0.4 s, presses in one place at
// 1.0, 1.3 and 1.8 s count 1, 2 and 1.
int CompanionPetDragHandle::clickCount(const QMouseEvent& event) {
    const double now = seconds(event);
    const QPointF point = event.globalPosition();
    const double interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
    const double distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    const QPointF offset = point - lastPressPoint_;
    const bool continues = lastPressTime_ >= 0 && now - lastPressTime_ <= interval &&
                           std::hypot(offset.x(), offset.y()) <= distance;
    lastClickCount_ = continues ? lastClickCount_ + 1 : 1;
    lastPressTime_ = now;
    lastPressPoint_ = point;
    return lastClickCount_;
}

void CompanionPetDragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Both flags describe a single gesture and must be down before view_ sees the new press.
    systemMoveStarted_ = false;
    isMovingWindowForGesture_ = false;
    // Global positions are used for the gesture because the window moves along with the pointer,
    // which would leave item positions almost unchanged.
    view_.press(event->globalPosition(), windowNumber(), clickCount(*event));
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

// Qt reports the second press of a double click here rather than as a press.
void CompanionPetDragHandle::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CompanionPetDragHandle::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no button of its own, so the held buttons are tested.
    if (!(event->buttons() & Qt::LeftButton)) return;
    view_.drag(event->globalPosition(), windowNumber());
}

void CompanionPetDragHandle::mouseReleaseEvent(QMouseEvent* event) {
    setCursor(Qt::OpenHandCursor);
    if (event->button() != Qt::LeftButton) return;
    // A release counts as inside only while the item is visible and the pointer is over it.
    const bool inside = isVisible() && contains(event->position());
    view_.release(event->globalPosition(), windowNumber(), inside, seconds(*event));
    isMovingWindowForGesture_ = false;
}

// The compositor took the pointer for a system move, or another item took it; the grab's end after a
// release leaves the click that release scheduled.
void CompanionPetDragHandle::mouseUngrabEvent() {
    setCursor(Qt::OpenHandCursor);
    if (view_.hasGesture()) view_.cancel();
}

void CompanionPetDragHandle::hoverEnterEvent(QHoverEvent* event) {
    // Hover positions are the item's own, matching boundingRect. The last argument tells entering
    // from moving within.
    view_.pointerMoved(event->position(), boundingRect(), seconds(*event), true);
}

void CompanionPetDragHandle::hoverMoveEvent(QHoverEvent* event) {
    view_.pointerMoved(event->position(), boundingRect(), seconds(*event), false);
}

void CompanionPetDragHandle::hoverLeaveEvent(QHoverEvent* event) { view_.pointerExited(seconds(*event)); }

void CompanionPetDragHandle::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        // The gesture belongs to the old window, so it is dropped before the new one is watched.
        // The new window is null when the item leaves its scene.
        view_.cancel();
        watchWindow(value.window);
    } else if (change == ItemVisibleHasChanged && !value.boolValue) {
        view_.cancel();
    }
}

// Moving, resizing, hiding or closing the window by other means drops the gesture and a pending click.
void CompanionPetDragHandle::watchWindow(QQuickWindow* window) {
    // Without this, the former window's changes would go on cancelling gestures in the new one.
    for (const auto& connection : windowConnections_) disconnect(connection);
    windowConnections_.clear();
    watchedWindow_ = window;
    if (!window) return;
    const auto interrupted = [this] { view_.cancel(); };
    // The window system reports the handle's own moves later, while the drag goes on: those are no
    // interruption.
    const auto moved = [this] {
        if (!isMovingWindowForGesture_) view_.cancel();
    };
    windowConnections_.push_back(connect(window, &QWindow::xChanged, this, moved));
    windowConnections_.push_back(connect(window, &QWindow::yChanged, this, moved));
    windowConnections_.push_back(connect(window, &QWindow::widthChanged, this, interrupted));
    windowConnections_.push_back(connect(window, &QWindow::heightChanged, this, interrupted));
    windowConnections_.push_back(connect(window, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
        // Other visibility changes, such as maximising, do not cancel here, though a size change
        // that comes with them does.
        if (visibility == QWindow::Hidden || visibility == QWindow::Minimized) view_.cancel();
    }));
}

}  // namespace ploven
