/*
 * Keeps a running count of retained bytes under a fixed limit. Temporary and kept allocations pass
 * the same admission, which tests the limit before it calls the allocation hook; a kept one is
 * then added to the count.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashMediaBudget.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <algorithm>

namespace ploven {

void PLOVENFlashMediaBudget::refuse() { flashError::fail("media_preparation_budget_exceeded_shorten_attachments"); }

PLOVENFlashMediaBudget::PLOVENFlashMediaBudget(std::uint64_t limit, PLOVENFlashAllocationHook allocationCheck)
    : limit_(limit),
      allocationCheck_(allocationCheck ? std::move(allocationCheck) : PLOVENFlashResourceGuard::hook()) {}

std::int64_t PLOVENFlashMediaBudget::maximumPixels(std::int64_t remainingGroups, std::uint64_t promptReserveBytes) const {
    if (remainingGroups < 1) refuse();
    // A pixel is priced at 12 bytes per remaining group plus 32. One group costs 44, so an
    // untouched 1 GiB budget allows 24403223 pixels. A price that overflows is refused.
    const auto perGroup = checkedMultiply<std::int64_t>(12, remainingGroups);
    const auto cost = perGroup ? checkedAdd<std::int64_t>(*perGroup, 32) : std::nullopt;
    if (!cost) refuse();
    if (promptReserveBytes > limit_ || limit_ - promptReserveBytes < retainedBytes_) refuse();
    const std::uint64_t pixels = (limit_ - promptReserveBytes - retainedBytes_) / static_cast<std::uint64_t>(*cost);
    if (pixels < static_cast<std::uint64_t>(minimumPixels)) refuse();
    return static_cast<std::int64_t>(pixels);
}

void PLOVENFlashMediaBudget::admit(std::uint64_t bytes) {
    // Subtracting from the limit, instead of adding to the count, keeps this unsigned test from
    // wrapping.
    if (bytes > limit_ || limit_ - bytes < retainedBytes_) refuse();
    allocationCheck_(bytes);
}

void PLOVENFlashMediaBudget::mediaPeak(std::uint64_t bytes) { admit(bytes); }

void PLOVENFlashMediaBudget::retainMedia(std::uint64_t bytes) {
    admit(bytes);
    // Counted last, so a refusal or a throwing hook leaves the total as it was.
    retainedBytes_ += bytes;
}

// Clamped because the count is unsigned and would wrap if more were given back than is held.
void PLOVENFlashMediaBudget::release(std::uint64_t bytes) { retainedBytes_ -= std::min(bytes, retainedBytes_); }

}  // namespace ploven
