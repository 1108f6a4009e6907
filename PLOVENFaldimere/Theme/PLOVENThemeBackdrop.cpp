/*
 * Paints a backdrop in layers: the canvas colour first, then for the tech skins a diagonal
 * gradient of the two accents, then the line work on top. setTheme() and the two size signals only
 * request a repaint through update(); the drawing itself happens when paint() is called. paint()
 * reads theme_ and the item's current size and builds the geometry anew on each call, so no shapes
 * have to be kept in step with either.
 */
#include "PLOVENFaldimere/Theme/PLOVENThemeBackdrop.hpp"

#include "PLOVENFaldimere/Theme/PLOVENThemeBackdropGeometry.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace ploven {

namespace {

QColor faded(QColor colour, double opacity) {
    // Scales the alpha the colour already has instead of replacing it: a colour with alpha 0.5
    // faded by 0.1 ends at 0.05.
    colour.setAlphaF(colour.alphaF() * static_cast<float>(opacity));
    return colour;
}

}  // namespace

PLOVENThemeBackdrop::PLOVENThemeBackdrop(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void PLOVENThemeBackdrop::setTheme(const PLOVENTheme& theme) {
    if (theme == theme_) {
        return;
    }
    theme_ = theme;
    emit themeChanged();
    update();
}

void PLOVENThemeBackdrop::paint(QPainter* painter) {
    const QRectF area(0, 0, width(), height());
    painter->fillRect(area, theme_.canvas);
    // The standard skin ends with the plain canvas fill, so the two-way dark choices below tell
    // only the tech skins apart.
    if (theme_.skin == PLOVENInterfaceSkin::standard) {
        return;
    }
    const bool dark = theme_.skin == PLOVENInterfaceSkin::techDark;
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    gradient.setColorAt(0, faded(theme_.secondaryAccent, dark ? 0.12 : 0.1));
    gradient.setColorAt(0.5, Qt::transparent);
    gradient.setColorAt(1, faded(theme_.accent, dark ? 0.08 : 0.06));
    painter->fillRect(area, gradient);

    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    const auto geometry = PLOVENThemeBackdropGeometry::make(theme_.skin, area.size());
    for (const auto& stroke : geometry.strokes) {
        const QColor ink = stroke.ink == PLOVENThemeBackdropGeometry::Ink::accent ? theme_.accent : theme_.secondaryAccent;
        painter->setPen(QPen(faded(ink, stroke.opacity), stroke.lineWidth));
        for (const auto& circle : stroke.circles) {
            // The geometry stores diameters, whereas drawEllipse() takes radii.
            const double radius = circle.diameter / 2;
            painter->drawEllipse(circle.centre, radius, radius);
        }
        for (const auto& polyline : stroke.polylines) {
            if (polyline.closed) {
                painter->drawPolygon(polyline.points.data(), static_cast<int>(polyline.points.size()));
            } else {
                painter->drawPolyline(polyline.points.data(), static_cast<int>(polyline.points.size()));
            }
        }
    }
}

}  // namespace ploven
