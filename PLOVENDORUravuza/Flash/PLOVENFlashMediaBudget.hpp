#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include <cstdint>

namespace ploven {

// The byte budget of one request's media preparation: what the request keeps for its whole
// preparation (`retainedBytes`) never exceeds `limit`, and every admitted allocation first passes
// the allocation check (the resource guard by default). Shared by the preparation's hooks, one
// preparation at a time.
class PLOVENFlashMediaBudget {
public:
    static constexpr std::uint64_t defaultLimit = std::uint64_t{1} << 30;
    static constexpr std::int64_t minimumPixels = 1024;

    explicit PLOVENFlashMediaBudget(std::uint64_t limit = defaultLimit, PLOVENFlashAllocationHook allocationCheck = {});

    // Throws "media_preparation_budget_exceeded_shorten_attachments".
    [[noreturn]] static void refuse();

    std::uint64_t limit() const { return limit_; }
    std::uint64_t retainedBytes() const { return retainedBytes_; }

    // The most pixels one image or frame group may use so that `remainingGroups` groups still fit
    // beside `promptReserveBytes`; "media_preparation_budget_exceeded_shorten_attachments" below
    // 1024 pixels or for arguments that leave nothing.
    std::int64_t maximumPixels(std::int64_t remainingGroups, std::uint64_t promptReserveBytes) const;
    // A temporary allocation of `bytes`: checked against the budget and the allocation check.
    void mediaPeak(std::uint64_t bytes);
    // An allocation kept for the rest of the preparation; counted once admitted.
    void retainMedia(std::uint64_t bytes);
    // Gives back bytes retained earlier (at most what is retained).
    void release(std::uint64_t bytes);

private:
    void admit(std::uint64_t bytes);

    std::uint64_t limit_;
    std::uint64_t retainedBytes_ = 0;
    PLOVENFlashAllocationHook allocationCheck_;
};

}  // namespace ploven
