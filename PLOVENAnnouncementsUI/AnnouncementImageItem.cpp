/*
 * Paints a picture centred in the item and reports the height it would like. The wish runs from
 * picture, width and maximum height to the implicit height; the drawing uses the item's actual
 * size, whatever the layout made of that wish.
 */
#include "PLOVENAnnouncementsUI/AnnouncementImageItem.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ploven {

AnnouncementImageItem::AnnouncementImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void AnnouncementImageItem::setImage(const QImage& image) {
    // Copies of one QImage share a cache key, so setting the same picture again costs nothing; no
    // pixels are compared.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    updateImplicitHeight();
    update();
    emit imageChanged();
}

void AnnouncementImageItem::setRadius(double radius) {
    if (radius == radius_) return;
    radius_ = radius;
    update();
    emit radiusChanged();
}

void AnnouncementImageItem::setMaximumHeight(double height) {
    if (height == maximumHeight_) return;
    maximumHeight_ = height;
    updateImplicitHeight();
    emit maximumHeightChanged();
}

void AnnouncementImageItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // The implicit height depends on width alone. Ignoring height changes keeps the resize it
    // causes from triggering another calculation.
    if (newGeometry.width() != oldGeometry.width()) updateImplicitHeight();
}

void AnnouncementImageItem::updateImplicitHeight() {
    if (image_.isNull() || image_.width() == 0) {
        setImplicitHeight(0);
        return;
    }
    // At width 600 an 800x400 picture asks for 300, cut to 260 by the default maximum. Before the
    // item has a width, the picture's own pixel height is used.
    const double natural = width() > 0 ? width() * image_.height() / image_.width() : image_.height();
    setImplicitHeight(std::min(natural, maximumHeight_));
}

QRectF AnnouncementImageItem::pictureRect() const {
    if (image_.isNull()) return {};
    // Continuing that case, 600x260 holds the picture at 520x260, leaving 40 on either side.
    const QSizeF scaled = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height()};
}

void AnnouncementImageItem::paint(QPainter* painter) {
    const QRectF target = pictureRect();
    if (target.isEmpty()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // Rounds the picture's own rectangle, not the item's, so the corners stay on the picture when
    // there are empty margins.
    clip.addRoundedRect(target, radius_, radius_);
    painter->setClipPath(clip);
    painter->drawImage(target, image_);
}

}  // namespace ploven
