/*
 * Paints one PDF page onto a white rectangle, keeping the last rendered image between paints.
 * Changing the document or page empties that image, while a size change is noticed in paint by
 * comparing pixel sizes.
 */
#include "PLOVENFaldimere/Consent/PLOVENPdfPageItem.hpp"

#include <QPainter>
#include <QQuickWindow>

namespace ploven {

PLOVENPdfPageItem::PLOVENPdfPageItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void PLOVENPdfPageItem::setDocument(PLOVENPdfDocument* document) {
    if (document == document_) {
        return;
    }
    document_ = document;
    rendered_ = {};
    emit documentChanged();
    update();
}

void PLOVENPdfPageItem::setPage(int page) {
    if (page == page_) {
        return;
    }
    page_ = page;
    // The size may be the same for the new page, so paint would keep the old image if it were not
    // emptied here.
    rendered_ = {};
    emit pageChanged();
    update();
}

void PLOVENPdfPageItem::paint(QPainter* painter) {
    if (document_ == nullptr) {
        return;
    }
    const qreal ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
    // The image is made in device pixels and drawn in item units: an item of 300 by 400 at ratio 2
    // renders 600 by 800.
    const QSize pixels = (size() * ratio).toSize();
    if (rendered_.size() != pixels) {
        rendered_ = document_->render(page_, pixels);
    }
    // Pages are paper: what a page leaves unpainted is white, whatever the theme around it.
    painter->fillRect(QRectF(QPointF(0, 0), size()), Qt::white);
    painter->drawImage(QRectF(QPointF(0, 0), size()), rendered_);
}

}  // namespace ploven
