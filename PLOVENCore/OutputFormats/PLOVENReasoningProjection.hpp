#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningSegment.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven {

// A whole output split into reasoning and answer. When the split failed, the one `unstructured`
// segment holds the whole output and `notice` says so. Not encoded.
struct PLOVENReasoningProjection {
    // In output order; texts may be empty.
    std::vector<PLOVENReasoningSegment> segments;
    bool isReliablySeparated = true;
    std::optional<std::string> notice;

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENReasoningProjection&, const PLOVENReasoningProjection&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENReasoningProjection> : ploven::RecordHash<ploven::PLOVENReasoningProjection> {};
