#pragma once

// The frame and content sizes of a top-level window as the layouts and the inspector sizing see them,
// in screen coordinates with the y axis pointing down. The frame includes the window manager's
// decorations; the content is what the application draws.

#include <QRectF>
#include <QSizeF>

namespace ploven {

class LayoutWindow {
public:
    virtual ~LayoutWindow() = default;

    virtual QRectF frame() const = 0;
    virtual void setFrame(const QRectF& frame) = 0;
    virtual QRectF contentRectForFrame(const QRectF& frame) const = 0;
    virtual QRectF frameRectForContent(const QRectF& content) const = 0;
    virtual QSizeF contentMinimumSize() const = 0;
    virtual void setContentMinimumSize(const QSizeF& size) = 0;
    virtual void setContentSize(const QSizeF& size) = 0;

    virtual bool isFullScreen() const = 0;
    virtual bool isZoomed() const = 0;
    virtual bool isMiniaturized() const = 0;
    virtual bool isInLiveResize() const = 0;

    QSizeF contentSize() const { return contentRectForFrame(frame()).size(); }
};

}  // namespace ploven
