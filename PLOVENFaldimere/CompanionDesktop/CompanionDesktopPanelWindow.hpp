#pragma once

// What the desktop companion's controller needs of its panel window, apart from the window system:
// the real panel is a frameless, transparent tool window over the companion's view; tests give a fake.
// Frames are outer frames in Qt's screen coordinates; the panel has no decorations, so its content
// fills its frame. Main thread.

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>

namespace ploven {

class CompanionDesktopPanelWindow {
public:
    virtual ~CompanionDesktopPanelWindow() = default;

    virtual bool isVisible() const = 0;
    virtual QRectF frame() const = 0;
    virtual void setFrame(const QRectF& frame) = 0;
    virtual void setContentSizeLimits(const QSizeF& minimum, const QSizeF& maximum) = 0;
    virtual void setTitle(const QString& title) = 0;
    // Above other windows and on every desktop; asked again at each show, since window managers
    // drop the hints of a window that was withdrawn.
    virtual void keepAbove() = 0;
    // On screen without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Takes the keyboard focus, for the composer.
    virtual void makeKey() = 0;
    virtual void close() = 0;

    // Set by the controller: the user moved or resized the window, or asked to close it; a close
    // request answered false leaves the window open.
    std::function<void()> didMove;
    std::function<bool()> shouldClose;
};

}  // namespace ploven
