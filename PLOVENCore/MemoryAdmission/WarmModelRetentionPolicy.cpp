/*
 * Narrows a list of loaded models to the ones that may be given up at a pressure level, and puts
 * them in the order to do so. The level selects a filter, matching records are copied, and the
 * copies are sorted; nothing is unloaded here.
 */
#include "PLOVENCore/MemoryAdmission/WarmModelRetentionPolicy.hpp"

#include <algorithm>
#include <tuple>

namespace ploven {

// Covers the same six fields as the defaulted equality, so equal records hash alike.
void WarmModelRetentionRecord::hash(Hasher& hasher) const {
    hasher.combine(modelID)
        .combine(revision)
        .combine(keepInMemory)
        .combine(isProtectedFallback)
        .combine(isActive)
        .combine(lastUsedOrdinal);
}

std::vector<WarmModelRetentionRecord> WarmModelRetentionPolicy::unloadCandidates(
    const std::vector<WarmModelRetentionRecord>& records, LocalMemoryPressure pressure) {
    std::vector<WarmModelRetentionRecord> candidates;
    switch (pressure) {
        case LocalMemoryPressure::normal:
        case LocalMemoryPressure::elevated:
            return candidates;
        case LocalMemoryPressure::high:
            std::ranges::copy_if(records, std::back_inserter(candidates), [](const WarmModelRetentionRecord& record) {
                return !record.isActive && !record.keepInMemory && !record.isProtectedFallback;
            });
            break;
        case LocalMemoryPressure::critical:
        case LocalMemoryPressure::emergency:
            // From critical on, neither the user's wish nor the fallback role spares an idle
            // model.
            std::ranges::copy_if(records, std::back_inserter(candidates),
                                 [](const WarmModelRetentionRecord& record) { return !record.isActive; });
            break;
    }
    // Byte order is Unicode code-point order for UTF-8 text.
    std::ranges::stable_sort(candidates, [](const WarmModelRetentionRecord& a, const WarmModelRetentionRecord& b) {
        // Model and revision break ties: ordinals 7, 3, 3 give both 3s first, ordered by model.
        return std::tie(a.lastUsedOrdinal, a.modelID, a.revision) < std::tie(b.lastUsedOrdinal, b.modelID, b.revision);
    });
    return candidates;
}

}  // namespace ploven
