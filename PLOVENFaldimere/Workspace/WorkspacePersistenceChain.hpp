#pragma once

// The workspace's persistence chain: every store call of the workspace is one link, and the links
// reach the store one at a time in request order, each on a thread of its own, so that a later save
// never overtakes an earlier one. The chain counts the links requested and ended, remembers the
// sessions whose last save failed and the sessions the store has deleted (a later save would bring
// them back), and whether a quit asked for saving to end. Main thread only.

// moc reads only the class; the C++20 headers below are beyond its parser.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENCore/SessionData/SessionRepository.hpp"
#include "PLOVENFaldimere/Foundation/SerialExecutor.hpp"
#endif

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace ploven {

class WorkspacePersistenceChain final : public QObject {
    Q_OBJECT

public:
    // Sessions are saved to `repository`; failed store calls are logged to `logger`.
    WorkspacePersistenceChain(std::shared_ptr<SessionRepository> repository, std::shared_ptr<spdlog::logger> logger,
                              QObject* parent = nullptr);

    // The links requested so far, and the newest one that has ended (links end in request order).
    std::uint64_t revision() const { return revision_; }
    std::uint64_t completedRevision() const { return completedRevision_; }

    // Appends one store call. When its turn comes, `isWanted` (main thread) decides whether `work`
    // runs (on a thread of its own); `settle` then hears on the main thread whether it succeeded. Counts
    // as one requested link either way; nothing of it runs once the chain is gone.
    void enqueue(std::function<bool()> isWanted, std::function<void()> work, std::function<void(bool succeeded)> settle);
    // Saves the session unless the store has deleted it, also when the deletion lands while the save
    // waits. The outcome is recorded in failures(); `failed` hears of a failure after that.
    void saveSession(PLOVENSession session, std::function<void()> failed);
    // Ends when every link requested before it, and every one requested while it waits, has ended.
    QCoro::Task<void> drain();

    // The sessions whose latest save failed.
    const std::set<UUID>& failures() const { return failures_; }
    // A session that can no longer be saved has no failure to report.
    void clearFailure(const UUID& sessionID);

    // A session the store has deleted: its later saves are dropped until a restore brings it back.
    void markDeleted(const UUID& sessionID) { deletedSessionIDs_.insert(sessionID); }
    void forgetDeletion(const UUID& sessionID) { deletedSessionIDs_.erase(sessionID); }
    bool isDeleted(const UUID& sessionID) const { return deletedSessionIDs_.contains(sessionID); }

    // Asked by a quit that is being prepared; withdrawn when it does not go ahead. The chain itself
    // goes on saving either way: the workspace refuses new work while it is asked.
    bool isShutdownRequested() const { return isShutdownRequested_; }
    void requestShutdown() { isShutdownRequested_ = true; }
    void cancelShutdown() { isShutdownRequested_ = false; }

signals:
    void revisionChanged();
    void completedRevisionChanged();
    void failuresChanged();

private:
    void setCompletedRevision(std::uint64_t revision);
    void setFailure(const UUID& sessionID, bool failed);

    std::shared_ptr<SessionRepository> repository_;
    std::shared_ptr<spdlog::logger> logger_;
    // Each link waits for its turn here.
    SerialExecutor queue_;
    std::uint64_t revision_ = 0;
    std::uint64_t completedRevision_ = 0;
    std::set<UUID> failures_;
    std::set<UUID> deletedSessionIDs_;
    bool isShutdownRequested_ = false;
};

}  // namespace ploven
