// Preflight measurement and generation of the engine: one prompt path for both, so that the measured
// count is the count the generation reports.

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENDORUravuza/Engine/TensorRuntimeEngine.hpp"

#include "PLOVENCore/OutputFormats/PLOVENGenerationRepetitionGuard.hpp"
#include "PLOVENCore/OutputFormats/PLOVENRuntimeReasoningProjector.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "Libraries/LM/ChatSession.hpp"
#include "Libraries/LM/Loading/TokenizerLoader.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

namespace {

// Both sides of the resize target that inputProcessing hands to the preflight count and to the
// chat session.
constexpr int inputImageSide = 512;
constexpr int repetitionContextTokens = 64;

// Shared by countPromptTokens and performGeneration. If the two used different image sizes, the
// measured prompt count could differ from the one the generation reports.
lm::UserInput::Processing inputProcessing() { return {std::pair{inputImageSide, inputImageSide}}; }

bool hasPDF(const std::vector<RuntimeMediaReference>& media) {
    return std::any_of(media.begin(), media.end(),
                       [](const RuntimeMediaReference& reference) { return reference.kind == PLOVENMediaKind::pdf; });
}

// A null token means the caller offers no way to cancel, so the check passes.
void checkCancelled(const std::shared_ptr<PLOVENFlashCancellation>& token) {
    if (token && token->cancelled()) throw TaskCancellationError();
}

// The Flash path's own cancellation error reads as the engine's.
template <class Work>
auto flashWork(Work&& work) {
    try {
        return work();
    } catch (const std::system_error& error) {
        // Only the operation_canceled code is translated. Any other system_error is rethrown
        // unchanged, and exceptions of other types pass through without being caught here.
        if (error.code() == std::make_error_code(std::errc::operation_canceled)) throw TaskCancellationError();
        throw;
    }
}

// A request without a contract is accepted. One that names another runtime adapter is refused by
// both the Flash preflight and the Flash generation.
bool acceptsFlashContract(const std::optional<PLOVENReasoningOutputContract>& contract) {
    return !contract || contract->runtimeAdapter == PLOVENReasoningRuntimeAdapter::qwenFlashThinking;
}

// Takes the list by value so that each descriptor can be moved out, while the reference and URL
// are copied. Callers give up their list with std::move.
std::vector<PLOVENFlashMedia> flashMedia(std::vector<EngineModelInput::ResolvedMedia> resolved) {
    std::vector<PLOVENFlashMedia> media;
    for (auto& entry : resolved) media.push_back({entry.reference, entry.url, std::move(entry.descriptor)});
    return media;
}

// Preflight parks a preparation under this key and generation looks it up with a key built here
// too. Both must pass the same fields, or the parked work would not be matched.
PLOVENFlashPreparedInputKey preparedInputKey(const UUID& requestID, const UUID& sessionID, const std::string& modelID,
                                             const std::string& revision, const std::vector<RuntimeMediaReference>& media,
                                             const std::optional<PLOVENReasoningOutputContract>& contract,
                                             std::optional<bool> thinking, const std::string& prompt,
                                             const std::optional<RuntimeZuvozEvorRequest>& configuration,
                                             const std::optional<std::string>& instructions) {
    // The prompt, configuration and instructions enter the key only through the fingerprint, while
    // the media list is both a field of its own and part of the fingerprint.
    return {requestID, sessionID, modelID, revision, media, contract, thinking,
            RuntimeZuvozEvorRequest::payloadFingerprint(prompt, media, configuration, instructions)};
}

std::int64_t preparedTokenCount(lm::ModelContainer& container, const lm::UserInput& input) {
    return container.perform([&](lm::ModelContext& context) { return context.processor->prepare(input).text.length(); });
}

// The tokens are converted to plain integers inside perform, so no tensor leaves the container's
// context.
std::vector<int> preparedTokens(lm::ModelContainer& container, const lm::UserInput& input) {
    return container.perform(
        [&](lm::ModelContext& context) { return context.processor->prepare(input).text.tokens.toVector<int>(); });
}

RuntimeGenerationStopReason stopReason(lm::GenerateStopReason reason) {
    switch (reason) {
        case lm::GenerateStopReason::stop: return RuntimeGenerationStopReason::stop;
        case lm::GenerateStopReason::length: return RuntimeGenerationStopReason::length;
        // Cancelled leaves the switch and shares the return below it, which also covers a value
        // outside the listed cases.
        case lm::GenerateStopReason::cancelled: break;
    }
    return RuntimeGenerationStopReason::cancelled;
}

}  // namespace

lm::GenerateParameters TensorRuntimeEngine::generationParameters(std::string_view modelID, std::int64_t maxTokens) {
    lm::GenerateParameters parameters;
    // The library takes an int, so the 64-bit request is clamped first: -5 becomes 0, and
    // 3,000,000,000 becomes 2,147,483,647 instead of wrapping to a negative limit.
    parameters.maxTokens = static_cast<int>(std::clamp<std::int64_t>(maxTokens, 0, std::numeric_limits<int>::max()));
    parameters.repetitionPenalty = 1.1f;
    parameters.repetitionContextSize = repetitionContextTokens;
    // These values override the defaults set above for this one model. A repetition penalty of 1.0
    // leaves the token scores unchanged, which turns the penalty off.
    if (modelID == EngineAllocatorLimits::nemotronModelID) {
        parameters.temperature = 1.0f;
        parameters.topP = 0.95f;
        parameters.repetitionPenalty = 1.0f;
    }
    return parameters;
}

// MARK: input

EngineModelInput::Delivery TensorRuntimeEngine::deliver(const ResolvedModel& resolved,
                                                        const std::optional<nlohmann::ordered_json>& context,
                                                        const std::string& prompt,
                                                        const std::optional<std::string>& instructions) {
    using EngineModelInput::PersonaDeliveryMode;
    // Without instructions there is no persona to place, so the prompt goes through unchanged and
    // no template is probed.
    if (!instructions) return {prompt, std::nullopt};
    // The key covers the revision and the template context as well as the model, because each of
    // them can change how the template renders a system message.
    const std::string key = EngineModelInput::personaKey(resolved.modelID, resolved.model.revision, context);
    {
        // The lock covers only the lookup. The probes below run without it, so two requests may
        // probe the same key at once, and the later one stores its result over the earlier.
        const std::lock_guard lock(mutex_);
        if (const auto found = personaDeliveryModes_.find(key); found != personaDeliveryModes_.end()) {
            return EngineModelInput::applyPersona(found->second, prompt, *instructions);
        }
    }
    lm::ModelContainer& container = *resolved.model.container;
    // This baseline sits outside the try block on purpose: a template that fails even on a plain
    // user prompt raises its error to the caller instead of being recorded as one that refuses the
    // system role.
    const std::vector<int> userOnly = preparedTokens(
        container, EngineModelInput::userInput(EngineModelInput::processorProbePrompt, {}, std::nullopt, context));
    // Framing the persona into the user turn is the fallback. It stays in place when the system
    // probe throws or renders the same tokens as the baseline.
    PersonaDeliveryMode mode = PersonaDeliveryMode::framedUser;
    try {
        const std::vector<int> withSystem =
            preparedTokens(container, EngineModelInput::userInput(EngineModelInput::processorProbePrompt, {},
                                                                  EngineModelInput::systemProbeInstructions, context));
        // A template that drops the system message renders both alike.
        if (withSystem != userOnly) mode = PersonaDeliveryMode::system;
    } catch (const TaskCancellationError&) {
        // A cancelled probe says nothing about the template. Passing it on here keeps the fallback
        // mode from being stored for later requests.
        throw;
    } catch (const std::exception&) {
        // The template refuses the system role.
        logIgnoredFailure(*logger(serviceLogSubsystem, "Engine"), "The chat template renders no system message");
    }
    {
        const std::lock_guard lock(mutex_);
        personaDeliveryModes_[key] = mode;
    }
    return EngineModelInput::applyPersona(mode, prompt, *instructions);
}

// Dereferences the container without a check, so the caller must have made sure there is one, as
// measurePreflight does before the call.
std::int64_t TensorRuntimeEngine::countPromptTokens(const ResolvedModel& resolved,
                                                    const PreflightMeasurementRequest& request) {
    const auto context =
        EngineModelInput::templateContext(resolved.modelID, request.reasoningContract, request.modelThinkingEnabled);
    // The Nemotron model is never counted on plain text: its template carries the thinking switch.
    if (resolved.modelID == EngineAllocatorLimits::nemotronModelID &&
        !resolved.model.container->perform([](lm::ModelContext& model) { return model.tokenizer->hasChatTemplate(); })) {
        throw lm::MissingChatTemplateError();
    }
    const EngineModelInput::Delivery delivery = deliver(resolved, context, request.prompt, request.instructions);
    std::vector<EngineModelInput::ResolvedMedia> media;
    if (!request.media.empty()) {
        // Media references are resolved against a session, so media without a session ID is
        // refused before the optional is dereferenced.
        if (!request.sessionID) throw EngineError(EngineError::Code::invalidMediaReference);
        media = EngineModelInput::resolveMediaReferences(request.media, *request.sessionID,
                                                         resolved.model.inputModalities);
    }
    // The chat session of the generation builds this same input (instructions, turn, media, context,
    // processing), so the count is the one its completion reports.
    lm::UserInput input = EngineModelInput::userInput(delivery.prompt, media, delivery.instructions, context);
    // Must match the processing that performGeneration passes to its chat session.
    input.processing = inputProcessing();
    return preparedTokenCount(*resolved.model.container, input);
}

// MARK: preflight

PreflightMeasurement TensorRuntimeEngine::measurePreflight(const PreflightMeasurementRequest& request) {
    std::unique_lock lock(mutex_);
    ResolvedModel resolved = resolveWarmModelLocked(request.modelID, request.revision);
    // The lease is opened under the lock and has to be closed on every way out, which endLease
    // does both for the two returns and for the catch block.
    const std::optional<UUID> lease = allocatorLimits_.beginCachePolicy(resolved.modelID);
    if (WarmModel* model = warmModelLocked(resolved.modelID)) markUsedLocked(*model);
    // Measuring runs unlocked: deliver and measureFlashPreflight take mutex_ themselves, and
    // holding it here would keep cancelGeneration waiting until the count is done. From here on
    // only the copy in resolved is used.
    lock.unlock();
    const auto endLease = [&] {
        const std::lock_guard relock(mutex_);
        allocatorLimits_.endCachePolicy(lease);
    };
    try {
        // Checked before any work, since both results dereference the profile when they are built.
        if (!resolved.model.requestMemoryProfile) throw EngineError(EngineError::Code::requestMemoryProfileUnavailable);
        checkCancelled(request.cancellation);
        // Flash models take their own path before the container is examined. The checks below then
        // refuse an evor configuration, a missing container and PDF media for the other models.
        if (resolved.model.flash) {
            PreflightMeasurement measurement = measureFlashPreflight(resolved, request);
            endLease();
            return measurement;
        }
        if (request.zuvozEvor || !resolved.model.container) throw EngineError(EngineError::Code::unsupportedModelIdentity);
        if (hasPDF(request.media)) throw EngineError::unsupportedInputModality("PDF");
        const std::int64_t count = countPromptTokens(resolved, request);
        // Counting has no cancellation point of its own here, so a cancel that arrived meanwhile
        // is noticed before a result is returned.
        checkCancelled(request.cancellation);
        endLease();
        return {resolved.modelID, resolved.model.revision, count, resolved.model.modelContextTokens,
                *resolved.model.requestMemoryProfile};
    } catch (...) {
        endLease();
        throw;
    }
}

PreflightMeasurement TensorRuntimeEngine::measureFlashPreflight(const ResolvedModel& resolved,
                                                               const PreflightMeasurementRequest& request) {
    // The session ID is dereferenced below whenever media is present, so its absence has to be
    // ruled out first.
    if (!request.media.empty() && !request.sessionID) throw EngineError(EngineError::Code::invalidMediaReference);
    if (!acceptsFlashContract(request.reasoningContract)) throw EngineError(EngineError::Code::unsupportedModelIdentity);
    const auto check = [&] { checkCancelled(request.cancellation); };
    check();
    const std::shared_ptr<PLOVENFlashExecutor>& executor = resolved.model.flash;
    const PLOVENFlashHostEnvironment& host = executor->environment();
    // Set only for a request with both media and a request ID. Without a ticket the preparation
    // serves just for the count and is dropped on return.
    std::optional<UUID> ticket;
    try {
        std::vector<EngineModelInput::ResolvedMedia> resolvedMedia;
        if (!request.media.empty()) {
            if (request.requestID) {
                ticket = preparedFlashAttachments_.begin(preparedInputKey(
                    *request.requestID, *request.sessionID, resolved.modelID, resolved.model.revision, request.media,
                    request.reasoningContract, request.modelThinkingEnabled, request.prompt, request.zuvozEvor,
                    request.instructions));
            }
            // The byte callback asks the resource guard about sizes during resolution, and check
            // lets a cancel end it part way.
            resolvedMedia = EngineModelInput::resolveQwen4MediaReferences(
                request.media, *request.sessionID, resolved.model.inputModalities, std::nullopt,
                [&host](std::uint64_t bytes) { PLOVENFlashResourceGuard::require(bytes, host); }, check);
        }
        // Runs the same prepare call as the generation, so the count is the length of the token
        // list the generation would use. No progress callback is passed, because a preflight
        // reports none.
        PLOVENFlashExecutor::Prepared prepared = flashWork([&] {
            return PLOVENFlashExecutor::prepare(executor->native(), executor->standardQwen4(), request.prompt,
                                                flashMedia(std::move(resolvedMedia)), request.zuvozEvor,
                                                request.modelThinkingEnabled, request.instructions,
                                                request.cancellation.get(), {}, host);
        });
        check();
        // Read before the store below, which moves the preparation away.
        const auto promptTokens = static_cast<std::int64_t>(prepared.tokens.size());
        if (ticket) {
            bool park = false;
            {
                const std::lock_guard lock(mutex_);
                const WarmModel* warm = warmModelLocked(resolved.modelID);
                // The model may have been unloaded or replaced while the preparation ran without
                // the lock. Comparing the executor pointers makes sure that only work for the
                // model still warm is kept.
                park = warm && warm->flash == executor;
            }
            const auto sample = host.sampleHost();
            // Kept only while host memory pressure is normal. A sample without a snapshot counts
            // as unknown and the preparation is discarded.
            park = park && sample.snapshot && sample.snapshot->pressure == LocalMemoryPressure::normal;
            if (park) {
                // The charge is computed in its own statement because the next one moves the
                // preparation it is read from.
                const std::uint64_t charge = prepared.retentionCharge(request.zuvozEvor, request.media);
                preparedFlashAttachments_.store(std::move(prepared), charge, *ticket);
            } else {
                preparedFlashAttachments_.discard(*ticket);
            }
        }
        return {resolved.modelID, resolved.model.revision, promptTokens, executor->native().contextLimit(),
                *resolved.model.requestMemoryProfile};
    } catch (...) {
        // Gives the ticket back when anything after begin fails, so no unfinished entry stays
        // behind for this request.
        if (ticket) preparedFlashAttachments_.discard(*ticket);
        throw;
    }
}

// MARK: generation

bool TensorRuntimeEngine::generationCancelledLocked(const std::string& modelID, const UUID& requestID) const {
    // The caller must hold mutex_. Either mark is enough, so a cancel is still seen through the
    // request ID when the model's entry is no longer in the map.
    const auto found = warmModels_.find(modelID);
    return (found != warmModels_.end() && found->second.generationCancelled) ||
           cancelledGenerationRequestIDs_.contains(requestID);
}

RuntimeGenerationMetrics TensorRuntimeEngine::generate(const GenerationRequest& request,
                                                       const ProgressCallback& onProgress, const ChunkCallback& onChunk) {
    std::unique_lock lock(mutex_);
    std::optional<ResolvedModel> resolved;
    try {
        resolved = resolveWarmModelLocked(request.modelID, request.revision);
        // The limit is one generation per model, not one for the whole engine.
        if (resolved->model.generationActive) throw EngineError(EngineError::Code::generationAlreadyActive);
    } catch (...) {
        lock.unlock();
        // Nothing has been marked active yet, so exitGeneration does not run on this path. The
        // preparation that a preflight may have parked for the request must therefore be dropped
        // here.
        preparedFlashAttachments_.discardRequest(request.requestID);
        throw;
    }
    const std::string modelID = resolved->modelID;
    const std::optional<UUID> lease = allocatorLimits_.beginCachePolicy(modelID);
    // Used only while the lock is held. After the unlock, the generation works on its own copy and
    // reaches the shared entry again through a fresh lookup.
    WarmModel& marked = *warmModelLocked(modelID);
    marked.generationActive = true;
    marked.generationCancelled = false;
    marked.activeGenerationRequestID = request.requestID;
    // Each run gets a new token, so a cancel of an earlier run cannot stop this one.
    if (marked.flash) marked.flashCancellation = std::make_shared<PLOVENFlashCancellation>();
    markUsedLocked(marked);
    // The copy was taken before the token existed, so the token is added by hand.
    // performFlashGeneration dereferences it, and cancelGeneration signals the same object through
    // the shared entry.
    resolved->model.flashCancellation = marked.flashCancellation;
    lock.unlock();

    // The model's copy (and with it the container) goes before the exit sequence runs, so a model that
    // unloadAll waits for is released when it is reported.
    const auto run = [&](ResolvedModel model) {
        if (model.model.flash) return performFlashGeneration(model, request, onProgress, onChunk);
        if (request.zuvozEvor || !model.model.container) throw EngineError(EngineError::Code::unsupportedModelIdentity);
        if (hasPDF(request.media)) throw EngineError::unsupportedInputModality("PDF");
        return performGeneration(model, request, onChunk);
    };
    RuntimeGenerationMetrics metrics;
    try {
        // The exchange empties resolved and moves the model into the parameter of run, so it is
        // destroyed when the call ends, by return or by exception, and before exitGeneration.
        metrics = run(*std::exchange(resolved, std::nullopt));
    } catch (...) {
        exitGeneration(modelID, request.requestID, lease);
        throw;
    }
    exitGeneration(modelID, request.requestID, lease);
    return metrics;
}

void TensorRuntimeEngine::exitGeneration(const std::string& modelID, const UUID& requestID,
                                         const std::optional<UUID>& lease) {
    {
        const std::lock_guard lock(mutex_);
        cancelledGenerationRequestIDs_.erase(requestID);
        const auto found = warmModels_.find(modelID);
        // The entry may be gone or may belong to another request by now. Matching the request ID
        // keeps this exit from clearing the state of a generation it does not own.
        if (found != warmModels_.end() && found->second.activeGenerationRequestID == requestID) {
            WarmModel& model = found->second;
            model.generationActive = false;
            model.generationCancelled = false;
            model.activeGenerationRequestID.reset();
            model.flashCancellation.reset();
            // An unload requested during the run is completed here. It comes last because model
            // refers into the entry being erased.
            if (model.unloadPending) warmModels_.erase(found);
        }
        // The cache is reclaimed before the lease ends, with both steps under the same lock.
        allocatorLimits_.reclaimCache("generationTerminal");
        allocatorLimits_.endCachePolicy(lease);
    }
    // Sent after the state was changed under mutex_, so a waiter that checks its condition again
    // sees the generation as ended.
    generationExited_.notify_all();
    preparedFlashAttachments_.discardRequest(requestID);
}

// Returns true if a running generation or a measurement was cancelled. The parked preparation is
// dropped either way, but dropping it alone does not count as a cancel.
bool TensorRuntimeEngine::cancelGeneration(const UUID& requestID) {
    const bool preflightCancelled = measuringFlashAttachments_.cancel(requestID);
    preparedFlashAttachments_.discardRequest(requestID);
    const std::lock_guard lock(mutex_);
    for (auto& [id, model] : warmModels_) {
        if (model.generationActive && model.activeGenerationRequestID == requestID) {
            model.generationCancelled = true;
            if (model.flashCancellation) model.flashCancellation->cancel();
            // Recorded only for an active request, whose exitGeneration erases it again. Recording
            // unknown IDs would leave entries that no exit removes.
            cancelledGenerationRequestIDs_.insert(requestID);
            return true;
        }
    }
    return preflightCancelled;
}

RuntimeGenerationMetrics TensorRuntimeEngine::performFlashGeneration(const ResolvedModel& resolved,
                                                                    const GenerationRequest& request,
                                                                    const ProgressCallback& onProgress,
                                                                    const ChunkCallback& onChunk) {
    if (!acceptsFlashContract(request.reasoningContract)) throw EngineError(EngineError::Code::unsupportedModelIdentity);
    const std::shared_ptr<PLOVENFlashCancellation> token = resolved.model.flashCancellation;
    const std::shared_ptr<PLOVENFlashExecutor>& executor = resolved.model.flash;
    const PLOVENFlashHostEnvironment& host = executor->environment();
    const auto check = [&] { checkCancelled(token); };
    return flashWork([&] {
        std::optional<PLOVENFlashExecutor::Prepared> prepared;
        std::vector<EngineModelInput::ResolvedMedia> resolvedMedia;
        if (!request.media.empty()) {
            // Media is resolved again even if a parked preparation turns up afterwards, so
            // references that no longer resolve fail the request instead of being hidden by the
            // reuse.
            resolvedMedia = EngineModelInput::resolveQwen4MediaReferences(
                request.media, request.sessionID, resolved.model.inputModalities, std::nullopt,
                [&host](std::uint64_t bytes) { PLOVENFlashResourceGuard::require(bytes, host); }, check);
            prepared = preparedFlashAttachments_.take(preparedInputKey(
                request.requestID, request.sessionID, resolved.modelID, resolved.model.revision, request.media,
                request.reasoningContract, request.modelThinkingEnabled, request.prompt, request.zuvozEvor,
                request.instructions));
            if (prepared) {
                // Reuse skips prepare, so the guard is asked here with zero additional bytes
                // before the generation goes on.
                PLOVENFlashResourceGuard::require(0, host);
                allocatorLimits_.logger()->info("Qwen attachment preparation reused");
            } else {
                allocatorLimits_.logger()->info("Qwen attachment preparation repeated");
            }
        }
        // Reached for text-only requests and when no parked preparation matched. Progress is
        // reported here, unlike in the preflight.
        if (!prepared) {
            prepared = PLOVENFlashExecutor::prepare(executor->native(), executor->standardQwen4(), request.prompt,
                                                    flashMedia(std::move(resolvedMedia)), request.zuvozEvor,
                                                    request.modelThinkingEnabled, request.instructions, token.get(),
                                                    onProgress, host);
        }
        check();
        return executor->generate(*prepared, request.requestID, request.maxTokens, *token, request.reasoningContract,
                                  PLOVENFlashExecutor::prefillChunkTokens, {}, onProgress, onChunk);
    });
}

RuntimeGenerationMetrics TensorRuntimeEngine::performGeneration(const ResolvedModel& resolved,
                                                                const GenerationRequest& request,
                                                                const ChunkCallback& onChunk) {
    const std::string& modelID = resolved.modelID;
    const bool nemotron = modelID == EngineAllocatorLimits::nemotronModelID;
    const auto context = EngineModelInput::templateContext(modelID, request.reasoningContract, request.modelThinkingEnabled);
    const EngineModelInput::Delivery delivery = deliver(resolved, context, request.prompt, request.instructions);
    if (nemotron) {
        if (!request.media.empty()) throw EngineError::unsupportedInputModality("media");
        // The prompt is counted before the session is created, so a request that cannot fit fails
        // without streaming anything.
        const std::int64_t promptTokens = preparedTokenCount(
            *resolved.model.container, EngineModelInput::userInput(delivery.prompt, {}, delivery.instructions, context));
        const auto window = resolved.model.modelContextTokens;
        const auto total = checkedAdd(promptTokens, request.maxTokens);
        // Prompt and output must fit the window together. With a window of 4096 and a prompt of
        // 3000, a maximum of 1096 passes and 1097 is refused. A missing window, a non-positive
        // count and a sum that overflows are refused too.
        if (!window || *window < 1 || promptTokens < 1 || request.maxTokens < 1 || !total || *total > *window) {
            throw EngineError(EngineError::Code::modelContextExceeded);
        }
    }
    lm::ChatSession session(resolved.model.container, delivery.instructions, {}, inputProcessing(), context);
    session.setGenerateParameters(generationParameters(modelID, request.maxTokens));

    std::optional<PLOVENRuntimeReasoningProjector> projector;
    if (request.reasoningContract) {
        // Only the Nemotron adapter follows the request's thinking switch, and an absent switch
        // counts as off. With any other adapter the projector is told that thinking is on.
        const bool thinking = request.reasoningContract->runtimeAdapter == PLOVENReasoningRuntimeAdapter::nemotronThinking
                                  ? request.modelThinkingEnabled.value_or(false)
                                  : true;
        projector = PLOVENRuntimeReasoningProjector::make(*request.reasoningContract, thinking);
    }
    PLOVENGenerationRepetitionGuard guard;

    std::vector<EngineModelInput::ResolvedMedia> media;
    if (!request.media.empty()) {
        std::set<PLOVENModelInputModality> modalities;
        {
            // Reads the modalities from the shared entry under the lock. If the model is no longer
            // warm, the set stays empty.
            const std::lock_guard lock(mutex_);
            if (const WarmModel* model = warmModelLocked(modelID)) modalities = model->inputModalities;
        }
        media = EngineModelInput::resolveMediaReferences(request.media, request.sessionID, modalities);
    }
    EngineModelInput::MediaLists lists = EngineModelInput::mediaLists(media);

    std::optional<lm::GenerateCompletionInfo> completion;
    bool cancelled = false;
    bool repetitive = false;
    // Stopping the library's stream ends it with the reason cancelled; the engine then fails instead.
    // The Nemotron model's caches are released as soon as its stream ends, however it ends.
    const auto release = [&] {
        if (!nemotron) return;
        // Pending work is finished before the session is cleared and again after it, so clearCache
        // comes last, when the buffers are no longer in use.
        session.synchronize();
        tensor::synchronize();
        session.clear();
        session.synchronize();
        tensor::synchronize();
        allocatorLimits_.allocator().clearCache();
    };
    try {
        session.streamResponse(delivery.prompt, std::move(lists.images), std::move(lists.videos), std::move(lists.audios),
                               [&](const lm::Generation& element) {
                                   // Once a stop was asked for, elements that still arrive are
                                   // ignored: they reach neither the callback nor completion.
                                   if (cancelled || repetitive) return lm::GenerateDisposition::stop;
                                   {
                                       // The lock is held for the check alone. onChunk runs
                                       // without it, so a slow callback does not block other
                                       // requests and may itself call cancelGeneration.
                                       const std::lock_guard lock(mutex_);
                                       if (generationCancelledLocked(modelID, request.requestID)) {
                                           cancelled = true;
                                           return lm::GenerateDisposition::stop;
                                       }
                                   }
                                   if (const auto* chunk = std::get_if<std::string>(&element)) {
                                       const auto update = projector ? projector->append(*chunk) : std::nullopt;
                                       onChunk(*chunk, update);
                                       // The guard sees the chunk after it was delivered, so the
                                       // caller has already received the text that trips it before
                                       // the error is thrown.
                                       if (guard.append(*chunk)) {
                                           repetitive = true;
                                           return lm::GenerateDisposition::stop;
                                       }
                                   } else if (const auto* info = std::get_if<lm::GenerateCompletionInfo>(&element)) {
                                       completion = *info;
                                   }  // tool calls are not used here
                                   return lm::GenerateDisposition::more;
                               });
        // The stream ends normally after a stop, so the flags set in the callback are turned into
        // errors here, inside the try block, where the release still runs.
        if (cancelled) throw TaskCancellationError();
        if (repetitive) throw EngineError(EngineError::Code::repetitiveOutputDetected);
    } catch (...) {
        release();
        throw;
    }
    release();
    if (projector) {
        // The projector may still hold text back when the stream ends. It is delivered with an
        // empty raw chunk, so the raw output gains nothing.
        if (const auto update = projector->finalize()) onChunk("", update);
    }
    // Without the closing info there are no counts or times to report, so the request fails even
    // though its chunks were delivered.
    if (!completion) throw EngineError(EngineError::Code::completionMetadataMissing);
    RuntimeGenerationMetrics metrics{completion->promptTokenCount, completion->generationTokenCount,
                                     completion->promptTime, completion->generateTime,
                                     stopReason(completion->stopReason)};
    metrics.validate();
    return metrics;
}

}  // namespace ploven
