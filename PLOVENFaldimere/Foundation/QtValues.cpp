#include "PLOVENFaldimere/Foundation/QtValues.hpp"

#include <cmath>

namespace ploven {

QString toQString(const std::string& text) { return QString::fromStdString(text); }

QString toQString(const std::optional<std::string>& text) { return text ? toQString(*text) : QString(); }

QString toQString(const UUID& id) { return QString::fromStdString(id.uuidString()); }

QString toQString(const std::optional<UUID>& id) { return id ? toQString(*id) : QString(); }

QDateTime toQDateTime(const Date& date) {
    const double unixSeconds = date.secondsSinceReferenceDate() + Date::unixSecondsAtReferenceDate;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds * 1000.0)), Qt::UTC);
}

std::optional<UUID> uuidFromQString(const QString& text) { return UUID::parse(text.toStdString()); }

}  // namespace ploven
