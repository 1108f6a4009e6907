#pragma once

// The desktop companion's panel on the window system: a frameless, transparent tool window that is
// shown without taking the focus, kept above other windows and on every desktop. On X11 it asks the
// window manager for _NET_WM_STATE_ABOVE and _NET_WM_STATE_STICKY through xcb each time it is shown;
// on Wayland a client can neither place itself nor stay above, so the compositor decides both. The
// window's QML content is the companion's view. A close request goes to the controller, which hides
// the panel instead. Main thread.

#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopPanelWindow.hpp"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <memory>

namespace ploven {

class CompanionDesktopPanel final : public QObject, public CompanionDesktopPanelWindow {
    Q_OBJECT

public:
    // Takes the window.
    explicit CompanionDesktopPanel(std::unique_ptr<QQuickWindow> window, QObject* parent = nullptr);
    ~CompanionDesktopPanel() override;

    QQuickWindow* window() const { return window_.get(); }

    bool isVisible() const override;
    QRectF frame() const override;
    void setFrame(const QRectF& frame) override;
    void setContentSizeLimits(const QSizeF& minimum, const QSizeF& maximum) override;
    void setTitle(const QString& title) override;
    void keepAbove() override;
    void orderFront() override;
    void orderOut() override;
    void makeKey() override;
    void close() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestX11States();

    std::unique_ptr<QQuickWindow> window_;
};

}  // namespace ploven
