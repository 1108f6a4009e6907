#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENMediaKind.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// Measured facts of one media file. Which facts are present depends on the kind (`validate`).
struct PLOVENMediaMetadata {
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::int64_t> durationMilliseconds;
    std::optional<double> sampleRateHz;
    std::optional<std::int64_t> channelCount;
    std::optional<double> nominalFrameRate;

    // Every present value in range, and exactly the facts the kind carries present.
    bool validate(PLOVENMediaKind kind) const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENMediaMetadata fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENMediaMetadata&, const PLOVENMediaMetadata&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENMediaMetadata> : ploven::RecordHash<ploven::PLOVENMediaMetadata> {};
