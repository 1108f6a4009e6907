// The fallback attempt of a request whose selected model failed: once per request, the request moves
// to another installed model that takes its attachments, loaded in the session's own worker, while
// the session keeps its selected model.

#include "PLOVENFaldimere/Workspace/WorkspaceFallback.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Workspace/Qwen4ReasoningChoice.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

namespace {

constexpr std::string_view fallbackReleaseUnconfirmed =
    "PLOVEN could not release the failed selected model before fallback.";
constexpr std::string_view fallbackLoadFailedPrefix =
    "The selected model failed, and PLOVEN could not prepare fallback ";

// Failures another model may not meet: a memory, load, generation, budget or service failure.
bool allowsFallback(RuntimeErrorCode code) {
    switch (code) {
        case RuntimeErrorCode::insufficientMemory:
        case RuntimeErrorCode::modelLoadFailed:
        case RuntimeErrorCode::generationFailed:
        case RuntimeErrorCode::outputBudgetFailed:
        case RuntimeErrorCode::serviceUnavailable: return true;
        default: return false;
    }
}

}  // namespace

QCoro::Task<bool> WorkspaceFallback::attempt(PLOVENRequestSnapshot from, UUID sessionID, RuntimeErrorCode reasonCode,
                                             std::string reason, bool replacingPersistedTurns,
                                             bool announcedMemoryFallback) {
    QPointer<WorkspaceFallback> fallback(this);
    LocalModelLibrary& library = host_.localModels();
    const auto stillMatches = [&] {
        const auto session = host_.session(sessionID);
        return session && !session->isArchived && WorkspaceRequestPipeline::sessionSelectionMatches(*session, from);
    };
    if (const auto session = host_.session(sessionID); session && session->companionCharacter) co_return false;
    if (host_.companionExactModelSessionIDs().contains(sessionID)) co_return false;
    const auto& media = from.mediaReferences.value_or(std::vector<RuntimeMediaReference>{});
    if (std::ranges::any_of(media, [](const RuntimeMediaReference& r) { return r.kind == PLOVENMediaKind::pdf; })) {
        co_return false;
    }
    // A request falls back at most once.
    if (from.fallbackFromModelID || !allowsFallback(reasonCode) || !stillMatches()) co_return false;

    std::set<PLOVENModelInputModality> requiredModalities;
    for (const auto& reference : from.attachmentReferences) {
        if (reference.format) requiredModalities.insert(inputModality(*reference.format));
    }
    const auto model = library.resolvedFallbackInstalledModel(from.modelID, requiredModalities);
    if (!model || !model->revision) co_return false;

    QCoro::Task<bool> releasing = host_.releaseSessionWorker(sessionID, false);
    const bool released = co_await releasing;
    if (!fallback) co_return false;
    // A stop during the release ends the attempt before the fallback reserves memory or a worker.
    throwIfCancelled();
    if (!released) {
        host_.setErrorMessage(std::string(fallbackReleaseUnconfirmed), WorkspaceErrorKind::failure);
        co_return false;
    }
    std::optional<std::string> loadFailure;
    try {
        QCoro::Task<void> loading = loadIntoSession(*model, sessionID);
        co_await loading;
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        loadFailure = error.what();
    }
    if (!fallback) co_return false;
    if (loadFailure) {
        host_.setErrorMessage(std::string(fallbackLoadFailedPrefix) + model->displayName + ": " + *loadFailure,
                              WorkspaceErrorKind::failure);
        co_return false;
    }

    PLOVENRequestSnapshot moved =
        from.fallingBack(UUID::random(), Date::now(), model->id, *model->revision, reasonCode, reason);
    if (from.persona) moved.persona = from.persona->reboundSession(*model);
    if (PLOVENQwen4Policy::matches(model->id, model->revision)) {
        try {
            moved.qwen4Configuration = runtimeConfiguration(Qwen4ReasoningChoice::off);
        } catch (const std::exception&) {
            moved.qwen4Configuration.reset();
        }
    }
    // A request its preparation would refuse at once is no fallback: it would vanish unanswered.
    if (!stillMatches() || !host_.personaSnapshotIsValid(moved, sessionID)) {
        QCoro::Task<bool> releasingFallback = host_.releaseSessionWorker(sessionID, false);
        co_await releasingFallback;
        co_return false;
    }
    // Only now, with the fallback model ready: a failed attempt keeps the request's turns.
    if (replacingPersistedTurns) {
        PLOVENSession session = *host_.session(sessionID);
        std::erase_if(session.turns, [&](const PLOVENTurn& turn) { return turn.requestID == from.requestID; });
        session.updatedAt = Date::now();
        host_.replaceSession(session);
        host_.persist(session);
    }
    host_.moveSubmissionToFallback(sessionID, from.requestID, moved.requestID, model->id);
    if (announcedMemoryFallback) {
        std::string failedName = from.modelID;
        if (const auto& catalogue = library.catalogue()) {
            const auto failed = std::ranges::find(catalogue->models, from.modelID, &CuratedModel::id);
            if (failed != catalogue->models.end()) failedName = failed->displayName;
        }
        host_.setFallbackNoticeMessage(failedName + " exceeds the configured " +
                                       std::to_string(host_.persistedLocalMemoryBudgetGiB()) +
                                       " GiB Local model memory limit. PLOVEN is continuing this request with " +
                                       model->displayName + ". The Session's selected model remains unchanged.");
    }
    logger_->info("Fallback request prepared; session={} primary={} fallback={} reason={}", sessionID.uuidString(),
                  from.modelID, model->id, std::string(enumText(reasonCode)));
    host_.prepareGeneration(moved, sessionID);
    co_return true;
}

}  // namespace ploven
