#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>

namespace ploven {

// The limits one intake runs under. No defaults: every caller states its limits. Decoding does not
// check them; ingestion refuses limits that are not valid.
struct PLOVENAttachmentLimits {
    // Inputs at a position at or past this count are refused.
    std::int64_t maximumCount;
    std::int64_t maximumPerFileBytes;
    // Over the accepted files of one list.
    std::int64_t maximumAggregateBytes;
    std::int64_t maximumExtractedCharacters;

    bool isValid() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENAttachmentLimits fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENAttachmentLimits&, const PLOVENAttachmentLimits&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENAttachmentLimits> : ploven::RecordHash<ploven::PLOVENAttachmentLimits> {};
