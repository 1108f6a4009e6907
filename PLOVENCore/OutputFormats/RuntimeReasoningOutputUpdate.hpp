#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningSegment.hpp"

#include <vector>

namespace ploven {

// The reasoning part of a `token` event: segments that replace or extend what the receiver holds
// for the request.
struct RuntimeReasoningOutputUpdate {
    bool replacesExisting = false;
    std::vector<PLOVENReasoningSegment> segments;

    // The receiver's rule: a replacing update first empties `held`; then each non-empty segment
    // lengthens the last held segment when it has the same kind, else it is added after it.
    void apply(std::vector<PLOVENReasoningSegment>& held) const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static RuntimeReasoningOutputUpdate fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const RuntimeReasoningOutputUpdate&, const RuntimeReasoningOutputUpdate&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::RuntimeReasoningOutputUpdate> : ploven::RecordHash<ploven::RuntimeReasoningOutputUpdate> {};
