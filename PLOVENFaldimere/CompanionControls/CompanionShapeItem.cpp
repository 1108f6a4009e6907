/*
 * Turns the companion's plain outline values into QPainterPath objects and uses them both to paint
 * the item and to decide which points hit it. The outline is built anew from the current shape and
 * bounds on each call, so no cached path has to be kept in step with the size. The setters ignore
 * equal values and otherwise emit the one change signal, which the constructor ties to a repaint.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionShapeItem.hpp"

#include "PLOVENFaldimere/CompanionControls/CompanionSpeechBubbleShape.hpp"
#include "PLOVENFaldimere/CompanionControls/CompanionVoiceChatWaveform.hpp"

#include <QPainter>

#include <type_traits>

namespace ploven {

namespace {

QPainterPath companionPainterPath(const CompanionPath& path) {
    QPainterPath painterPath;
    for (const CompanionPathElement& element : path) {
        std::visit(
            [&painterPath](const auto& step) {
                using Step = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<Step, CompanionPathMove>) {
                    painterPath.moveTo(step.to);
                } else if constexpr (std::is_same_v<Step, CompanionPathLine>) {
                    painterPath.lineTo(step.to);
                } else if constexpr (std::is_same_v<Step, CompanionPathQuadCurve>) {
                    // quadTo takes the control point first, the reverse of the order in which
                    // CompanionPathQuadCurve stores its points.
                    painterPath.quadTo(step.control, step.to);
                } else if constexpr (std::is_same_v<Step, CompanionPathRoundedRect>) {
                    painterPath.addRoundedRect(step.rect, step.cornerRadius, step.cornerRadius);
                } else {
                    // Whatever the branches above do not name ends here, so a new kind of element
                    // needs a branch of its own or it would close the subpath.
                    painterPath.closeSubpath();
                }
            },
            element);
    }
    return painterPath;
}

}  // namespace

CompanionShapeItem::CompanionShapeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &CompanionShapeItem::appearanceChanged, this, [this] { update(); });
}

void CompanionShapeItem::setShape(Shape shape) {
    if (shape == shape_) return;
    shape_ = shape;
    emit appearanceChanged();
}

void CompanionShapeItem::setFillColor(const QColor& colour) {
    if (colour == fillColor_) return;
    fillColor_ = colour;
    emit appearanceChanged();
}

void CompanionShapeItem::setStrokeColor(const QColor& colour) {
    if (colour == strokeColor_) return;
    strokeColor_ = colour;
    emit appearanceChanged();
}

void CompanionShapeItem::setStrokeWidth(double width) {
    if (width == strokeWidth_) return;
    strokeWidth_ = width;
    emit appearanceChanged();
}

QPainterPath CompanionShapeItem::outline(const QRectF& rect) const {
    switch (shape_) {
        case Shape::SpeechBubble: return companionPainterPath(CompanionSpeechBubbleShape::path(rect));
        case Shape::VoiceChatWaveform: return companionPainterPath(CompanionVoiceChatWaveform::path(rect));
        case Shape::Circle: {
            QPainterPath circle;
            circle.addEllipse(rect);
            return circle;
        }
    }
    // An enumerator without a case gets an empty outline, which paints no fill and takes no hits.
    return {};
}

void CompanionShapeItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF area = boundingRect();
    painter->fillPath(outline(area), fillColor_);
    if (strokeWidth_ > 0 && strokeColor_.alpha() > 0) {
        // Inset by half the pen, so that the whole border lies inside the outline.
        const double inset = strokeWidth_ / 2;
        // With a pen of 2, a 40 by 40 circle is stroked along a 38 by 38 one, and the pen's outer
        // half reaches the full 40.
        painter->strokePath(outline(area.adjusted(inset, inset, -inset, -inset)), QPen(strokeColor_, strokeWidth_));
    }
}

bool CompanionShapeItem::contains(const QPointF& point) const {
    // Only the filled outline counts: in the waveform, a point between two bars is a miss.
    return outline(boundingRect()).contains(point);
}

}  // namespace ploven
