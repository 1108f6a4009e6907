#pragma once

// The application core's values as the views' Qt types, and back: identifiers as their upper-case
// canonical text (what QML compares and passes on), texts as QString, dates as QDateTime.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>

namespace ploven {

QString toQString(const std::string& text);
QString toQString(const std::optional<std::string>& text);
QString toQString(const UUID& id);
QString toQString(const std::optional<UUID>& id);
QDateTime toQDateTime(const Date& date);
// None for text that is not a UUID.
std::optional<UUID> uuidFromQString(const QString& text);

}  // namespace ploven
