#pragma once

// The palette's QML name: a value type the views take as a required property.

#include "PLOVENPalette/AnnouncementPalette.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace ploven {

struct AnnouncementPaletteForeign {
    Q_GADGET
    QML_FOREIGN(ploven::AnnouncementPalette)
    QML_VALUE_TYPE(announcementPalette)
    QML_UNCREATABLE("A palette is made from the theme.")
};

}  // namespace ploven
