/*
 * Renders byte counts as short text, choosing the unit by integer comparison and leaving digits
 * and separators to ICU.
 */
#include "PLOVENCore/MemoryAdmission/LocalMemoryByteCount.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <array>
#include <utility>

namespace ploven {

namespace {

// Rounds half to even at two digits, so 1.125 becomes 1.12; if ICU fails, the plain six-digit form
// is returned instead.
std::string localizedValue(double value) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                                        .precision(icu::number::Precision::minMaxFraction(0, 2))
                                        .roundingMode(UNUM_ROUND_HALFEVEN)
                                        .formatDouble(value, status)
                                        .toString(status);
    std::string result;
    if (U_FAILURE(status)) return std::to_string(value);
    return text.toUTF8String(result);
}

}  // namespace

std::string LocalMemoryByteCount::formatted(std::uint64_t bytes) {
    if (bytes == 0) return "0 GiB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    // Largest unit first, because the first match wins.
    constexpr std::array<std::pair<std::uint64_t, const char*>, 3> units{
        {{std::uint64_t{1} << 30, " GiB"}, {std::uint64_t{1} << 20, " MiB"}, {std::uint64_t{1} << 10, " KiB"}}};
    for (const auto& [unit, symbol] : units) {
        // The unit is chosen before rounding, so one byte under 1 MiB prints as "1,024 KiB" in an
        // English locale.
        if (bytes >= unit) return localizedValue(static_cast<double>(bytes) / static_cast<double>(unit)) + symbol;
    }
    return {};
}

}  // namespace ploven
