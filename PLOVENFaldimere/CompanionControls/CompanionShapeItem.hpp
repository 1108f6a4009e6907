#pragma once

// Draws one of the companion's outlines at the item's size, antialiased: the speech bubble, the
// voice-chat waveform or the round buttons' circle. The outline is also the item's hit area, so a
// button whose containment mask is its circle takes no clicks at the corners.

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

namespace ploven {

class CompanionShapeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Shape shape READ shape WRITE setShape NOTIFY appearanceChanged)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY appearanceChanged)
    // The border is drawn inside the outline; 0 draws none.
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY appearanceChanged)
    Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY appearanceChanged)

public:
    enum class Shape { SpeechBubble, VoiceChatWaveform, Circle };
    Q_ENUM(Shape)

    explicit CompanionShapeItem(QQuickItem* parent = nullptr);

    Shape shape() const { return shape_; }
    void setShape(Shape shape);
    QColor fillColor() const { return fillColor_; }
    void setFillColor(const QColor& colour);
    QColor strokeColor() const { return strokeColor_; }
    void setStrokeColor(const QColor& colour);
    double strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(double width);

    void paint(QPainter* painter) override;
    bool contains(const QPointF& point) const override;

signals:
    void appearanceChanged();

private:
    QPainterPath outline(const QRectF& rect) const;

    Shape shape_ = Shape::SpeechBubble;
    QColor fillColor_ = Qt::transparent;
    QColor strokeColor_ = Qt::transparent;
    double strokeWidth_ = 0;
};

}  // namespace ploven
