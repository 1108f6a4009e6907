#pragma once

// A top-level window as the layouts and the inspector sizing see it, without a window system: its
// frame adds a title bar above its content, and the test says whether it is full screen or zoomed.

#include "PLOVENFaldimere/Shell/LayoutWindow.hpp"

namespace ploven::layoutWindowTesting {

inline constexpr double titleBar = 28;

// A window whose frame adds a title bar above its content.
class FakeWindow final : public LayoutWindow {
public:
    explicit FakeWindow(QRectF frame) : frame_(frame) {}
    QRectF frame() const override { return frame_; }
    void setFrame(const QRectF& frame) override {
        frame_ = frame;
        ++frameChanges;
    }
    QRectF contentRectForFrame(const QRectF& f) const override { return f.adjusted(0, titleBar, 0, 0); }
    QRectF frameRectForContent(const QRectF& c) const override { return c.adjusted(0, -titleBar, 0, 0); }
    QSizeF contentMinimumSize() const override { return minimum_; }
    void setContentMinimumSize(const QSizeF& size) override { minimum_ = size; }
    void setContentSize(const QSizeF& size) override {
        frame_.setSize({size.width(), size.height() + titleBar});
    }
    bool isFullScreen() const override { return fullScreen; }
    bool isZoomed() const override { return zoomed; }
    bool isMiniaturized() const override { return false; }
    bool isInLiveResize() const override { return false; }

    bool fullScreen = false;
    bool zoomed = false;
    int frameChanges = 0;

private:
    QRectF frame_;
    QSizeF minimum_;
};

}  // namespace ploven::layoutWindowTesting
