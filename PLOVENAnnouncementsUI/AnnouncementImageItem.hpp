#pragma once

// An announcement's decoded picture, scaled to fit with its aspect ratio kept, inside rounded
// corners. Its implicit height follows the picture at the item's width, at most `maximumHeight`.

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

namespace ploven {

class AnnouncementImageItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(double maximumHeight READ maximumHeight WRITE setMaximumHeight NOTIFY maximumHeightChanged)

public:
    explicit AnnouncementImageItem(QQuickItem* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    double radius() const { return radius_; }
    void setRadius(double radius);
    double maximumHeight() const { return maximumHeight_; }
    void setMaximumHeight(double height);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void radiusChanged();
    void maximumHeightChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void updateImplicitHeight();
    // Where the picture is drawn inside the item.
    QRectF pictureRect() const;

    QImage image_;
    double radius_ = 0;
    double maximumHeight_ = 260;
};

}  // namespace ploven
