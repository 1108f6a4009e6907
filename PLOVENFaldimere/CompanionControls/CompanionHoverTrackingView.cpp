/*
 * Joins the hover rules to a QML item: property writes, the single-shot timer and window signals
 * go into tracking_, and its boolean answers go through report, which emits isLabelVisibleChanged
 * when the caption's state flipped. The timer and the token in tracking_ are cancelled together,
 * so no delay is left waiting for a hover that has ended. itemChange keeps window_ on the window
 * the item currently belongs to.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionHoverTrackingView.hpp"

#include <QQuickWindow>

namespace ploven {

CompanionHoverTrackingView::CompanionHoverTrackingView(QQuickItem* parent) : QQuickItem(parent) {
    pending_.setSingleShot(true);
    pending_.setTimerType(Qt::PreciseTimer);
    pending_.setInterval(CompanionHoverTracking::hoverDelay);
    // The token makes a delay that ends after a later hover or a cancellation change nothing.
    connect(&pending_, &QTimer::timeout, this, [this] {
        if (pendingToken_) report(tracking_.delayElapsed(*pendingToken_, windowMayShowLabel()));
    });
}

CompanionHoverLabelEdge CompanionHoverTrackingView::labelEdge(LabelEdge edge) {
    return edge == LabelEdge::Leading ? CompanionHoverLabelEdge::leading : CompanionHoverLabelEdge::trailing;
}

CompanionHoverTrackingView::LabelEdge CompanionHoverTrackingView::labelEdge(CompanionHoverLabelEdge edge) {
    return edge == CompanionHoverLabelEdge::leading ? LabelEdge::Leading : LabelEdge::Trailing;
}

void CompanionHoverTrackingView::setText(const QString& text) {
    // Without this return, the stop below would end the delay of a hover that tracking_ still
    // counts as running.
    if (text == this->text()) return;
    const bool hid = tracking_.setText(text.toStdString());
    pending_.stop();
    emit textChanged();
    report(hid);
}

void CompanionHoverTrackingView::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    emit hoveredChanged();
    if (!hovered) {
        cancelHover();
        return;
    }
    // pointerEntered hides a visible caption but returns only the token, so the old visibility is
    // read first and reported afterwards.
    const bool wasVisible = tracking_.isLabelVisible();
    pendingToken_ = tracking_.pointerEntered(windowMayShowLabel());
    report(wasVisible);
    if (pendingToken_) {
        pending_.start();
    } else {
        pending_.stop();
    }
}

void CompanionHoverTrackingView::setEdge(LabelEdge edge) {
    if (edge == edge_) return;
    edge_ = edge;
    emit edgeChanged();
}

void CompanionHoverTrackingView::setTopClearance(double clearance) {
    if (clearance == topClearance_) return;
    topClearance_ = clearance;
    emit topClearanceChanged();
}

void CompanionHoverTrackingView::cancelHover() {
    pending_.stop();
    report(tracking_.cancelHover());
}

void CompanionHoverTrackingView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // ItemChangeData is a union: window may be read only for a scene change and boolValue only for
    // a visibility change. A null window means the item left its scene.
    if (change == ItemSceneChange && value.window != window_) {
        cancelHover();
        watchWindow(value.window);
    } else if (change == ItemVisibleHasChanged && !value.boolValue) {
        cancelHover();
    }
}

bool CompanionHoverTrackingView::windowMayShowLabel() const {
    // The QPointer turns null when the window is destroyed.
    if (window_ == nullptr || !isVisible()) return false;
    const QWindow::Visibility visibility = window_->visibility();
    return window_->isVisible() && visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

void CompanionHoverTrackingView::watchWindow(QQuickWindow* window) {
    // Drops the link to the previous window, whose changes would otherwise still reach this item.
    disconnect(windowVisibility_);
    window_ = window;
    if (window == nullptr) return;
    windowVisibility_ = connect(window, &QWindow::visibilityChanged, this, [this] {
        if (!windowMayShowLabel()) pending_.stop();
        report(tracking_.windowVisibilityChanged(windowMayShowLabel()));
    });
}

void CompanionHoverTrackingView::report(bool changed) {
    if (changed) emit isLabelVisibleChanged();
}

}  // namespace ploven
