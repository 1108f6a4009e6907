#pragma once

// A theme's decorative window background: the canvas colour and, for the tech skins, a diagonal
// gradient of the two accents under the skin's line work (PLOVENThemeBackdropGeometry). Drawn only
// when the theme or the size changes; hidden from accessibility.

#include "PLOVENFaldimere/Theme/PLOVENTheme.hpp"

#include <QQuickPaintedItem>
#include <QtQmlIntegration>

namespace ploven {

class PLOVENThemeBackdrop : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ploven::PLOVENTheme theme READ theme WRITE setTheme NOTIFY themeChanged)

public:
    explicit PLOVENThemeBackdrop(QQuickItem* parent = nullptr);

    const PLOVENTheme& theme() const { return theme_; }
    void setTheme(const PLOVENTheme& theme);

    void paint(QPainter* painter) override;

signals:
    void themeChanged();

private:
    PLOVENTheme theme_ = PLOVENTheme::fallback();
};

}  // namespace ploven
