/*
 * Turns a typed or stored budget into a number of GiB that the machine can give, and words the
 * refusals. Typed text goes through wholeNumber, and validateDraft and limitRequest then judge the
 * same number against a maximum the caller passes in, which maximumGiB can supply. normalizedGiB
 * silently clamps where validateDraft answers with a warning. Nothing is stored here: each
 * function depends on its arguments and the class constants alone.
 */
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace ploven {

namespace localMemoryBudget {
// ASCII white space only: a no-break space, for example, makes the text no number.
constexpr std::string_view blanks = " \t\n\r\v\f";
}  // namespace localMemoryBudget

std::int64_t LocalMemoryBudget::normalizedGiB(std::int64_t requested, std::uint64_t machineMemoryBytes) {
    // Whole GiB, the remainder dropped; below 8 the largest budget would fall under the smallest.
    const auto machineGiB = std::int64_t(machineMemoryBytes / bytesPerGiB);
    // Without this return a 6 GiB machine would get 6 - 4 = 2, less than the minimum.
    if (machineGiB < minimumGiB + protectedSystemReserveGiB) return minimumGiB;
    // Raised first, then capped. On a 16 GiB machine a request of 2 gives 4 and a request of 20
    // gives 12.
    return std::min(machineGiB - protectedSystemReserveGiB, std::max(requested, minimumGiB));
}

std::uint64_t LocalMemoryBudget::bytes(std::int64_t gigabytes) {
    if (gigabytes <= 0) return 0;
    const auto whole = std::uint64_t(gigabytes);
    // Tested by division, before the product can wrap around; the first value caught is 2^34 GiB.
    if (whole > std::numeric_limits<std::uint64_t>::max() / bytesPerGiB) return std::numeric_limits<std::uint64_t>::max();
    return whole * bytesPerGiB;
}

std::int64_t LocalMemoryBudget::maximumGiB(std::uint64_t machineMemoryBytes) {
    // The largest possible request leaves the machine's cap to decide: 16 GiB gives 12.
    return normalizedGiB(std::numeric_limits<std::int64_t>::max(), machineMemoryBytes);
}

std::optional<std::int64_t> LocalMemoryBudget::wholeNumber(std::string_view text) {
    const auto first = text.find_first_not_of(localMemoryBudget::blanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(localMemoryBudget::blanks) - first + 1);
    // from_chars takes a minus sign but not a plus sign.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // Otherwise "+-5" would be read as -5.
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "8.5" stops at the point, so the end differs; a number past 64 bits sets the error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

LocalMemoryBudget::DraftValidation LocalMemoryBudget::validateDraft(std::string_view text, std::int64_t maximumGiB) {
    if (text.find_first_not_of(localMemoryBudget::blanks) == std::string_view::npos) {
        return {std::nullopt, "Enter a whole-number Local memory budget."};
    }
    const auto value = wholeNumber(text);
    if (!value) return {std::nullopt, "Use a whole number of gibibytes, without decimals."};
    if (*value < minimumGiB) {
        return {std::nullopt, "The Local memory budget must be at least " + std::to_string(minimumGiB) + " GiB."};
    }
    if (*value > maximumGiB) {
        // The 4 in this text is written out and does not follow protectedSystemReserveGiB.
        return {std::nullopt, "This computer supports at most " + std::to_string(maximumGiB) +
                                  " GiB of Local model memory after PLOVEN's protected 4 GiB system reserve. A computer "
                                  "with more system memory is required for larger models."};
    }
    return {value, std::nullopt};
}

std::optional<std::int64_t> LocalMemoryBudget::limitRequest(std::string_view text, std::int64_t maximumGiB) {
    const auto value = wholeNumber(text);
    if (!value || *value <= maximumGiB) return std::nullopt;
    return value;
}

// The parameter minimumGiB hides the class constant of that name: here it is the model's need.
std::string LocalMemoryBudget::refusal(std::string_view modelName, std::int64_t minimumGiB, std::int64_t budgetGiB,
                                       std::int64_t maximumGiB, std::string_view way) {
    const std::string minimum = std::to_string(minimumGiB) + " GiB";
    std::string text = std::string(modelName) + " requires " + minimum + " of local memory, beyond the current budget of " +
                       std::to_string(budgetGiB) + " GiB. ";
    if (minimumGiB <= maximumGiB) {
        return text + "This computer permits a Local memory budget of up to " + std::to_string(maximumGiB) +
               " GiB: raise it to " + minimum + " or more " + std::string(way) + ".";
    }
    return text + "This computer permits a Local memory budget of at most " + std::to_string(maximumGiB) +
           " GiB, so a system with more system memory is required to support this model.";
}

}  // namespace ploven
