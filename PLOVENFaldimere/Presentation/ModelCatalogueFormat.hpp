#pragma once

// The number, size, percentage and date texts of the model catalogue, in the user's current locale
// (ICU's default locale). Sizes are 1024-based. Pure; any thread.

#include "PLOVENCore/Foundation/Date.hpp"

#include <cstdint>
#include <string>

namespace ploven {

struct ModelCatalogueFormat {
    ModelCatalogueFormat() = delete;

    // A whole number with the locale's grouping ("131,072").
    static std::string wholeNumber(std::int64_t value);
    // The value with zero or one fraction digit, trailing zero dropped ("131.1", "1", "1,000").
    static std::string upToOneFractionDigit(double value);
    // The value with exactly one fraction digit ("2.0").
    static std::string oneFractionDigit(double value);
    // The value with exactly two fraction digits ("0.50", or "0,50" with a decimal comma).
    static std::string twoFractionDigits(double value);
    // A fraction from 0 to 1 as a whole percentage ("42%"); the fraction is clamped to 0...1.
    static std::string percent(double fraction);
    // Bytes divided by 2^30 with one fraction digit, then " GiB" ("16.0 GiB").
    static std::string binaryGiB(std::uint64_t bytes);
    // A machine's memory as the Local budget counts it: whole GiB, rounded down ("23 GiB").
    static std::string machineMemory(std::uint64_t bytes);
    // A byte count in binary units: "0 bytes", "812 bytes", "12 KiB", "1.5 MiB", "4.25 GiB"; a
    // negative count reads as 0.
    static std::string byteCount(std::int64_t bytes);
    // A model's download size: binaryGiB, except below a twentieth of a GiB, which would read "0.0 GiB",
    // where byteCount says it ("27 MiB").
    static std::string storageSize(std::uint64_t bytes);
    // `date` relative to `now` in words, named where the locale has a name ("in 5 minutes", "tomorrow").
    static std::string relativeDate(const Date& date, const Date& now);
    // The time of day of `date` in the local time zone, in the locale's medium style ("1:45:12 PM"):
    // a time that stays right however long a text stays on screen.
    static std::string timeOfDay(const Date& date);
    // A sentence to follow another: a space, then the text with a full stop unless it ends in one (or in
    // "!" or "?"); nothing for an empty text. For reasons that come without punctuation of their own.
    static std::string followingSentence(const std::string& text);
};

}  // namespace ploven
