// RuntimeService: the one-answer commands and the coordinated model load.

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionRefusal.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"
#include "PLOVENDORUravuza/Service/RuntimeService.hpp"
#include "PLOVENDORUravuza/Service/RuntimeServiceError.hpp"

namespace ploven {

namespace {

using ContractCode = RuntimeContractError::Code;

std::shared_ptr<spdlog::logger> memoryLog() { return logger(serviceLogSubsystem, "MemoryAdmission"); }

// Refuses the command as invalid when the field is absent; a present zero, false or empty string
// passes. The result refers into the optional itself, so it lives only as long as the command it
// was read from.
template <class T>
const T& required(const std::optional<T>& field) {
    contractError::require(field.has_value(), ContractCode::invalidCommand);
    return *field;
}

// Base of the events built here: it copies the command's request id, which lets the caller match
// the answer to its request, and leaves the other fields for the case to fill.
RuntimeEvent answer(const RuntimeCommand& command, RuntimeEventKind kind) {
    RuntimeEvent event;
    event.protocolVersion = RuntimeContract::protocolVersion;
    event.requestID = command.requestID;
    event.kind = kind;
    return event;
}

RuntimeEvent failure(const RuntimeCommand& command, RuntimeErrorCode code, std::string message) {
    RuntimeEvent event = answer(command, RuntimeEventKind::failed);
    event.errorCode = code;
    event.message = std::move(message);
    return event;
}

// The answer to whatever a case threw, by the error's type in this order.
RuntimeEvent mappedFailure(const RuntimeCommand& command, std::exception_ptr error) {
    // Rethrowing is how the stored error gets its type back. The handlers are tried from top to
    // bottom, so the specific types must stay above std::exception: RuntimeServiceError derives
    // from it and would otherwise lose its insufficientMemory code.
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancellationError&) {
        return answer(command, RuntimeEventKind::cancelled);
    } catch (const EngineError& engineError) {
        return failure(command, engineError.runtimeErrorCode(), engineError.what());
    } catch (const PLOVENFlashLoadMemoryError& memoryError) {
        // Besides code and sentence, this answer carries the host's admission record and the
        // recovery. The stop time is added only when the error is of the AtStage case, since it is
        // read from there.
        RuntimeEvent event = failure(command, RuntimeErrorCode::insufficientMemory, memoryError.what());
        event.loadMemoryAdmission = memoryError.hostAdmission();
        if (const auto* stage = std::get_if<PLOVENFlashLoadMemoryError::AtStage>(&memoryError.errorCase())) {
            event.loadStoppedAt = stage->time;
        }
        event.loadRecovery = memoryError.recovery();
        return event;
    } catch (const RuntimeServiceError& serviceError) {
        return failure(command, RuntimeErrorCode::insufficientMemory, serviceError.what());
    } catch (const LocalRequestAdmissionRefusal& refusal) {
        // The same refusal whether preflight meets it or a later queue status reads it back.
        return failure(command, RuntimeErrorCode::outputBudgetFailed, refusal.what());
    } catch (const std::exception& other) {
        // An error of no listed type gets its code from the command: a failed preflight answers
        // outputBudgetFailed, while the same exception during a load answers modelLoadFailed.
        const bool budgeted = command.kind == RuntimeCommandKind::preflight || command.kind == RuntimeCommandKind::generate;
        return failure(command, budgeted ? RuntimeErrorCode::outputBudgetFailed : RuntimeErrorCode::modelLoadFailed,
                       other.what());
    } catch (...) {
        // Reached by thrown values that are not std::exception, which have no text to pass on.
        return failure(command, RuntimeErrorCode::modelLoadFailed, "An unknown error occurred.");
    }
}

// `omitted`: keys of the record's JSON form that stay out of the log.
template <class Record>
void logRecord(std::string_view format, const Record& record, std::initializer_list<const char*> omitted = {}) {
    try {
        // The keys are erased from this JSON copy before it is formatted, so the record itself
        // stays whole and the omitted values never reach the logger.
        Json text = record.toJSON();
        for (const char* key : omitted) text.erase(key);
        memoryLog()->info(fmt::runtime(format), plainText(text));
    } catch (const std::exception&) {
        // A record without a JSON form is not logged.
        logIgnoredFailure(*memoryLog(), "A memory admission record has no JSON form");
    }
}

}  // namespace

// Turns whatever executeCase throws into an event, so the cases below can throw freely and leave
// the choice of error code to mappedFailure.
RuntimeEvent RuntimeService::execute(const RuntimeCommand& command, std::optional<ClientID> client) {
    try {
        return executeCase(command, client);
    } catch (...) {
        return mappedFailure(command, std::current_exception());
    }
}

RuntimeEvent RuntimeService::executeCase(const RuntimeCommand& command, std::optional<ClientID> client) {
    using Kind = RuntimeCommandKind;
    // First pass: the kinds listed here skip the feature gate, so a client can still negotiate,
    // read status, cancel and unload while features are disabled. A newly added kind falls to the
    // default and is gated until it is listed.
    switch (command.kind) {
        case Kind::negotiate:
        case Kind::modelLoadStatus:
        case Kind::queueStatus:
        case Kind::invalidateSessionQueue:
        case Kind::cancel:
        case Kind::unload: break;
        default:
            if (!passesFeatureGate(command.kind)) {
                return failure(command, RuntimeErrorCode::serviceUnavailable,
                               "This Local tensor library operation is disabled by the verified feature policy.");
            }
    }

    // Second pass: runs the command. There is no default, so a kind without a case reaches the
    // throw at the end.
    switch (command.kind) {
        case Kind::negotiate: return answer(command, RuntimeEventKind::negotiated);
        case Kind::load:
            // Returns only once the coordinated load has finished, so ready means the model is
            // loaded; a failed load leaves by exception.
            loadModel(required(command.modelID), required(command.revision));
            return answer(command, RuntimeEventKind::ready);
        case Kind::modelLoadStatus: {
            RuntimeEvent event = answer(command, RuntimeEventKind::loading);
            // Only the model and revision the policy matches get the engine's message; for others
            // the loading event goes out without one.
            if (PLOVENQwen4Policy::matches(command.modelID, command.revision)) {
                event.message = engine_->flashLoadStatusMessage();
            }
            return event;
        }
        case Kind::preflight: return preflight(command, client);
        case Kind::queueStatus: return queueStatus(command);
        case Kind::invalidateSessionQueue: {
            // The scheduler reports which ids it withdrew, and those ids drive the clean-up below,
            // so entries of other sessions stay.
            const std::vector<UUID> removed = requestScheduler_->removeQueuedRequests(required(command.sessionID));
            // A withdrawn request never generates: its reasoning entry goes with it.
            for (const UUID& requestID : removed) {
                reasoningRequestRegistry_.remove(requestID);
                clientRequests_.forget(requestID);
            }
            logSchedulerSnapshot("sessionQueueInvalidated");
            RuntimeEvent event = answer(command, RuntimeEventKind::queueInvalidated);
            // The number of withdrawn requests as decimal text: "2" for two, "0" when nothing was
            // queued, which is still a success.
            event.text = std::to_string(removed.size());
            return event;
        }
        case Kind::generate:
            // A single reply cannot carry a stream of events, so generate is refused here whenever
            // it passes the gate.
            return failure(command, RuntimeErrorCode::invalidCommand,
                           "Generation requires the protocol-v" + std::to_string(RuntimeContract::protocolVersion) +
                               " streaming event sink.");
        case Kind::cancel: {
            // The three cancellations are separate statements on purpose. Joined by || they would
            // stop at the first success, and a request the scheduler knows could keep its
            // generation or stream running.
            const bool scheduled = requestScheduler_->cancel(command.requestID);
            const bool generating = engine_->cancelGeneration(command.requestID);
            const bool streaming = streams_.cancel(command.requestID);
            clientRequests_.forget(command.requestID);
            // The session worker cancels through here: the request's reasoning entry goes too.
            reasoningRequestRegistry_.remove(command.requestID);
            logSchedulerSnapshot("requestCancelled");
            // One hit is enough for cancelled. With none the command fails, though the client and
            // reasoning entries have been dropped by then.
            if (scheduled || generating || streaming) return answer(command, RuntimeEventKind::cancelled);
            return failure(command, RuntimeErrorCode::invalidCommand, "No generation was active.");
        }
        case Kind::unload: return unload(command);
        case Kind::configureMemory: return configureMemory(command);
        case Kind::configureExternalMemoryHeadroom: {
            // The value is kept for later preflights, which add it to their transient allowance.
            // Unlike configureMemory, this asks for no re-evaluation of waiting requests.
            const std::uint64_t bytes = required(command.externalMemoryHeadroomBytes);
            externalMemoryHeadroomBytes_.store(bytes);
            RuntimeEvent event = answer(command, RuntimeEventKind::memoryConfigured);
            event.text = std::to_string(bytes);
            return event;
        }
        case Kind::configureFallback: return configureFallback(command);
        case Kind::configureModelRetention: {
            const std::string& modelID = required(command.modelID);
            const std::string& revision = required(command.revision);
            const bool keepInMemory = required(command.keepInMemory);
            engine_->configureRetention(modelID, revision, keepInMemory);
            RuntimeEvent event = answer(command, RuntimeEventKind::modelRetentionConfigured);
            event.text = keepInMemory ? "true" : "false";
            return event;
        }
    }
    throw RuntimeContractError(ContractCode::invalidCommand);
}

// Measures the prompt with the engine, submits the result to the scheduler, then registers the
// reasoning settings and the client for the request id. Admitted requests answer preflighted with
// their budget, waiting ones answer queued. A failure before the outcome is registered discards
// the input the engine prepared.
RuntimeEvent RuntimeService::preflight(const RuntimeCommand& command, std::optional<ClientID> client) {
    const std::string& prompt = required(command.prompt);
    const UUID& sessionID = required(command.sessionID);
    const std::int64_t maxTokens = required(command.maxTokens);

    std::optional<PLOVENReasoningOutputContract> reasoningContract;
    if (command.reasoning && command.reasoning->enabled) {
        const std::int64_t contractVersion = required(command.reasoning->contractVersion);
        const auto found = reasoningContractsByModelID_.find(required(command.modelID));
        // The end() test must come first, as the others dereference the iterator. The version must
        // match exactly: a client that asks for version 1 of a model whose contract is at 2 is
        // refused. When reasoning is absent or disabled, this block is skipped and the contract
        // stays empty.
        contractError::require(found != reasoningContractsByModelID_.end() && found->second.version == contractVersion &&
                                   found->second.validate() &&
                                   found->second.format != PLOVENReasoningOutputFormat::unstructured,
                               ContractCode::invalidCommand);
        reasoningContract = found->second;
    }

    // The model named in the command decides; if none is named, the loaded one does. With neither,
    // pinned is false, the token stays null and the cancellation checks below do nothing.
    const bool pinned = command.modelID ? *command.modelID == PLOVENQwen4Policy::modelID : [&] {
        const std::optional<ModelIdentity> loaded = engine_->loadedIdentity();
        return loaded && loaded->modelID == PLOVENQwen4Policy::modelID;
    }();
    // A second preflight of the same id is refused here and must not clean up the first's entry.
    const std::shared_ptr<PLOVENFlashCancellation> token =
        pinned ? engine_->measuringFlashAttachments().start(command.requestID) : nullptr;

    // Tells cleanUp whether the prepared input still has a use. While false, the input is
    // discarded; once true, it is kept for the generation that follows.
    bool outcomeRead = false;
    // Runs on success and on failure alike: the measuring token is dropped either way, but the
    // prepared input only on failure. It is defined after the token has started, so a refused
    // duplicate id never gets here.
    const auto cleanUp = [&] {
        if (token) engine_->measuringFlashAttachments().remove(command.requestID);
        if (!outcomeRead) engine_->discardPreparedFlashInput(command.requestID);
    };
    const auto checkCancellation = [&] {
        if (token && token->cancelled()) throw TaskCancellationError();
    };
    try {
        PreflightMeasurementRequest measurementRequest;
        measurementRequest.requestID = command.requestID;
        measurementRequest.modelID = command.modelID;
        measurementRequest.revision = command.revision;
        measurementRequest.prompt = prompt;
        measurementRequest.media = command.media.value_or(std::vector<RuntimeMediaReference>{});
        measurementRequest.sessionID = sessionID;
        measurementRequest.reasoningContract = reasoningContract;
        if (command.reasoning) measurementRequest.modelThinkingEnabled = command.reasoning->modelThinkingEnabled;
        measurementRequest.zuvozEvor = command.zuvozEvor;
        measurementRequest.instructions = command.instructions;
        measurementRequest.cancellation = token;
        // The command may leave out the model, so the steps below take id and revision from the
        // measurement, not from the command.
        const PreflightMeasurement measurement = engine_->measurePreflight(measurementRequest);

        const auto allowance = transientAllowancesByModelID_.find(measurement.modelID);
        // A model without an allowance of its own gets the default of 2 GiB.
        const std::uint64_t transient =
            allowance == transientAllowancesByModelID_.end() ? defaultTransientAllowanceBytes : allowance->second;
        // Sum of the external headroom and the model's allowance: 1 GiB configured plus the
        // default 2 GiB reserves 3 GiB. A sum beyond 64 bits gives no value and is refused, where
        // a wrapped one would reserve far too little.
        const std::optional<std::uint64_t> headroom = checkedAdd(externalMemoryHeadroomBytes_.load(), transient);
        contractError::require(headroom.has_value(), ContractCode::invalidCommand);
        // Last look before the scheduler is involved: a cancellation seen here has no reservation
        // to undo, only the token and the prepared input.
        checkCancellation();

        LocalRequestAdmissionRequest request;
        request.requestID = command.requestID;
        request.sessionID = sessionID;
        request.modelID = measurement.modelID;
        request.revision = measurement.revision;
        request.requestedMaxOutputTokens = maxTokens;
        request.exactPromptTokens = measurement.exactPromptTokens;
        request.transmittedTextSHA256 = payloadFingerprint(command, prompt);
        request.validatedModelContextTokens = measurement.validatedModelContextTokens;
        request.runtimeOutputCapTokens = runtimeOutputCapTokens;
        request.reservedHeadroomBytes = *headroom;
        request.profile = measurement.requestMemoryProfile;
        const LocalRequestSchedulingOutcome outcome = requestScheduler_->submit(request, Date::now());

        // Follows submit, so a submission that throws leaves no entry behind. A command without
        // reasoning stores a default one, so each submitted request has an entry.
        reasoningRequestRegistry_.set(command.requestID, command.reasoning.value_or(RuntimeReasoningRequest{}));
        try {
            // A cancellation may have arrived during submit. The request is then withdrawn and its
            // entry removed here, and the outer handler discards the prepared input, as
            // outcomeRead is still false.
            checkCancellation();
        } catch (const TaskCancellationError&) {
            requestScheduler_->cancel(command.requestID);
            reasoningRequestRegistry_.remove(command.requestID);
            throw;
        }

        // Must precede cleanUp, which would otherwise throw away the input the coming generation
        // needs.
        outcomeRead = true;
        cleanUp();
        // A client that went while this preflight ran never asks for the request again.
        if (client && !clientRequests_.record(*client, command.requestID)) giveBack(command.requestID);
        // Waiting is not a failure: the client gets the queue record and can ask again with
        // queueStatus under the same request id.
        if (outcome.kind() == LocalRequestSchedulingOutcome::Kind::waiting) {
            logSchedulerSnapshot("preflightQueued");
            RuntimeEvent event = answer(command, RuntimeEventKind::queued);
            event.queueRecord = outcome.record();
            return event;
        }
        // Without the prompt's digest, which would let whoever reads the log confirm a guessed prompt.
        logRecord("Request memory admission: {}", outcome.admission(), {"transmittedTextSHA256"});
        RuntimeEvent event = answer(command, RuntimeEventKind::preflighted);
        event.outputBudget = outcome.admission().budget;
        return event;
    } catch (...) {
        cleanUp();
        throw;
    }
}

RuntimeEvent RuntimeService::queueStatus(const RuntimeCommand& command) {
    // No outcome means the scheduler does not know the id, for instance because it was never
    // submitted.
    const std::optional<LocalRequestSchedulingOutcome> outcome = requestScheduler_->outcome(command.requestID);
    if (!outcome) {
        return failure(command, RuntimeErrorCode::invalidCommand,
                       "No queued or prepared request exists for this request identity.");
    }
    switch (outcome->kind()) {
        case LocalRequestSchedulingOutcome::Kind::admitted: {
            // Has the same shape as preflight's own answer, so a client reads the budget alike
            // whether it was admitted at once or after waiting.
            RuntimeEvent event = answer(command, RuntimeEventKind::preflighted);
            event.outputBudget = outcome->admission().budget;
            return event;
        }
        case LocalRequestSchedulingOutcome::Kind::waiting: {
            RuntimeEvent event = answer(command, RuntimeEventKind::queued);
            event.queueRecord = outcome->record();
            return event;
        }
        // Leaves the switch for the clean-up below, which ends in a throw that execute turns into
        // a failed event.
        case LocalRequestSchedulingOutcome::Kind::refused: break;
    }
    // Refused at a re-evaluation: it will never generate, so its reasoning entry goes.
    reasoningRequestRegistry_.remove(command.requestID);
    clientRequests_.forget(command.requestID);
    throw LocalRequestAdmissionRefusal(outcome->refusedBudget());
}

RuntimeEvent RuntimeService::unload(const RuntimeCommand& command) {
    // An id without its revision, or a revision alone, names no model: it never means every model.
    contractError::require(command.modelID.has_value() == command.revision.has_value(), ContractCode::invalidCommand);
    if (command.modelID) {
        // The engine names the model it really unloaded, and only then is a commitment released;
        // with no name the ledger stays untouched. Release comes after the unload, so memory is
        // not given out while the model still holds it.
        if (const std::optional<std::string> unloaded = engine_->unload(*command.modelID, *command.revision)) {
            memoryManager_->releaseCommitment(*unloaded);
        }
    } else {
        for (const std::string& modelID : engine_->unloadAll()) memoryManager_->releaseCommitment(modelID);
    }
    // Also the answer when nothing was loaded, so repeating an unload does no harm.
    return answer(command, RuntimeEventKind::unloaded);
}

RuntimeEvent RuntimeService::configureMemory(const RuntimeCommand& command) {
    // Read before the try block, so a command without the value is refused, whereas a failed
    // re-evaluation is logged and still answered as configured.
    const std::uint64_t bytes = required(command.configuredMemoryBytes);
    try {
        requestScheduler_->setConfiguredMaxBytesAndReevaluate(bytes);
    } catch (const std::exception& reevaluationFailure) {
        // The new maximum is in force before the queues are re-evaluated; only the pass failed.
        memoryLog()->error("Request scheduler memoryBudgetChanged re-evaluation failed: {}",
                              reevaluationFailure.what());
    }
    logSchedulerSnapshot("memoryBudgetChanged");
    return answer(command, RuntimeEventKind::memoryConfigured);
}

RuntimeEvent RuntimeService::configureFallback(const RuntimeCommand& command) {
    RuntimeEvent event = answer(command, RuntimeEventKind::fallbackConfigured);
    if (command.modelID && command.revision) {
        const auto found = approvedEnvelopes_.find(*command.modelID);
        // The tests run left to right and the manager's call comes last because it changes the
        // ledger: an unknown model, another revision or an envelope not meant as a fallback is
        // rejected before it. The engine is told only after the manager has accepted.
        if (found == approvedEnvelopes_.end() || found->second.revision != *command.revision ||
            !found->second.protectsFallback || !memoryManager_->configureProtectedFallback(found->second)) {
            throw RuntimeServiceError::fallbackConfigurationRejected();
        }
        engine_->setProtectedFallback(command.modelID, command.revision);
        event.text = *command.modelID;
    } else {
        // Clears the protection in both the manager and the engine, which have to agree on the
        // fallback; the text "none" reports it.
        memoryManager_->configureProtectedFallback(std::nullopt);
        engine_->setProtectedFallback(std::nullopt, std::nullopt);
        event.text = "none";
    }
    // Runs after both have changed, so waiting requests are judged under the new fallback. The
    // empty argument names no particular one.
    requestScheduler_->reevaluate(std::nullopt);
    logSchedulerSnapshot("fallbackConfigurationChanged");
    return event;
}

// Called after a change to log the state it left. A snapshot that cannot be taken or written as
// JSON is noted in the log and does not fail the command.
void RuntimeService::logSchedulerSnapshot(std::string_view reason) {
    try {
        memoryLog()->info("Request scheduler {}: {}", reason,
                             plainText(requestScheduler_->schedulerSnapshot(Date::now()).toJSON()));
    } catch (const std::exception&) {
        // A snapshot without a JSON form is not logged.
        logIgnoredFailure(*memoryLog(), "A scheduler snapshot has no JSON form");
    }
}

void RuntimeService::loadModel(const std::string& modelID, const std::string& revision) {
    // The lambda captures the arguments by reference, so it must not run after perform has
    // returned.
    modelLoadCoordinator_.perform(modelID, revision, [&] { performCoordinatedLoad(modelID, revision); });
}

// Order matters: reserve, set up the allocator, load, commit. Once a reservation is held, each way
// out either commits it or releases it; a new early exit must do the same, or the bytes stay
// reserved with no model behind them.
void RuntimeService::performCoordinatedLoad(const std::string& modelID, const std::string& revision) {
    // A model already loaded in this revision is left as it is, without a second reservation.
    if (engine_->loadedIdentity(modelID, revision)) return;
    const auto found = approvedEnvelopes_.find(modelID);
    // An approved envelope counts only for its own revision: with one for revision A, a load of B
    // goes straight to the engine, with no reservation or commitment made here.
    if (found == approvedEnvelopes_.end() || found->second.revision != revision) {
        engine_->load(modelID, revision);
        return;
    }
    const LocalMemoryEnvelope& envelope = found->second;
    const LocalMemoryAdmissionRecord record = memoryManager_->reserveLoad(modelID, revision, envelope);
    logRecord("Memory admission: {}", record);
    // The record was logged just above, so refusals appear in the log too. The id is tested along
    // with the decision because the steps below cannot commit or release without it.
    if (record.decision() != LocalMemoryAdmissionDecision::admit || !record.reservationID()) {
        throw RuntimeServiceError::memoryAdmission(record);
    }
    const UUID reservationID = *record.reservationID();
    // Taken after the reservation, for the budget handed to the allocator. Without totals the load
    // cannot be configured, so the reservation is returned before the error leaves.
    const std::optional<LocalMemorySafetyTotals> totals = memoryManager_->snapshot();
    if (!totals) {
        memoryManager_->releaseReservation(reservationID);
        throw EngineError(EngineError::Code::allocatorConfigurationInvalid);
    }
    try {
        // The allocator is configured before the load, so its limits are in place when the model's
        // memory is taken.
        engine_->configureAllocator(envelope.requiredBytes, 0, defaultTransientAllowanceBytes,
                                    totals->effectiveBudgetBytes);
        engine_->load(modelID, revision);
    } catch (...) {
        // Gives the bytes back, then passes on the original error, so the caller still learns why
        // the load failed.
        memoryManager_->releaseReservation(reservationID);
        throw;
    }
    // The normal end: the reservation becomes the commitment that a later unload releases.
    if (memoryManager_->commit(reservationID)) return;
    try {
        // The model is loaded but the ledger did not accept it, so it is taken out again. An error
        // here is only logged, which lets the release below run and the caller receive the commit
        // failure.
        engine_->unload(modelID, revision);
    } catch (...) {
        // The reservation is released whatever the unload answered.
        logIgnoredFailure(*memoryLog(), "Unloading a model whose commitment failed", spdlog::level::warn);
    }
    // Comes after the unload attempt, so the bytes are not offered to another load while this
    // model is still being removed.
    memoryManager_->releaseReservation(reservationID);
    throw RuntimeServiceError::memoryCommitFailed();
}

}  // namespace ploven
