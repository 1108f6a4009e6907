/*
 * Groups a session's stored request snapshots by model revision, in one pass over the turns and a
 * second over the revisions found. The map's sets drop repeated request ids, while the separate
 * list keeps the first-seen order that the sorted map would lose.
 */
#include "PLOVENFaldimere/Presentation/SessionModelAuditRecord.hpp"

#include <map>
#include <set>
#include <utility>

namespace ploven {

std::vector<SessionModelAuditRecord> SessionModelAuditRecord::records(const PLOVENSession& session,
                                                                      const std::optional<CuratedModelCatalogue>& catalogue) {
    std::vector<std::pair<std::string, std::string>> order;
    std::map<std::string, std::set<UUID>> requestsByKey;
    for (const PLOVENTurn& turn : session.turns) {
        if (!turn.requestSnapshot) continue;
        const PLOVENRequestSnapshot& snapshot = *turn.requestSnapshot;
        const std::string key = snapshot.modelID + "@" + snapshot.modelRevision;
        auto [entry, inserted] = requestsByKey.try_emplace(key);
        if (inserted) order.emplace_back(snapshot.modelID, snapshot.modelRevision);
        entry->second.insert(snapshot.requestID);
    }
    std::vector<SessionModelAuditRecord> result;
    result.reserve(order.size());
    for (auto& [modelID, revision] : order) {
        // Count and metadata are read before the strings are moved into the record. The lookup
        // can't throw, since list and map gain their keys together.
        const auto count = static_cast<std::int64_t>(requestsByKey.at(modelID + "@" + revision).size());
        auto metadata = LocalModelAuditMetadata::resolve(modelID, revision, catalogue);
        result.push_back({std::move(modelID), std::move(revision), count, std::move(metadata)});
    }
    return result;
}

}  // namespace ploven
