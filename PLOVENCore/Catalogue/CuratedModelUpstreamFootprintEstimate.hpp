/*
 * Declares a plain record of two sizes and the text they rest on, with JSON conversion, equality
 * and hashing.
 */
#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <string>

namespace ploven {

// Footprint figures published for a model, shown for information; nothing is derived from them.
struct CuratedModelUpstreamFootprintEstimate {
    // The zero and blank defaults do not pass catalogue validation, which wants both figures above
    // 0 and a basis.
    double q4InferenceMemoryGB = 0;
    double mlxRepositorySizeGB = 0;
    std::string basis;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static CuratedModelUpstreamFootprintEstimate fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    // Compares the doubles exactly, with no tolerance for rounding.
    friend bool operator==(const CuratedModelUpstreamFootprintEstimate&,
                           const CuratedModelUpstreamFootprintEstimate&) = default;
};

}  // namespace ploven

// Lets the estimate serve as a key in unordered standard containers.
template <>
struct std::hash<ploven::CuratedModelUpstreamFootprintEstimate>
    : ploven::RecordHash<ploven::CuratedModelUpstreamFootprintEstimate> {};
