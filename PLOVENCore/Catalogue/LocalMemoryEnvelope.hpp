#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <string>

namespace ploven {

// The measured memory one loaded model revision needs; every model-load reservation rests on it.
struct LocalMemoryEnvelope {
    std::string modelID;
    // The exact revision the measurement belongs to.
    std::string revision;
    std::uint64_t requiredBytes = 0;
    // Names the measurement behind requiredBytes; copied into admission records.
    std::string evidenceID;
    // The protected fallback model's memory stays reserved.
    bool protectsFallback = false;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalMemoryEnvelope fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalMemoryEnvelope&, const LocalMemoryEnvelope&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalMemoryEnvelope> : ploven::RecordHash<ploven::LocalMemoryEnvelope> {};
