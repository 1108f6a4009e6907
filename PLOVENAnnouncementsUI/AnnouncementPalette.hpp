#pragma once

// The colours, metrics and type settings the announcement views draw with. A plain value: it holds no
// reference to the application and reads no preference; the application builds the one it uses from
// its theme and font size. Metrics are in points (device-independent pixels here).

#include "PLOVENAnnouncementsUI/PLOVENColorScheme.hpp"

#include <QColor>
#include <QString>

#include <array>
#include <cstddef>

namespace ploven {

struct AnnouncementPalette {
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
