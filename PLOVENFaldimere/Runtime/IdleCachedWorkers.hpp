#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace ploven {

// What releasing idle cached workers to make room in the memory budget needs of the workspace's
// residency, which owns the session workers. Main thread.
class IdleCachedWorkers {
public:
    struct Candidate {
        UUID sessionID;
        // Absent for a session no longer in the session list.
        std::optional<Date> updatedAt;
    };

    virtual ~IdleCachedWorkers() = default;

    // The other sessions whose idle workers keep a loaded model, least recently updated first.
    virtual std::vector<UUID> idleCachedSessionIDs(const UUID& excluding) const = 0;
    virtual bool isRequestActive(const UUID& sessionID) const = 0;
    // Ends the session's worker; true once its exit is confirmed (its supervisor reservations are
    // then released too).
    virtual QCoro::Task<bool> releaseSessionWorker(const UUID& sessionID) = 0;

    // The order of `idleCachedSessionIDs`: oldest update first, an absent one oldest of all, ties
    // by the identifier's text.
    static std::vector<UUID> leastRecentlyUpdatedFirst(std::vector<Candidate> candidates);
};

}  // namespace ploven
