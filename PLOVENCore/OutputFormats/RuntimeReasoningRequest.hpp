#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// The reasoning part of a runtime command: whether the service should separate reasoning, for
// which contract version, and the model's thinking switch.
struct RuntimeReasoningRequest {
    bool enabled = false;
    std::optional<std::int64_t> contractVersion;
    std::optional<bool> modelThinkingEnabled;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static RuntimeReasoningRequest fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const RuntimeReasoningRequest&, const RuntimeReasoningRequest&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::RuntimeReasoningRequest> : ploven::RecordHash<ploven::RuntimeReasoningRequest> {};
