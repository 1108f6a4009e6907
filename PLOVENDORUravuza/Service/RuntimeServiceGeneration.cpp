// RuntimeService: the generation task of one accepted stream.

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Service/RuntimeEventEmitter.hpp"
#include "PLOVENDORUravuza/Service/RuntimeService.hpp"

namespace ploven {

namespace {

// One text serves three refusals: another stream already holds the request, the loaded model has
// no matching approved envelope, or the reservation cannot be activated. The static is built once,
// on first use, and that is thread-safe, so the returned reference stays valid.
const std::string& reservationMismatchMessage() {
    static const std::string message = "Generation requires the matching prepared Local memory reservation from protocol-v" +
                                       std::to_string(RuntimeContract::protocolVersion) + " preflight.";
    return message;
}

// Ends a stream whose token counts fail validation after the model has run, in place of a
// completed or cancelled event.
const std::string& completionMetricsMessage() {
    static const std::string message = "Authoritative runtime completion metrics did not match the exact protocol-v" +
                                       std::to_string(RuntimeContract::protocolVersion) +
                                       " prompt and output reservation.";
    return message;
}

// Whatever emit throws passes through to the caller, which decides whether a report that failed
// can still be answered.
void emitFailure(RuntimeEventEmitter& emitter, RuntimeErrorCode code, std::string message) {
    emitter.emit(RuntimeEventKind::failed, {.errorCode = code, .message = std::move(message)});
}

}  // namespace

// Claims the request, runs the checked generation, then gives back the scheduler's reservation,
// the reasoning entry and the claim, in that order. A generation that fails but is reported
// through an event still returns null; the result holds an exception only when sending a report
// threw.
std::exception_ptr RuntimeService::runGeneration(const RuntimeCommand& command,
                                                 const std::shared_ptr<RuntimeEventEmitter>& emitter,
                                                 bool featureEnabled) {
    std::exception_ptr replyError;
    if (!streams_.claim(command.requestID, emitter)) {
        // Another stream generates this request: its reservation and reasoning entry are its own.
        try {
            emitFailure(*emitter, RuntimeErrorCode::outputBudgetFailed, reservationMismatchMessage());
        } catch (...) {
            replyError = std::current_exception();
        }
        // Returns ahead of the cleanup below, which goes by request ID and would take away what
        // the first stream is still using.
        return replyError;
    }
    // From here the stream, not the client that prepared it, gives the request back.
    clientRequests_.forget(command.requestID);
    // Nothing may escape past this point, or the releases below would be skipped and the request
    // would stay claimed.
    try {
        runCheckedGeneration(command, *emitter, featureEnabled);
    } catch (...) {
        // The error path's own report could not be delivered.
        replyError = std::current_exception();
    }
    try {
        requestScheduler_->releaseRequestAndReevaluate(command.requestID);
    } catch (...) {
        // The release is attempted once; the reply follows whatever it answered.
        logIgnoredFailure(*logger(serviceLogSubsystem, "RequestAdmission"), "Releasing a generation's request", spdlog::level::warn);
    }
    // An entry a refusal left before taking it would otherwise wait for a cancel that never comes.
    reasoningRequestRegistry_.remove(command.requestID);
    // Comes last: while the claim stands, a second stream of this ID is refused, so the two
    // removals above cannot hit anything that stream relies on.
    streams_.release(command.requestID, *emitter);
    return replyError;
}

// Runs the checks in order, then the model. The first check that fails emits one failed event and
// returns normally, leaving all giving back to runGeneration. The try spans the whole body, so an
// exception from any step, an emit included, ends in the handler at the bottom.
void RuntimeService::runCheckedGeneration(const RuntimeCommand& command, RuntimeEventEmitter& emitter,
                                          bool featureEnabled) {
    try {
        if (!featureEnabled) {
            emitFailure(emitter, RuntimeErrorCode::serviceUnavailable,
                        "Local tensor library generation is disabled by the verified feature policy.");
            return;
        }
        const std::optional<ModelIdentity> loaded = engine_->loadedIdentity(command.modelID, command.revision);
        // A model that is not loaded gets end() as well, so the test below covers both cases. Its
        // order matters: loaded and envelope are dereferenced only after both are known to be
        // present.
        const auto envelope = loaded ? approvedEnvelopes_.find(loaded->modelID) : approvedEnvelopes_.end();
        if (!loaded || envelope == approvedEnvelopes_.end() || envelope->second.revision != loaded->revision) {
            emitFailure(emitter, RuntimeErrorCode::outputBudgetFailed, reservationMismatchMessage());
            return;
        }
        const std::optional<std::uint64_t> reservedBytes = memoryManager_->requestReservationBytes(command.requestID);
        // The totals are read before activation, and their effective budget is used further down
        // to configure the allocator.
        const std::optional<LocalMemorySafetyTotals> totals = reservedBytes ? memoryManager_->snapshot() : std::nullopt;
        // Activation is reached only with a reservation and totals at hand. The command must carry
        // sessionID, prompt and maxTokens, which are dereferenced here and again when the engine
        // request is filled.
        if (!reservedBytes || !totals ||
            !requestScheduler_->activateRequest(command.requestID, *command.sessionID, loaded->modelID,
                                                loaded->revision, payloadFingerprint(command, *command.prompt),
                                                *command.maxTokens)) {
            emitFailure(emitter, RuntimeErrorCode::outputBudgetFailed, reservationMismatchMessage());
            return;
        }

        // A command without reasoning counts as a default-constructed one, so leaving the field
        // out matches a preflight that recorded the defaults.
        const RuntimeReasoningRequest reasoning = command.reasoning.value_or(RuntimeReasoningRequest{});
        const std::optional<RuntimeReasoningRequest> prepared = reasoningRequestRegistry_.take(command.requestID);
        if (!prepared || *prepared != reasoning) {
            emitFailure(emitter, RuntimeErrorCode::invalidCommand,
                        "Generation reasoning mode did not match the prepared preflight request.");
            return;
        }
        std::optional<PLOVENReasoningOutputContract> reasoningContract;
        // With reasoning disabled no contract is looked up and the engine gets an empty one. When
        // enabled, the command must name exactly the version on record for the model, and that
        // contract must validate and have a structured format.
        if (reasoning.enabled) {
            const auto found = reasoningContractsByModelID_.find(loaded->modelID);
            if (!reasoning.contractVersion || found == reasoningContractsByModelID_.end() ||
                found->second.version != *reasoning.contractVersion || !found->second.validate() ||
                found->second.format == PLOVENReasoningOutputFormat::unstructured) {
                emitFailure(emitter, RuntimeErrorCode::invalidCommand,
                            "Reasoning separation is not approved for this exact model revision and contract version.");
                return;
            }
            reasoningContract = found->second;
        }
        // A model without an allowance of its own gets the default.
        const auto allowance = transientAllowancesByModelID_.find(loaded->modelID);
        const std::uint64_t transient =
            allowance == transientAllowancesByModelID_.end() ? defaultTransientAllowanceBytes : allowance->second;
        // Runs before the started event, so an exception here reaches the client as a failure of a
        // generation that never started.
        engine_->configureAllocator(envelope->second.requiredBytes, *reservedBytes, transient,
                                    totals->effectiveBudgetBytes);

        // The refusals above send failed without this event, so a client that sees it knows that
        // every check before the model run has passed.
        emitter.emit(RuntimeEventKind::generationStarted);
        GenerationRequest request;
        request.requestID = command.requestID;
        // Model and revision come from the loaded identity that was checked above, not from the
        // command.
        request.modelID = loaded->modelID;
        request.revision = loaded->revision;
        request.prompt = *command.prompt;
        request.media = command.media.value_or(std::vector<RuntimeMediaReference>{});
        request.sessionID = *command.sessionID;
        request.maxTokens = *command.maxTokens;
        request.reasoningContract = reasoningContract;
        // Without reasoning in the command, the engine request keeps its own default for this
        // field.
        if (command.reasoning) request.modelThinkingEnabled = command.reasoning->modelThinkingEnabled;
        request.zuvozEvor = command.zuvozEvor;
        request.instructions = command.instructions;
        // The callbacks hold the emitter by reference, so they may be called only while this call
        // runs; the caller's shared pointer keeps the emitter alive that long.
        const RuntimeGenerationMetrics metrics = engine_->generate(
            request,
            [&emitter](const RuntimeRequestProgress& progress) {
                emitter.emit(RuntimeEventKind::requestProgress, {.requestProgress = progress});
            },
            [&emitter](const std::string& text, const std::optional<RuntimeReasoningOutputUpdate>& update) {
                emitter.emit(RuntimeEventKind::token, {.text = text, .reasoningUpdate = update});
            });

        // The tokens have already been sent, so a mismatch changes only the closing event.
        // Cancelled runs are checked too: one whose counts do not validate ends as failed, not as
        // cancelled.
        if (!memoryManager_->validateActiveRequestCompletion(command.requestID, metrics.promptTokenCount,
                                                             metrics.generationTokenCount)) {
            emitFailure(emitter, RuntimeErrorCode::outputBudgetFailed, completionMetricsMessage());
        } else {
            const bool cancelled = metrics.stopReason == RuntimeGenerationStopReason::cancelled;
            emitter.emit(cancelled ? RuntimeEventKind::cancelled : RuntimeEventKind::completed,
                         {.generationMetrics = metrics});
        }
        return;
    } catch (...) {
        // The error path: one attempt to report what ended the stream.
        try {
            // Rethrown to sort it by type. The specific types stand before std::exception, which
            // would otherwise catch those derived from it. An emit that throws in one of these
            // handlers leaves the function and becomes runGeneration's reply error.
            std::rethrow_exception(std::current_exception());
        } catch (const TaskCancellationError&) {
            // Carries no metrics, unlike the cancelled event above, because generate did not
            // return any.
            emitter.emit(RuntimeEventKind::cancelled);
        } catch (const EngineError& engineError) {
            emitFailure(emitter, engineError.runtimeErrorCode(), engineError.what());
        } catch (const std::exception& other) {
            emitFailure(emitter, RuntimeErrorCode::generationFailed, other.what());
        } catch (...) {
            emitFailure(emitter, RuntimeErrorCode::generationFailed, "An unknown error occurred.");
        }
        return;
    }
}

}  // namespace ploven
