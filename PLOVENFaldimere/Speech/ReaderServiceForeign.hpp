#pragma once

// Makes the application's read-aloud service a QML type, so that views can take it as a typed input.

#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include <QtQml/qqml.h>

namespace ploven {

struct ReaderServiceForeign {
    Q_GADGET
    QML_FOREIGN(ploven::ReaderService)
    QML_NAMED_ELEMENT(ReaderService)
    QML_UNCREATABLE("The application makes the one reader.")
};

}  // namespace ploven
