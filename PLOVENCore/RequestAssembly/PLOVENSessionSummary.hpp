#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENSummaryProvenance.hpp"

#include <string>
#include <vector>

namespace ploven {

// A user-written summary that a session may send in place of its older turns. Nothing is checked
// or normalised; the context builder ignores a summary whose text is blank.
struct PLOVENSessionSummary {
    // A request snapshot that used the summary records it as `includedSummaryID`.
    UUID id;
    std::string text;
    // The turns it covers; they are never transmitted next to it.
    std::vector<UUID> sourceTurnIDs;
    Date createdAt;
    PLOVENSummaryProvenance provenance = PLOVENSummaryProvenance::userAuthored;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENSessionSummary fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENSessionSummary&, const PLOVENSessionSummary&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENSessionSummary> : ploven::RecordHash<ploven::PLOVENSessionSummary> {};
