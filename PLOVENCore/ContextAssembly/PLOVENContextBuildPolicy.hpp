#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>

namespace ploven {

// The two limits of context assembly. Decoding takes any integers; the context builder refuses a
// policy whose limits are below 1.
struct PLOVENContextBuildPolicy {
    // Characters (extended grapheme clusters) that prior turns may fill; the current request is
    // never cut to meet it.
    std::int64_t maximumTransmittedCharacters = 0;
    // The newest compatible turns that the recent-turn strategies consider.
    std::int64_t recentTurnLimit = 0;

    // The one policy in use, for every request and every preview and estimate of one.
    static const PLOVENContextBuildPolicy provisionalV1;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENContextBuildPolicy fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENContextBuildPolicy&, const PLOVENContextBuildPolicy&) = default;
};

inline constexpr PLOVENContextBuildPolicy PLOVENContextBuildPolicy::provisionalV1{12000, 6};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENContextBuildPolicy> : ploven::RecordHash<ploven::PLOVENContextBuildPolicy> {};
