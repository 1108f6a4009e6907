// The workspace model's maintenance of a session outside its requests: the lists of rejected and
// accepted attachments, and the release of the runtime of an archived or deleted session. Accepted
// attachments reach the store before the session shows them, and their import's journal records go
// only after that.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>

namespace ploven {

namespace {

// The entries of `candidates` whose id `existing` does not hold, in their order.
template <typename Attachment>
std::vector<Attachment> notYetHeld(const std::vector<Attachment>& candidates, const std::vector<Attachment>& existing) {
    std::vector<Attachment> fresh;
    for (const auto& candidate : candidates) {
        const auto sameID = [&](const Attachment& held) { return held.id == candidate.id; };
        if (std::none_of(existing.begin(), existing.end(), sameID)) fresh.push_back(candidate);
    }
    return fresh;
}

}  // namespace

void WorkspaceModel::appendAttachmentRejections(const std::vector<PLOVENRejectedAttachment>& rejections, const UUID& sessionID) {
    const PLOVENSession* found = findSession(sessionID);
    if (rejections.empty() || !found) return;
    const auto fresh = notYetHeld(rejections, found->attachmentRejections);
    if (fresh.empty()) return;
    PLOVENSession session = *found;
    session.attachmentRejections.insert(session.attachmentRejections.end(), fresh.begin(), fresh.end());
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
}

void WorkspaceModel::dismissAttachmentRejection(const UUID& id, const UUID& sessionID) {
    const PLOVENSession* found = findSession(sessionID);
    if (!found) return;
    PLOVENSession session = *found;
    if (std::erase_if(session.attachmentRejections, [&](const PLOVENRejectedAttachment& r) { return r.id == id; }) == 0) return;
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
}

void WorkspaceModel::clearAttachmentRejections(const UUID& sessionID) {
    const PLOVENSession* found = findSession(sessionID);
    if (!found || found->attachmentRejections.empty()) return;
    PLOVENSession session = *found;
    session.attachmentRejections.clear();
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
}

// The import staged copies that no session will record: left behind, nothing would ever remove them,
// because the session's storage was removed with the session.
void WorkspaceModel::discardUnrecordedAttachments(const std::vector<PLOVENAcceptedAttachment>& attachments,
                                                  const UUID& sessionID) {
    std::vector<UUID> ids;
    for (const auto& attachment : attachments) ids.push_back(attachment.id);
    try {
        AttachmentImportService::removeUnrecordedAttachments(ids, sessionID);
    } catch (const std::exception& error) {
        logger_->info("Managed copies of a deleted Session's import were not all removed: {}", error.what());
    }
    throw std::runtime_error(std::string(attachmentSessionGoneMessage));
}

QCoro::Task<void> WorkspaceModel::appendAttachmentsDurably(std::vector<PLOVENAcceptedAttachment> attachments, UUID sessionID) {
    if (attachments.empty()) co_return;
    if (!findSession(sessionID) || persistence_->isDeleted(sessionID)) discardUnrecordedAttachments(attachments, sessionID);
    QPointer<WorkspaceModel> model(this);

    // The write is a link of the persistence chain, so every save requested before it has landed
    // when the copy is taken, and none of them can overwrite the attachments afterwards.
    struct DurableWrite {
        std::optional<PLOVENSession> copy;
        std::vector<PLOVENAcceptedAttachment> saved;
        std::exception_ptr failure;
        bool sessionGone = false;
    };
    const auto write = std::make_shared<DurableWrite>();
    const std::uint64_t linkRevision = persistence_->revision() + 1;
    auto written = OneShotReply<bool>::await([&](OneShotReply<bool> reply) {
        persistence_->enqueue(
            // A copy: the list is needed again when the write finds the session gone.
            [this, write, sessionID, attachments, reply] {
                const PLOVENSession* current = findSession(sessionID);
                write->sessionGone = !current || persistence_->isDeleted(sessionID);
                if (!write->sessionGone) write->saved = notYetHeld(attachments, current->attachments);
                if (write->saved.empty()) {
                    reply.resolve(false);
                    return false;
                }
                write->copy = *current;
                write->copy->attachments.insert(write->copy->attachments.end(), write->saved.begin(), write->saved.end());
                write->copy->updatedAt = Date::now();
                return true;
            },
            [repository = repository_, write] {
                try {
                    repository->save(*write->copy);
                } catch (...) {
                    write->failure = std::current_exception();
                    throw;
                }
            },
            [reply](bool succeeded) { reply.resolve(succeeded); });
    });
    const bool saved = co_await written;
    if (!model) co_return;
    if (write->failure) {
        setErrorMessage(std::string(attachmentSaveFailedMessage));
        std::rethrow_exception(write->failure);
    }
    if (write->sessionGone) discardUnrecordedAttachments(attachments, sessionID);
    if (!saved) co_return;
    // The store holds them now: their journal records, which kept the staged copies recoverable
    // until here, go. A record left behind is only reported by the storage audit.
    for (const auto& attachment : write->saved) {
        try {
            AttachmentImportService::removePendingAttachmentCommit(attachment.id, sessionID);
        } catch (const std::exception& error) {
            logger_->info("A pending attachment commit was not removed: {}", error.what());
        }
    }

    // The session may have changed while the write ran.
    const PLOVENSession* current = findSession(sessionID);
    if (!current) co_return;
    PLOVENSession session = *current;
    const auto fresh = notYetHeld(write->saved, session.attachments);
    session.attachments.insert(session.attachments.end(), fresh.begin(), fresh.end());
    session.updatedAt = write->copy->updatedAt;
    replaceSession(session);
    // A save requested while the write waited holds the session without the attachments and lands
    // after it: one more save puts them back in the store.
    if (persistence_->revision() > linkRevision) persist(session);
}

std::shared_ptr<RuntimeServing> WorkspaceModel::runtimeClientForModelMaintenance(const UUID& sessionID,
                                                                                 const std::optional<std::string>& modelID) {
    if (modelID != std::optional<std::string>(nemotronModelID)) return runtimeClient(sessionID);
    if (!sessionRuntimeClientFactory_) return runtimeClient_;
    // Never a worker started only to maintain the Nemotron model.
    const auto found = workers().clients.find(sessionID);
    return found == workers().clients.end() ? nullptr : found->second;
}

void WorkspaceModel::releaseArchivedSessionRuntime(const UUID& sessionID, std::optional<std::string> modelID) {
    QPointer<WorkspaceModel> model(this);
    AsyncTask::start([model, sessionID, modelID = std::move(modelID)]() -> QCoro::Task<void> {
        if (!model) co_return;
        if (const auto client = model->runtimeClientForModelMaintenance(sessionID, modelID)) {
            try {
                QCoro::Task<std::int64_t> invalidating = client->invalidateQueuedRequests(sessionID);
                co_await invalidating;
            } catch (const TaskCancelled&) {
                throw;
            } catch (const std::exception& error) {
                // The worker is released all the same, and its queue with it.
                if (model) model->logger_->info("Queued requests of an archived Session were not invalidated: {}", error.what());
            }
        }
        if (!model) co_return;
        QCoro::Task<bool> releasing = model->releaseSessionWorker(sessionID, false);
        co_await releasing;
    });
}

void WorkspaceModel::releaseDeletedSessionWorker(const UUID& sessionID, bool holdsNemotronGuard) {
    QPointer<WorkspaceModel> model(this);
    AsyncTask::start([model, sessionID, holdsNemotronGuard]() -> QCoro::Task<void> {
        if (!model) co_return;
        // The guard is given back however the release ends.
        struct GuardRelease {
            QPointer<WorkspaceModel> model;
            UUID sessionID;
            bool holds;
            ~GuardRelease() {
                if (holds && model) model->nemotronSessionDeletionIDs_.erase(sessionID);
            }
        } guard{model, sessionID, holdsNemotronGuard};
        QCoro::Task<bool> releasing = model->releaseSessionWorker(sessionID, false);
        co_await releasing;
    });
}

}  // namespace ploven
