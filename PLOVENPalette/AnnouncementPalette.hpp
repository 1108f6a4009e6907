#pragma once

// The colours, metrics and type settings the announcement views draw with. A plain value: it holds no
// reference to the application and reads no preference; the application builds the one it uses from
// its theme and font size. Metrics are in points (device-independent pixels here). The announcement
// views' QML module names it as a value type.

#include "PLOVENPalette/PLOVENColorScheme.hpp"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include <array>
#include <cstddef>

namespace ploven {

struct AnnouncementPalette {
    Q_GADGET
    Q_PROPERTY(QString skinName MEMBER skinName CONSTANT)
    Q_PROPERTY(bool isDark READ isDark CONSTANT)
    Q_PROPERTY(QColor canvas MEMBER canvas CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor raisedSurface MEMBER raisedSurface CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(QColor secondaryAccent MEMBER secondaryAccent CONSTANT)
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius CONSTANT)
    Q_PROPERTY(double panelPadding MEMBER panelPadding CONSTANT)
    // The scheme's text colours, which the desktop's system styles would give.
    Q_PROPERTY(QColor primaryText READ primaryText CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)

public:
    // The display name, also the palette's identity.
    QString skinName;
    // The scheme forced on the views that use the palette.
    PLOVENColorScheme colorScheme = PLOVENColorScheme::light;
    QColor canvas;
    QColor surface;
    QColor raisedSurface;
    QColor border;
    QColor accent;
    QColor secondaryAccent;
    double cornerRadius = 0;
    double panelPadding = 0;
    // Proportional text in "Avenir Next" where it is installed.
    bool usesSpaceEraTypography = false;
    // Multiplies every text style's preferred size.
    double fontScale = 1.0;

    const QString& id() const { return skinName; }
    bool isDark() const { return colorScheme == PLOVENColorScheme::dark; }
    QColor primaryText() const;
    QColor secondaryText() const;

    // The font of a text style ("largeTitle", "title", "title2", "title3", "headline", "subheadline",
    // "body", "callout", "footnote", "caption", "caption2"; anything else is body): the style's
    // preferred size times `fontScale`, in "Avenir Next" when the switch is on and it is installed,
    // else the desktop's face. `weight` is a QFont::Weight, or -1 for the style's own.
    Q_INVOKABLE QFont font(const QString& style, int weight = -1) const;
    static double preferredPointSize(const QString& style);

    // Built once, on first use; every read is a copy of that value. `standard` carries the light scheme
    // although its colours are the desktop's own.
    static const AnnouncementPalette& standard();
    static const AnnouncementPalette& techDark();
    static const AnnouncementPalette& techLight();
    // `standard`, `techDark`, `techLight`, in that order.
    static const std::array<AnnouncementPalette, 3>& presets();

    // Every field, in declaration order; colours by QColor's own equality.
    friend bool operator==(const AnnouncementPalette&, const AnnouncementPalette&) = default;
};

// Feeds every field, in declaration order.
std::size_t qHash(const AnnouncementPalette& palette, std::size_t seed = 0);

}  // namespace ploven
