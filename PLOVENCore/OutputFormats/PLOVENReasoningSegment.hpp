/*
 * Pairs a piece of output text with its kind; the parser and the streaming projector both return
 * their results as lists of these.
 */
#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningSegmentKind.hpp"

#include <string>

namespace ploven {

// One piece of model output. The text may be empty inside a projection.
struct PLOVENReasoningSegment {
    PLOVENReasoningSegmentKind kind = PLOVENReasoningSegmentKind::answer;
    std::string text;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENReasoningSegment fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    // The projector compares whole segment lists with this to see whether a chunk changed
    // anything, so a new member would also affect when updates are sent.
    friend bool operator==(const PLOVENReasoningSegment&, const PLOVENReasoningSegment&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENReasoningSegment> : ploven::RecordHash<ploven::PLOVENReasoningSegment> {};
