/*
 * Turns an instant into wall-clock time in the system's zone and writes it with the default
 * locale's month names and short time form. The texts all go through localDateTime, so the day
 * follows the user's zone.
 */
#include "PLOVENAnnouncementsUI/AnnouncementDates.hpp"

#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace ploven {

QDateTime localDateTime(Date date) {
    // Rounds to the nearest millisecond instead of truncating: a product of 1234.9999 becomes
    // 1235, not 1234, so floating-point error cannot pull a time back across a minute or midnight.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000.0)), QTimeZone::systemTimeZone());
}

QString announcementLongDate(Date date) { return QLocale().toString(localDateTime(date).date(), QStringLiteral("d MMMM yyyy")); }

QString announcementMediumDate(Date date) { return QLocale().toString(localDateTime(date).date(), QStringLiteral("d MMM yyyy")); }

QString announcementDayAndMonth(Date date) { return QLocale().toString(localDateTime(date).date(), QStringLiteral("d MMM")); }

QString announcementDateAndTime(Date date) {
    const QLocale locale;
    const QDateTime local = localDateTime(date);
    return announcementMediumDate(date) + QStringLiteral(", ") + locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace ploven
