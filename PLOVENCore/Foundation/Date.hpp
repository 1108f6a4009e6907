#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// A point in time, held as seconds since 2001-01-01T00:00:00Z (the reference date of the plain
// JSON form). ISO-8601 text is always UTC.
class Date {
public:
    static constexpr double unixSecondsAtReferenceDate = 978307200.0;

    Date() = default;
    static Date now();
    static Date fromSecondsSinceReferenceDate(double seconds) { return Date(seconds); }
    static Date fromUnixSeconds(double seconds) { return Date(seconds - unixSecondsAtReferenceDate); }

    double secondsSinceReferenceDate() const { return seconds_; }
    double unixSeconds() const { return seconds_ + unixSecondsAtReferenceDate; }
    Date addingSeconds(double seconds) const { return Date(seconds_ + seconds); }

    // "2024-05-01T12:00:00Z", or with milliseconds "2024-05-01T12:00:00.250Z".
    std::string iso8601(bool fractionalSeconds = false) const;
    // With the shortest fraction that reads back to this very date ("2024-05-01T12:00:00.7238615Z"), and
    // none on a whole second. (Within the second before the reference date the fraction is rounded.)
    std::string iso8601WithExactFraction() const;
    // Reads "YYYY-MM-DDTHH:MM:SS" with optional fraction and a "Z" or "±HH:MM" zone.
    static std::optional<Date> parseISO8601(std::string_view text);

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;

private:
    explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0;
};

}  // namespace ploven

template <>
struct std::hash<ploven::Date> {
    std::size_t operator()(const ploven::Date& date) const noexcept {
        const double seconds = date.secondsSinceReferenceDate();
        return std::hash<double>{}(seconds == 0 ? 0.0 : seconds);
    }
};
