#include "PLOVENFaldimere/Workspace/WorkspacePersistenceChain.hpp"

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"

#include <QPointer>

#include <utility>

namespace ploven {

WorkspacePersistenceChain::WorkspacePersistenceChain(std::shared_ptr<SessionRepository> repository,
                                                     std::shared_ptr<spdlog::logger> logger, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), logger_(std::move(logger)) {}

void WorkspacePersistenceChain::setCompletedRevision(std::uint64_t revision) {
    assignIfChanged(completedRevision_, revision, [this] { emit completedRevisionChanged(); });
}

void WorkspacePersistenceChain::setFailure(const UUID& sessionID, bool failed) {
    const bool changed = failed ? failures_.insert(sessionID).second : failures_.erase(sessionID) > 0;
    if (changed) emit failuresChanged();
}

void WorkspacePersistenceChain::clearFailure(const UUID& sessionID) { setFailure(sessionID, false); }

void WorkspacePersistenceChain::saveSession(PLOVENSession session, std::function<void()> failed) {
    // A deleted session stays deleted: a save after the deletion would bring it back.
    if (isDeleted(session.id)) return;
    const UUID sessionID = session.id;
    enqueue([this, sessionID] { return !isDeleted(sessionID); },
            [repository = repository_, session = std::move(session)] { repository->save(session); },
            [this, sessionID, failed = std::move(failed)](bool succeeded) {
                setFailure(sessionID, !succeeded);
                if (!succeeded && failed) failed();
            });
}

void WorkspacePersistenceChain::enqueue(std::function<bool()> isWanted, std::function<void()> work,
                                        std::function<void(bool succeeded)> settle) {
    ++revision_;
    emit revisionChanged();
    const std::uint64_t revision = revision_;
    QPointer<WorkspacePersistenceChain> chain(this);
    AsyncTask::start([chain, queue = queue_, logger = logger_, revision, isWanted = std::move(isWanted),
                      work = std::move(work), settle = std::move(settle)]() mutable -> QCoro::Task<void> {
        // Taken at once, so links hold their turns in request order.
        const SerialExecutor::Turn turn = co_await queue.acquireTurn();
        if (!chain) co_return;
        if (isWanted()) {
            bool succeeded = true;
            try {
                // A named task: g++ 12 destroys a co_await expression's temporaries twice.
                QCoro::Task<bool> writing = awaitBlockingWork([work = std::move(work)] {
                    work();
                    return true;
                });
                succeeded = co_await writing;
            } catch (const std::exception& error) {
                succeeded = false;
                logger->error("A store write failed: {}", error.what());
            }
            if (!chain) co_return;
            settle(succeeded);
        }
        chain->setCompletedRevision(revision);
    });
}

QCoro::Task<void> WorkspacePersistenceChain::drain() {
    QPointer<WorkspacePersistenceChain> chain(this);
    SerialExecutor queue = queue_;
    for (;;) {
        const std::uint64_t noted = revision_;
        {
            // Every link requested so far holds its turn before this one.
            const SerialExecutor::Turn turn = co_await queue.acquireTurn();
        }
        if (!chain || noted == revision_) co_return;
    }
}

}  // namespace ploven
