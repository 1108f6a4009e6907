#pragma once

// Per model revision that answered a session: how many of its requests went there and what the
// catalogue says of that exact revision. Derived on demand from the turns' stored request snapshots.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelAuditMetadata.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct SessionModelAuditRecord {
    std::string modelID;
    std::string revision;
    // Distinct request ids: a request recorded on its prompt and its reply counts once.
    std::int64_t requestCount = 0;
    std::optional<LocalModelAuditMetadata> metadata;

    // modelID "@" revision; unique within one result.
    std::string id() const { return modelID + "@" + revision; }

    // In order of each revision's first appearance in the transcript.
    static std::vector<SessionModelAuditRecord> records(const PLOVENSession& session,
                                                        const std::optional<CuratedModelCatalogue>& catalogue);

    friend bool operator==(const SessionModelAuditRecord&, const SessionModelAuditRecord&) = default;
};

}  // namespace ploven
