#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/HostMemory/LocalMemoryPressure.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ploven {

// One loaded ("warm") model as the retention policy sees it; not encoded.
struct WarmModelRetentionRecord {
    std::string modelID;
    std::string revision;
    // The user asked for this model to stay loaded.
    bool keepInMemory = false;
    bool isProtectedFallback = false;
    // A generation is running on it now.
    bool isActive = false;
    // The owner's use counter at the model's last use; larger is more recent.
    std::uint64_t lastUsedOrdinal = 0;

    void hash(Hasher& hasher) const;
    friend bool operator==(const WarmModelRetentionRecord&, const WarmModelRetentionRecord&) = default;
};

// Which warm models to unload when memory pressure rises. Pure.
struct WarmModelRetentionPolicy {
    WarmModelRetentionPolicy() = delete;

    // In unload order, least recently used first. An active model is never a candidate.
    static std::vector<WarmModelRetentionRecord> unloadCandidates(const std::vector<WarmModelRetentionRecord>& records,
                                                                  LocalMemoryPressure pressure);
};

}  // namespace ploven

template <>
struct std::hash<ploven::WarmModelRetentionRecord> : ploven::RecordHash<ploven::WarmModelRetentionRecord> {};
