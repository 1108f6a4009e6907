/*
 * Converts between a count of seconds and ISO-8601 text by way of whole days and the second of the
 * day. Writing splits the Unix time with divisions that round down, so times before 1970 work too,
 * and turns the days into a calendar date. Parsing walks the text once from left to right, with a
 * position shared by the small readers, checks the ranges and does the reverse sum. Whole seconds
 * and fraction are handled apart where the fraction has to stay exact.
 */
#include "PLOVENCore/Foundation/Date.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ploven {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The reckoning starts years on 1 March, which puts the leap day last; January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, where plain division would give 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. For 1 May the month term is (153 * 2 + 2) / 5 = 61, the
    // days of March and April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of `daysFromCivil`: day 0 gives era 4, doe 135080, yoe 369, doy 306 and so
// 1970-01-01.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The terms take out the leap days gathered so far, so that dividing by 365 lands in the right
    // year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 of the March-based year are January and February, which the next line moves
    // to the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Needs exactly `count` digits. On failure `pos` stays, but `value` may have been changed.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

unsigned daysInMonth(int year, int month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Date Date::now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
}

std::string Date::iso8601(bool fractionalSeconds) const {
    const double unix = unixSeconds();
    // Rounds to the nearest millisecond as one number, so 0.9996 s becomes 1000 ms and carries
    // into the next second.
    std::int64_t milliseconds = static_cast<std::int64_t>(std::floor(unix * 1000.0 + 0.5));
    // Without a fraction the time is cut down, not rounded, so 12:00:00.9 stays 12:00:00.
    if (!fractionalSeconds) milliseconds = static_cast<std::int64_t>(std::floor(unix)) * 1000;
    std::int64_t wholeSeconds = milliseconds / 1000;
    std::int64_t millis = milliseconds % 1000;
    // Integer division rounds towards zero. For -1 ms it gives second 0 and -1 ms, corrected here
    // to second -1 and 999 ms: 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        wholeSeconds -= 1;
    }
    std::int64_t days = wholeSeconds / 86400;
    std::int64_t secondOfDay = wholeSeconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char buffer[48];
    const int hour = static_cast<int>(secondOfDay / 3600);
    const int minute = static_cast<int>(secondOfDay / 60 % 60);
    const int second = static_cast<int>(secondOfDay % 60);
    if (fractionalSeconds) {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%03lldZ",
                      static_cast<long long>(year), month, day, hour, minute, second,
                      static_cast<long long>(millis));
    } else {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<long long>(year), month, day, hour, minute, second);
    }
    return buffer;
}

std::string Date::iso8601WithExactFraction() const {
    // Both parts are exact: the fraction of the reference-date seconds is that of the Unix seconds.
    const double whole = std::floor(seconds_);
    // As `whole` is rounded down, the fraction is not negative before 2001 either: -0.25 gives -1
    // and 0.75.
    const double fraction = seconds_ - whole;
    std::string text = Date(whole).iso8601();
    if (fraction == 0 || !std::isfinite(fraction)) return text;
    char digits[64];
    // Without a precision `to_chars` writes the fewest digits that read back to the same double;
    // `fixed` rules out an exponent.
    const auto written = std::to_chars(digits, digits + sizeof digits, fraction, std::chars_format::fixed);
    // "0.7238615" goes in before the "Z" as ".7238615".
    text.insert(text.size() - 1, std::string_view(digits + 1, written.ptr));
    return text;
}

std::optional<Date> Date::parseISO8601(std::string_view text) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 2, day) || !expect(text, pos, 'T') ||
        !readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !readDigits(text, pos, 2, second)) {
        return std::nullopt;
    }
    // The month is checked before `daysInMonth` uses it as an index. 2023-02-29 is refused, and so
    // is a leap second written as 60.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    double fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        // Points at the dot, so that "0" and ".25" join to "0.25".
        const std::size_t start = pos;
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        // A dot with no digit after it is refused.
        if (pos == start + 1) return std::nullopt;
        // Read whole, as the nearest double, so that an exact fraction reads back exactly.
        const std::string number = "0" + std::string(text.substr(start, pos - start));
        std::from_chars(number.data(), number.data() + number.size(), fraction);
    }
    int offsetSeconds = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '+' ? 1 : -1;
        ++pos;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, ':') ||
            !readDigits(text, pos, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        // "+02:30" gives 9000. It is subtracted below, because local time is ahead: 12:00+02:30 is
        // 09:30Z.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    // Anything after the zone makes the text invalid.
    if (pos != text.size()) return std::nullopt;
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    // The whole seconds move to the reference date before the fraction is added, which keeps it exact.
    return Date(static_cast<double>(unix - static_cast<std::int64_t>(unixSecondsAtReferenceDate)) + fraction);
}

}  // namespace ploven
