#pragma once

// A Qt window as the layouts and the inspector sizing see it. Qt places a window by its content
// geometry; the frame adds the window manager's decorations (its margins are known once it is shown).

#include "PLOVENFaldimere/Shell/LayoutWindow.hpp"

#include <QPointer>
#include <QWindow>

namespace ploven {

class QuickLayoutWindow final : public LayoutWindow {
public:
    explicit QuickLayoutWindow(QWindow& window) : window_(&window) {}

    QRectF frame() const override { return frameRectForContent(QRectF(window_->geometry())); }
    void setFrame(const QRectF& frame) override { window_->setGeometry(contentRectForFrame(frame).toAlignedRect()); }
    QRectF contentRectForFrame(const QRectF& frame) const override {
        const QMargins m = window_->frameMargins();
        return frame.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    }
    QRectF frameRectForContent(const QRectF& content) const override {
        const QMargins m = window_->frameMargins();
        return content.adjusted(-m.left(), -m.top(), m.right(), m.bottom());
    }
    QSizeF contentMinimumSize() const override { return window_->minimumSize(); }
    void setContentMinimumSize(const QSizeF& size) override { window_->setMinimumSize(size.toSize()); }
    void setContentSize(const QSizeF& size) override { window_->resize(size.toSize()); }
    bool isFullScreen() const override { return window_->windowStates() & Qt::WindowFullScreen; }
    bool isZoomed() const override { return window_->windowStates() & Qt::WindowMaximized; }
    bool isMiniaturized() const override { return window_->windowStates() & Qt::WindowMinimized; }
    // Qt reports no interactive resize as a state of its own.
    bool isInLiveResize() const override { return false; }

private:
    QPointer<QWindow> window_;
};

}  // namespace ploven
