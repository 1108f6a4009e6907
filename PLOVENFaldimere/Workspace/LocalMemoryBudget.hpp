#pragma once

// The user's Local memory budget: whole gibibytes, stored under "maxMemoryLocalGB", never below 4 and,
// on a machine of 8 GiB or more, leaving 4 GiB of its memory outside the budget (the protected system
// reserve). A machine under 8 GiB gets 4.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct LocalMemoryBudget {
    static constexpr std::string_view defaultsKey = "maxMemoryLocalGB";
    // The smallest budget, and the one used when nothing usable is stored.
    static constexpr std::int64_t minimumGiB = 4;
    static constexpr std::int64_t protectedSystemReserveGiB = 4;
    static constexpr std::uint64_t bytesPerGiB = std::uint64_t{1} << 30;

    // `requested` clamped to what a machine of `machineMemoryBytes` allows.
    static std::int64_t normalizedGiB(std::int64_t requested, std::uint64_t machineMemoryBytes);
    // `gigabytes` in bytes; 0 for a negative number, the largest value where it would overflow.
    static std::uint64_t bytes(std::int64_t gigabytes);
    // The largest budget a machine of `machineMemoryBytes` allows: 4 under 8 GiB, else its whole GiB
    // less the reserve.
    static std::int64_t maximumGiB(std::uint64_t machineMemoryBytes);

    // A typed budget: exactly one of the two is present.
    struct DraftValidation {
        std::optional<std::int64_t> value;
        std::optional<std::string> warning;
    };
    // The text trimmed of white space and line breaks, read as a decimal integer with an optional
    // sign, from 4 up to `maximumGiB`.
    static DraftValidation validateDraft(std::string_view text, std::int64_t maximumGiB);
    // The trimmed text as a signed 64-bit decimal integer with an optional sign; none otherwise.
    static std::optional<std::int64_t> wholeNumber(std::string_view text);
    // The typed number when it is above `maximumGiB`: a request for more than the machine allows.
    static std::optional<std::int64_t> limitRequest(std::string_view text, std::int64_t maximumGiB);

    // Why `modelName`, which needs a budget of `minimumGiB`, is refused at `budgetGiB` on a machine that
    // allows up to `maximumGiB`: a raise the machine permits, made `way` ("in Settings → Models → Memory"),
    // or a machine with more memory where it permits none.
    static std::string refusal(std::string_view modelName, std::int64_t minimumGiB, std::int64_t budgetGiB,
                               std::int64_t maximumGiB, std::string_view way);
};

}  // namespace ploven
