/*
 * Formats numbers, sizes and dates through ICU, with a plain fallback where ICU reports an error.
 * The number methods differ in the precision they set and share one helper that runs the formatter
 * and converts to UTF-8. The size methods divide by powers of 1024 first and then use the same
 * helper, apart from plain byte counts and machineMemory, which print unlocalised digits. Nothing
 * is cached between calls.
 */
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace ploven {

namespace {

namespace number = icu::number;

std::string formatted(const number::LocalizedNumberFormatter& formatter, double value) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once the status holds a failure, so the single check below covers both
    // formatting and conversion.
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) {
        char fallback[64];
        std::snprintf(fallback, sizeof fallback, "%g", value);
        return fallback;
    }
    std::string result;
    return text.toUTF8String(result);
}

// The default locale is read on every call, so a changed default applies from the next text on.
number::LocalizedNumberFormatter localized() { return number::NumberFormatter::withLocale(icu::Locale::getDefault()); }

}  // namespace

std::string ModelCatalogueFormat::wholeNumber(std::int64_t value) {
    return formatted(localized().precision(number::Precision::integer()), static_cast<double>(value));
}

std::string ModelCatalogueFormat::upToOneFractionDigit(double value) {
    return formatted(localized().precision(number::Precision::minMaxFraction(0, 1)), value);
}

std::string ModelCatalogueFormat::oneFractionDigit(double value) {
    return formatted(localized().precision(number::Precision::fixedFraction(1)), value);
}

std::string ModelCatalogueFormat::twoFractionDigits(double value) {
    return formatted(localized().precision(number::Precision::fixedFraction(2)), value);
}

std::string ModelCatalogueFormat::percent(double fraction) {
    // NaN is caught first because std::clamp compares with it, finds neither bound crossed and
    // would return NaN.
    const double clamped = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    // The scale multiplies by 100 and the percent unit only adds the sign, so 0.42 becomes 42 and
    // then "42%".
    return formatted(localized().unit(icu::NoUnit::percent()).scale(number::Scale::powerOfTen(2)).precision(
                         number::Precision::integer()),
                     clamped);
}

std::string ModelCatalogueFormat::binaryGiB(std::uint64_t bytes) {
    return oneFractionDigit(static_cast<double>(bytes) / 1073741824.0) + " GiB";
}

// The shift drops the remainder: 25,000,000,000 bytes are about 23.28 GiB and read "23 GiB".
std::string ModelCatalogueFormat::machineMemory(std::uint64_t bytes) { return std::to_string(bytes >> 30) + " GiB"; }

std::string ModelCatalogueFormat::storageSize(std::uint64_t bytes) {
    // Integer division gives 53,687,091 bytes. A size of 28,311,552 lies below it and is written
    // by byteCount as "27 MiB". Sizes sent that way are small enough for the signed cast.
    constexpr std::uint64_t twentiethOfGiB = (std::uint64_t{1} << 30) / 20;
    if (bytes < twentiethOfGiB) return byteCount(static_cast<std::int64_t>(bytes));
    return binaryGiB(bytes);
}

std::string ModelCatalogueFormat::byteCount(std::int64_t bytes) {
    // Takes negative counts as well as small ones, so the loop below starts from at least 1024 and
    // its last unit always fits.
    if (bytes < 1024) return std::to_string(std::max<std::int64_t>(bytes, 0)) + " bytes";
    constexpr std::array<std::pair<double, const char*>, 4> units{
        {{1099511627776.0, " TiB"}, {1073741824.0, " GiB"}, {1048576.0, " MiB"}, {1024.0, " KiB"}}};
    const double value = static_cast<double>(bytes);
    // Units run from largest to smallest, so the first one not above the value is the right one.
    // 1,572,864 skips TiB and GiB, then gives 1.5 MiB.
    for (std::size_t index = 0; index < units.size(); ++index) {
        const auto& [unit, symbol] = units[index];
        if (value < unit) continue;
        // Fewer digits for the small units, as a file manager writes sizes.
        const int digits = index < 2 ? 2 : index == 2 ? 1 : 0;
        return formatted(localized().precision(number::Precision::minMaxFraction(0, digits)), value / unit) + symbol;
    }
    return {};
}

// The sign of the offset carries the direction: negative is past, positive is future. The unit is
// chosen from the unrounded magnitude, then the offset is rounded in that unit, so 90,000 seconds
// ahead become 1.04 days and then 1 day.
std::string ModelCatalogueFormat::relativeDate(const Date& date, const Date& now) {
    const double seconds = date.secondsSinceReferenceDate() - now.secondsSinceReferenceDate();
    const double magnitude = std::fabs(seconds);
    double offset = seconds;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    if (magnitude >= 86400) {
        offset = std::round(seconds / 86400);
        unit = UDAT_REL_UNIT_DAY;
    } else if (magnitude >= 3600) {
        offset = std::round(seconds / 3600);
        unit = UDAT_REL_UNIT_HOUR;
    } else if (magnitude >= 60) {
        offset = std::round(seconds / 60);
        unit = UDAT_REL_UNIT_MINUTE;
    } else {
        offset = std::round(seconds);
    }
    UErrorCode status = U_ZERO_ERROR;
    // The null number format leaves the formatter to use the locale's own.
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    formatter.format(offset, unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string result;
    return text.toUTF8String(result);
}

std::string ModelCatalogueFormat::timeOfDay(const Date& date) {
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!formatter) return {};
    icu::UnicodeString text;
    // ICU dates count milliseconds since the Unix epoch, hence the factor of 1000.
    formatter->format(date.unixSeconds() * 1000.0, text);
    std::string result;
    return text.toUTF8String(result);
}

std::string ModelCatalogueFormat::followingSentence(const std::string& text) {
    if (text.empty()) return {};
    // Looking at the last byte is enough for UTF-8, because an ASCII mark never occurs inside a
    // multi-byte character.
    const char last = text.back();
    return " " + text + (last == '.' || last == '!' || last == '?' ? "" : ".");
}

}  // namespace ploven
