#pragma once

// Announcement times as the views write them, in the user's locale and time zone.

#include "PLOVENCore/Foundation/Date.hpp"

#include <QDateTime>
#include <QString>

namespace ploven {

QDateTime localDateTime(Date date);
// "14 December 2026": day, full month name, year.
QString announcementLongDate(Date date);
// "14 Dec 2026".
QString announcementMediumDate(Date date);
// "14 Dec".
QString announcementDayAndMonth(Date date);
// "14 Dec 2026, 09:30": the abbreviated date and the short time.
QString announcementDateAndTime(Date date);

}  // namespace ploven
