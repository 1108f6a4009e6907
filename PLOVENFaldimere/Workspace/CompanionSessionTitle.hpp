#pragma once

// Titles the application writes for companion conversations: the character's display name, " · "
// and the local time of the latest accepted prompt, "PLOVEN · 2025-03-04 18:07:09". Recognising
// such a title again lets it move forward with each prompt while a title the user typed stays.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"

#include <QTimeZone>

#include <string>
#include <string_view>

namespace ploven {

struct CompanionSessionTitle {
    // "yyyy-MM-dd HH:mm:ss" of the instant in `timeZone` (Gregorian, 24-hour clock).
    static std::string timestamp(const Date& instant, const QTimeZone& timeZone);
    static std::string make(const Date& activeAt, CompanionCharacter character, const QTimeZone& timeZone);
    // The creation of the session's last user turn, else the session's own.
    static Date lastAcceptedActivity(const PLOVENSession& session);
    // Whether `title` is the automatic title of `activeAt` written in some real time zone (UTC-12:00
    // to UTC+14:00 in quarter hours), so a title survives a change of the machine's time zone.
    static bool isAutomaticLocalTitle(std::string_view title, const Date& activeAt, std::string_view displayName);
    // Whether `title` is the older form with a zone designator ("... 18:07:09 +01:00") naming the
    // session's first user prompt or its creation, to the second.
    static bool isLegacyAutomaticTitle(std::string_view title, const PLOVENSession& session, std::string_view displayName);
};

}  // namespace ploven
