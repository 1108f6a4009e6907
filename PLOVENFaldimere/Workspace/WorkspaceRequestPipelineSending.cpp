// The request pipeline's entry of a prompt: the test that enables sending, the checks of a prompt and
// its attachments, the questions answered locally, and the pending submission whose request is then
// prepared. Also the persona check the later stages of a request repeat.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENContextBuilder.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENModelIdentityDisclosure.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"
#include "PLOVENFaldimere/Workspace/CompanionSessionTitle.hpp"
#include "PLOVENFaldimere/Workspace/Qwen4ReasoningChoice.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace ploven {

namespace {

// Names a format in a refusal. Scanned PDFs have a label of their own because they can be refused
// where searchable ones are accepted. Formats without a case are called "text".
std::string_view refusalLabel(PLOVENAttachmentFormat format) {
    switch (format) {
        case PLOVENAttachmentFormat::searchablePDF: return "document";
        case PLOVENAttachmentFormat::scannedPDF: return "visual PDF";
        case PLOVENAttachmentFormat::image: return "image";
        case PLOVENAttachmentFormat::audio: return "audio";
        case PLOVENAttachmentFormat::video: return "video";
        default: return "text";
    }
}

// Why the model cannot take these attachments, or none. `pending`: the composer's attachments;
// otherwise the ones the context selected from the session.
std::optional<std::string> attachmentRefusal(const std::vector<PLOVENAcceptedAttachment>& attachments,
                                             const CuratedModel& model, bool pending) {
    const auto modalities = model.supportedInputModalities();
    // Id and revision both count, so another revision of the same model is not treated as the
    // pinned one.
    const bool isPinnedHybridModel = PLOVENQwen4Policy::matches(model.id, model.revision);
    // A set, so that each label appears once and in alphabetical order: two images and one audio
    // file give "audio, image".
    std::set<std::string> unsupported;
    for (const auto& attachment : attachments) {
        // A scanned PDF needs more than a supported modality: it is also refused for any model
        // other than the pinned hybrid one.
        if (!modalities.contains(inputModality(attachment.format)) ||
            (attachment.format == PLOVENAttachmentFormat::scannedPDF && !isPinnedHybridModel)) {
            unsupported.insert(std::string(refusalLabel(attachment.format)));
        }
    }
    if (!unsupported.empty()) {
        std::string labels;
        for (const auto& label : unsupported) labels += (labels.empty() ? "" : ", ") + label;
        return model.displayName +
               (pending ? " cannot process the pending " : " cannot process the context-selected ") + labels +
               (pending ? " input in PLOVEN. Remove those attachments or select a compatible installed model."
                        : " input in PLOVEN. Exclude those files or select a compatible installed model.");
    }
    // Reached only when every format is acceptable, so an unsupported format is reported ahead of
    // a broken reference.
    const bool invalidReference = std::ranges::any_of(attachments, [](const PLOVENAcceptedAttachment& attachment) {
        // Formats without a media kind need no managed reference and cannot fail this test. For
        // the others a missing reference counts the same as one that does not validate.
        if (!mediaKind(attachment.format)) return false;
        const auto reference = attachment.runtimeMediaReference();
        return !reference || !reference->validate();
    });
    if (!invalidReference) return std::nullopt;
    return pending ? "One or more pending media attachments has an invalid managed reference. Remove and import the "
                     "affected file again."
                   : "One or more context-selected media attachments has an invalid managed reference. Exclude or "
                     "import the affected file again.";
}

// The session's attachments, then the pending ones replacing those of the same id, in the order
// the snapshot references them.
std::vector<PLOVENAcceptedAttachment> contextSelectedAttachments(const PLOVENSession& session,
                                                                 const std::vector<PLOVENAcceptedAttachment>& pending,
                                                                 const PLOVENRequestSnapshot& snapshot) {
    // The second loop overwrites the first by id. With A and B in the session, a new B and C
    // pending, and a snapshot that references C then B, the result is C followed by the pending B.
    std::map<UUID, PLOVENAcceptedAttachment> byID;
    for (const auto& attachment : session.attachments) byID.insert_or_assign(attachment.id, attachment);
    for (const auto& attachment : pending) byID.insert_or_assign(attachment.id, attachment);
    std::vector<PLOVENAcceptedAttachment> selected;
    for (const auto& reference : snapshot.attachmentReferences) {
        // A reference whose id is in neither list is left out of the result.
        if (const auto found = byID.find(reference.id); found != byID.end()) selected.push_back(found->second);
    }
    return selected;
}

}  // namespace

// Tells whether a prompt may be sent now, without changing anything. sendPrompt tests it again
// itself, so a caller's earlier answer is not relied on.
bool WorkspaceRequestPipeline::canSend(const std::optional<UUID>& sessionID) const {
    if (host_.isPersistenceShutdownRequested() || !host_.featureEnabled(FeatureID::localInference, {"mlx"})) {
        return false;
    }
    if (host_.fallbackSelectionRuntimeBlocked() || host_.isUpdatingFallbackSelection()) return false;
    const RuntimeStatus status = runtimeStatus(sessionID);
    // A hard stop sets the status to checking and marks the worker as resetting. Either one blocks
    // sending, here or in the test of the resetting workers below.
    if (status == RuntimeStatus::checking || status == RuntimeStatus::unavailable) return false;
    // One request in flight in the whole workspace, although every session has its own worker.
    if (host_.hasActiveRequests() || !sessionID) return false;
    // The id may be dereferenced here only because an empty one has already returned above.
    if (requests_.isActive(*sessionID) || host_.resettingSessionWorkerIDs().contains(*sessionID)) return false;
    if (!host_.selectedInstalledModel(sessionID)) return false;
    const PLOVENSession* found = findSession(*sessionID);
    return found && !found->isArchived;
}

// Returns true once the prompt is accepted, either answered locally at once or entered as a
// pending submission; a later failure is reported through that submission. On false no turn was
// added and no submission entered. Refused attachments and a failed snapshot also show an error,
// while the earlier tests return silently.
bool WorkspaceRequestPipeline::sendPrompt(std::string_view prompt, const UUID& sessionID,
                                          PLOVENContextStrategy contextStrategy, std::int64_t maxOutputTokens,
                                          const std::vector<PLOVENAcceptedAttachment>& attachments,
                                          const std::unordered_set<UUID>& excludedAutomaticAttachmentIDs,
                                          const std::optional<CompanionCharacter>& companionCharacter) {
    const std::string trimmed(trimmingWhitespaceAndNewlines(prompt));
    if (trimmed.empty() || !canSend(sessionID)) return false;
    const auto model = host_.selectedInstalledModel(sessionID);
    // The revision is required here because the snapshot is bound to an exact one and dereferences
    // it below.
    if (!model || !model->revision) return false;
    const auto& sessions = host_.sessions();
    const auto found = std::ranges::find(sessions, sessionID, &PLOVENSession::id);
    if (found == sessions.end()) return false;
    const std::size_t sessionIndex = static_cast<std::size_t>(found - sessions.begin());
    // A copy, so that the checks and the snapshot work from a single state of the session. The
    // index is kept beside it for the local answer, which reads the session afresh.
    const PLOVENSession session = *found;
    // A companion given with this prompt or one already stored in the session is enough, and
    // either needs the companion feature to be enabled.
    const bool companionApplies = companionCharacter.has_value() || session.companionCharacter.has_value();
    if (companionApplies && !host_.featureEnabled(FeatureID::sessionCompanion, {})) return false;

    // Preferences given to the pipeline take precedence over the shared ones.
    const PLOVENPersonalisationPreferences& preferences =
        personalisationPreferences_ ? *personalisationPreferences_ : PLOVENPersonalisationPreferences::shared();
    const auto userFriendlyName =
        PLOVENUserFriendlyName::normalized(std::optional<std::string>(preferences.storedName()));
    const auto persona = companionApplies ? PLOVENPersonaSnapshot::ploven(*model, userFriendlyName)
                                          : PLOVENPersonaSnapshot::personalisedSession(*model, userFriendlyName);
    std::optional<std::string> localAnswer;
    // A prompt with attachments always goes to the model: only one without them is tested for a
    // local answer.
    if (!attachments.empty()) {
        if (const auto refusal = attachmentRefusal(attachments, *model, true)) {
            showError(*refusal);
            return false;
        }
    } else {
        // The name question is tried first; the question about the model's identity is considered
        // only when that gives no answer.
        localAnswer = PLOVENModelIdentityDisclosure::nameAnswer(trimmed, userFriendlyName);
        if (!localAnswer && PLOVENModelIdentityDisclosure::isDirectModelIdentityQuestion(trimmed)) {
            localAnswer = PLOVENModelIdentityDisclosure::localAnswer(*model);
        }
    }

    // The same id and time go into the snapshot and the pending submission, and the later stages
    // find the submission by this id.
    const UUID requestID = UUID::random();
    const Date capturedAt = Date::now();
    PLOVENRequestSnapshot snapshot;
    try {
        snapshot = PLOVENContextBuilder::buildSnapshot(
            requestID, capturedAt, model->id, *model->revision, session, trimmed, contextStrategy, maxOutputTokens,
            attachments, excludedAutomaticAttachmentIDs, PLOVENContextBuildPolicy::provisionalV1, std::nullopt,
            localAnswer ? std::nullopt : persona);
        // Set only for the pinned model and only when the model will answer. A session that has
        // stored no configuration gets the one with reasoning off.
        if (!localAnswer && PLOVENQwen4Policy::matches(model->id, model->revision)) {
            snapshot.qwen4Configuration = session.qwen4Configuration ? *session.qwen4Configuration
                                                                     : runtimeConfiguration(Qwen4ReasoningChoice::off);
        }
    } catch (const std::exception& error) {
        // Nothing has been entered or saved at this point, so showing the error is all the
        // clean-up needed.
        showError(std::string(error.what()));
        return false;
    }
    // A second check, because the context may also select files the session already held, which
    // the first check of the pending ones did not see. Its message therefore advises excluding
    // files rather than removing them.
    if (const auto refusal =
            attachmentRefusal(contextSelectedAttachments(session, attachments, snapshot), *model, false)) {
        showError(*refusal);
        return false;
    }
    // Saved at once: a request that fails before its turns are appended must not lose the mark.
    if (companionApplies) host_.markCompanionSession(sessionID);
    if (localAnswer) {
        acceptAppModelDisclosure(*localAnswer, snapshot, sessionIndex);
        return true;
    }
    // Entered before the preparation starts, since that may fail at once, for example on the
    // persona check, and its failure is reported on this submission.
    requests_.setSubmission(sessionID,
                            PendingSessionSubmission{requestID, trimmed, capturedAt, model->id, std::nullopt});
    host_.signalRequestStateChange();
    // A loaded model skips the waiting stage; otherwise the wait calls prepareGeneration itself
    // once the model is there.
    if (host_.isModelLoaded(model->id, sessionID)) {
        prepareGeneration(snapshot, sessionID);
    } else {
        prepareGenerationWhenModelIsReady(snapshot, sessionID, *model);
    }
    return true;
}

// Answers without the model: question and reply are added together in one replacement of the
// session, so no state with an unanswered question is stored in between.
void WorkspaceRequestPipeline::acceptAppModelDisclosure(const std::string& answer,
                                                        const PLOVENRequestSnapshot& snapshot,
                                                        std::size_t sessionIndex) {
    if (sessionIndex >= host_.sessions().size()) return;
    const PLOVENTurn question = requestUserTurn(snapshot);
    // Starts as a copy of the question, so whatever is not overwritten below, such as createdAt,
    // stays the same in both turns. The new id keeps the two apart, and the origin marks the text
    // as the app's and not the model's.
    PLOVENTurn reply = question;
    reply.id = UUID::random();
    reply.role = PLOVENTurnRole::assistant;
    reply.text = answer;
    reply.completedAt = Date::now();
    reply.origin = PLOVENTurnOrigin::appModelDisclosure;

    host_.updateCompanionLastActiveTitleIfNeeded(sessionIndex, question.createdAt);
    // Read after the title update, so that the copy includes it and replaceSession does not put
    // the old title back.
    PLOVENSession session = host_.sessions()[sessionIndex];
    session.turns.push_back(question);
    session.turns.push_back(reply);
    session.updatedAt = Date::now();
    host_.replaceSession(session);
    host_.persist(session);
    host_.announceAssistantTurnUpdate(session.id, reply, false);
}

// Rebuilds the persona this session and model should have and compares it as a whole with the
// snapshot's. A missing session, catalogue or catalogue entry makes the snapshot invalid, because
// nothing can then be rebuilt.
bool WorkspaceRequestPipeline::personaSnapshotIsValid(const PLOVENRequestSnapshot& snapshot,
                                                      const UUID& sessionID) const {
    const PLOVENSession* found = findSession(sessionID);
    if (!found) return false;
    // A request without a persona is valid only while its session has no companion.
    if (!snapshot.persona) return !found->companionCharacter;
    const PLOVENPersonaSnapshot& persona = *snapshot.persona;
    if (!persona.isValid(snapshot.modelID, snapshot.modelRevision)) return false;
    const auto& catalogue = host_.localModels().catalogue();
    if (!catalogue) return false;
    const auto model = std::ranges::find_if(catalogue->models, [&](const CuratedModel& candidate) {
        return candidate.id == snapshot.modelID &&
               candidate.revision == std::optional<std::string>(snapshot.modelRevision);
    });
    if (model == catalogue->models.end()) return false;
    std::optional<PLOVENPersonaSnapshot> expected;
    if (found->companionCharacter) {
        // Rebuilt with the name from the snapshot, not the one stored now, so that changing the
        // name while a request waits does not invalidate it.
        expected = PLOVENPersonaSnapshot::ploven(*model, persona.userFriendlyName);
    } else if (persona.profileVersion == PLOVENPersonaSnapshot::legacySessionPersonalisationProfileVersion) {
        // A snapshot with the legacy profile version is compared with a persona built the legacy
        // way, since the present form would not be expected to equal it.
        expected = PLOVENPersonaSnapshot::legacyPersonalisedSession(*model, persona.userFriendlyName);
    } else {
        expected = PLOVENPersonaSnapshot::personalisedSession(*model, persona.userFriendlyName);
    }
    return expected && *expected == persona;
}

// Tests whether the session still selects the model the request started from. After a fallback
// that is the original model: with A selected and the request moved to B, the session has to be
// still on A, and selecting B in the meantime counts as a change.
bool WorkspaceRequestPipeline::sessionSelectionMatches(const PLOVENSession& session,
                                                       const PLOVENRequestSnapshot& snapshot) {
    const std::string& modelID = snapshot.fallbackFromModelID ? *snapshot.fallbackFromModelID : snapshot.modelID;
    const std::string& revision = snapshot.fallbackFromModelID
                                      ? snapshot.fallbackFromModelRevision.value_or(std::string())
                                      : snapshot.modelRevision;
    // A fallback that does not record the original revision never matches, so the empty string
    // substituted above does not reach the comparison.
    if (snapshot.fallbackFromModelID && !snapshot.fallbackFromModelRevision) return false;
    return session.selectedModelID == modelID && session.selectedModelRevision == revision;
}

}  // namespace ploven
