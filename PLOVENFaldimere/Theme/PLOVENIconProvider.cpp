/*
 * Splits the id into an icon name and an optional colour, reads the bundled SVG, substitutes the
 * colour in its text and renders the result into a fresh image. An unusable name, an unreadable
 * file or an invalid SVG gives a null image and leaves `size` unwritten.
 */
#include "PLOVENFaldimere/Theme/PLOVENIconProvider.hpp"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace ploven {

namespace {

constexpr int defaultIconSide = 64;

}  // namespace

PLOVENIconProvider::PLOVENIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage PLOVENIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QString name = id.section(QLatin1Char('/'), 0, 0);
    const QString colour = id.section(QLatin1Char('/'), 1, 1);
    // Names are the bundled files' own: nothing outside the icon folder can be named.
    if (name.isEmpty() || name.contains(QLatin1Char('.'))) {
        return {};
    }
    QFile file(QStringLiteral(":/qt/qml/PLOVEN/Faldimere/Theme/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
    if (!colour.isEmpty()) {
        const QColor paint(QLatin1Char('#') + colour);
        // Text that is no colour is ignored, and the icon is drawn with its own "currentColor".
        if (paint.isValid()) {
            svg.replace("currentColor", paint.name(QColor::HexRgb).toLatin1());
        }
    }
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        return {};
    }
    QSize target = requestedSize;
    // A missing side is taken from the other, so a request of 0 by 24 gives 24 by 24.
    if (target.width() <= 0 && target.height() <= 0) {
        target = QSize(defaultIconSide, defaultIconSide);
    } else if (target.width() <= 0) {
        target.setWidth(target.height());
    } else if (target.height() <= 0) {
        target.setHeight(target.width());
    }
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the icon need not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter);
    painter.end();
    if (size != nullptr) {
        *size = target;
    }
    return image;
}

}  // namespace ploven
