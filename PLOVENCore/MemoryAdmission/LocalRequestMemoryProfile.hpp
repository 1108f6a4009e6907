#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ploven {

// Per model revision, the constants that bound a generation request's memory beyond the loaded
// model from above: key/value storage growing with tokens plus states of fixed size. Derived
// profiles assume a batch of one, 256-token allocation blocks and 4 bytes per element.
struct LocalRequestMemoryProfile {
    std::int64_t attentionLayerCount = 0;
    std::int64_t keyValueHeadCount = 0;
    std::int64_t keyHeadDimension = 0;
    std::int64_t valueHeadDimension = 0;
    std::int64_t bytesPerElementUpperBound = 0;
    std::int64_t allocationStepTokens = 0;
    // Reserved once per request whatever its length (recurrent states, window-bounded caches).
    std::optional<std::uint64_t> fixedBytesUpperBound{};
    // Per-token bytes beyond the key/value storage (for example indexer state).
    std::optional<std::uint64_t> additionalBytesPerTokenUpperBound{};
    std::string evidenceID;
    std::string calculationMethod;

    // Both absent when the profile is unusable (a count below 1 or an overflow).
    std::optional<std::uint64_t> bytesPerTokenUpperBound() const;
    std::optional<std::uint64_t> bytesPerAllocationBlockUpperBound() const;

    // The profile of a model folder's "config.json"; no profile for anything unreadable,
    // mismatched or overflowing. Never throws.
    static std::optional<LocalRequestMemoryProfile> derived(std::span<const std::uint8_t> modelConfiguration,
                                                            std::string_view modelID, std::string_view revision);
    static std::optional<LocalRequestMemoryProfile> derived(std::string_view modelConfiguration,
                                                            std::string_view modelID, std::string_view revision);

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalRequestMemoryProfile fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalRequestMemoryProfile&, const LocalRequestMemoryProfile&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalRequestMemoryProfile> : ploven::RecordHash<ploven::LocalRequestMemoryProfile> {};
