#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputFormat.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningRuntimeAdapter.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

// How one model revision writes its reasoning. Decoding does not validate; readers call
// `validate()` where validity matters.
struct PLOVENReasoningOutputContract {
    std::int64_t version = 0;
    PLOVENReasoningOutputFormat format = PLOVENReasoningOutputFormat::unstructured;
    std::optional<std::string> openingDelimiter;
    std::optional<std::string> closingDelimiter;
    std::optional<PLOVENReasoningRuntimeAdapter> runtimeAdapter;

    // A positive version and exactly the fields the format uses. A present but empty delimiter
    // counts as present, so it invalidates every format.
    bool validate() const;
    // Valid and not `unstructured`.
    bool supportsSeparation() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENReasoningOutputContract fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENReasoningOutputContract&, const PLOVENReasoningOutputContract&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENReasoningOutputContract> : ploven::RecordHash<ploven::PLOVENReasoningOutputContract> {};
