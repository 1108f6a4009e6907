// The setup assistant's quick test of an installed model: a worker of its own (belonging to no
// session) negotiates, admits and loads the model, admits and streams one short answer, and is ended
// again whatever happened, with the memory supervisor's reservations of the test released.

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEventSequenceValidator.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Runtime/ShieldedWork.hpp"

#include <QPointer>

#include <stdexcept>
#include <utility>

namespace ploven {

namespace setupModelQuickTest {
namespace {

constexpr std::string_view prompt = "Reply with the single word READY.";
constexpr std::int64_t requestedOutputTokens = 8;
// Queue-status questions after the preflight before a queued test request counts as rejected.
constexpr int maximumQueuePolls = 120;
constexpr std::string_view passedMessage = "The model loaded and answered a short test prompt.";
constexpr std::string_view cancelledMessage = "Quick Test was cancelled.";
constexpr std::string_view cleanupUnconfirmedSuffix = " PLOVEN could not confirm test-worker cleanup.";
// The pinned hybrid model's request configuration with its thinking off.
constexpr std::string_view qwen4ThinkingOffConfiguration = R"({"enableThinking":false})";

class PLOVENSetupModelQuickTestError : public std::runtime_error {
public:
    enum class Code {
        memoryAdmission,
        modelUnavailable,
        activeRequest,
        invalidRuntimeEvent,
        requestRejected,
        emptyOutput,
        cleanupUnconfirmed
    };

    // `reason` completes the memory admission's sentence.
    explicit PLOVENSetupModelQuickTestError(Code code, std::string_view reason = {})
        : std::runtime_error(description(code, reason)) {}

private:
    static std::string description(Code code, std::string_view reason) {
        switch (code) {
            case Code::memoryAdmission:
                return "The configured Local memory limit cannot admit this model test (" + std::string(reason) + ").";
            case Code::modelUnavailable:
                return "The exact Starter model revision is not installed and available.";
            case Code::activeRequest:
                return "Finish the active Local response before testing Starter models.";
            case Code::invalidRuntimeEvent:
                return "The isolated Local runtime returned an unexpected test result.";
            case Code::requestRejected:
                return "The Local runtime refused the short test prompt. Close other Local work, then retry the Quick "
                       "Test.";
            case Code::emptyOutput:
                return "The model completed without producing non-empty text.";
            case Code::cleanupUnconfirmed:
                return "PLOVEN could not confirm that the isolated test worker stopped.";
        }
        return {};
    }
};

using Error = PLOVENSetupModelQuickTestError;

// What one run holds from its set-up to the end of its cleanup.
struct Run {
    CuratedModel model;
    UUID sessionID;
    UUID requestID;
    std::shared_ptr<RuntimeServing> client;
    std::shared_ptr<SessionWorkerMemorySupervisor> supervisor;
    std::function<void(PLOVENSetupModelQuickTestPhase)> phaseChanged;
    // Set once the supervisor admitted the test request; the cleanup releases it once.
    bool holdsRequestReservation = false;
    // Set when the caller's cancellation killed the worker, which took the request and the model with it.
    bool workerKilled = false;

    void report(PLOVENSetupModelQuickTestPhase phase) const {
        if (phaseChanged) phaseChanged(phase);
    }
};

PLOVENSetupModelQuickTestResult failed(const std::string& modelID, std::string message) {
    return {modelID, false, 0, std::move(message)};
}

WorkspaceModel& alive(const QPointer<WorkspaceModel>& model) {
    if (!model) throw TaskCancelled();
    return *model;
}

// The test up to a trimmed, non-empty answer, whose character count it answers; throws at the first
// failure. Every g++ 12 rule of the tree applies: each awaited task is named first.
QCoro::Task<std::int64_t> runSteps(QPointer<WorkspaceModel> model, Run& run, std::chrono::milliseconds pollInterval) {
    const std::string revision = *run.model.revision;
    run.report(PLOVENSetupModelQuickTestPhase::preparing);
    throwIfCancelled();
    QCoro::Task<RuntimeEvent> negotiating = run.client->negotiate();
    const RuntimeEvent negotiated = co_await negotiating;
    if (negotiated.kind != RuntimeEventKind::negotiated) throw Error(Error::Code::invalidRuntimeEvent);

    run.report(PLOVENSetupModelQuickTestPhase::checkingMemory);
    if (run.supervisor) {
        const LocalMemoryAdmissionRecord record = run.supervisor->reserveLoad(run.sessionID, run.model.id, revision);
        if (record.decision() != LocalMemoryAdmissionDecision::admit) {
            throw Error(Error::Code::memoryAdmission, enumText(record.reasonCode()));
        }
    }
    const std::int64_t budgetGiB = alive(model).persistedLocalMemoryBudgetGiB();
    QCoro::Task<void> configuringMemory = alive(model).applyRuntimeMemoryBudget(budgetGiB, run.client);
    co_await configuringMemory;
    const bool isPinnedHybridModel = PLOVENQwen4Policy::matches(run.model.id, revision);
    if (isPinnedHybridModel) {
        QCoro::Task<void> configuringHeadroom = alive(model).configureQwen4ExternalHeadroom(run.sessionID, run.client);
        co_await configuringHeadroom;
    }

    throwIfCancelled();
    run.report(PLOVENSetupModelQuickTestPhase::loading);
    QCoro::Task<RuntimeEvent> loading = run.client->load(run.model.id, revision);
    const RuntimeEvent loaded = co_await loading;
    if (loaded.kind != RuntimeEventKind::ready) throw Error(Error::Code::invalidRuntimeEvent);
    if (run.supervisor && !run.supervisor->commitLoad(run.sessionID, run.model.id)) {
        throw Error(Error::Code::invalidRuntimeEvent);
    }

    throwIfCancelled();
    run.report(PLOVENSetupModelQuickTestPhase::preflighting);
    RuntimeGenerationArguments arguments;
    arguments.modelID = run.model.id;
    arguments.revision = revision;
    arguments.prompt = std::string(prompt);
    arguments.maxTokens = requestedOutputTokens;
    arguments.requestID = run.requestID;
    arguments.sessionID = run.sessionID;
    if (isPinnedHybridModel) {
        const RuntimeZuvozEvorRequest configuration(qwen4ThinkingOffConfiguration, true);
        RuntimeReasoningRequest reasoning;
        reasoning.enabled = true;
        if (run.model.reasoningOutputContract) reasoning.contractVersion = run.model.reasoningOutputContract->version;
        reasoning.modelThinkingEnabled = configuration.thinkingEnabled();
        arguments.reasoning = reasoning;
        arguments.zuvozEvor = configuration;
    }
    QCoro::Task<RuntimePreflightOutcome> preflighting = run.client->preflight(arguments);
    RuntimePreflightOutcome outcome = co_await preflighting;
    for (int polls = 0; outcome.queueRecord(); ++polls) {
        if (polls == maximumQueuePolls) throw Error(Error::Code::requestRejected);
        throwIfCancelled();
        co_await sleepFor(pollInterval);
        QCoro::Task<RuntimePreflightOutcome> asking = run.client->queueStatus(run.requestID);
        outcome = co_await asking;
    }
    const PLOVENOutputBudgetResolution budget = *outcome.admittedBudget();
    if (budget.effectiveOutputTokens < 1) throw Error(Error::Code::requestRejected);
    if (run.supervisor) {
        if (!budget.memoryCalculation || budget.memoryCalculation->reservedBytes == 0) {
            throw Error(Error::Code::invalidRuntimeEvent);
        }
        const SessionWorkerRequestAdmission admission =
            run.supervisor->reserveRequest(run.requestID, run.sessionID, budget.memoryCalculation->reservedBytes);
        if (!admission.admitted) throw Error(Error::Code::memoryAdmission, "request reservation");
        run.holdsRequestReservation = true;
    }

    throwIfCancelled();
    run.report(PLOVENSetupModelQuickTestPhase::generating);
    RuntimeEventSequenceValidator validator(run.requestID);
    arguments.maxTokens = budget.effectiveOutputTokens;
    EventStream<RuntimeEvent> stream = run.client->streamGeneration(arguments);
    std::string answer;
    bool completed = false;
    for (;;) {
        auto next = stream.next();
        const std::optional<RuntimeEvent> event = co_await next;
        if (!event) break;
        throwIfCancelled();
        validator.accept(*event);
        if (event->kind == RuntimeEventKind::token) {
            answer += event->text.value_or("");
        } else if (event->kind == RuntimeEventKind::completed) {
            completed = true;
        } else if (event->kind == RuntimeEventKind::cancelled || event->kind == RuntimeEventKind::failed) {
            throw Error(Error::Code::invalidRuntimeEvent);
        }
    }
    validator.requireTerminalState();
    if (!completed) throw Error(Error::Code::invalidRuntimeEvent);
    // The answer's words are not compared with the prompt's.
    const std::string_view trimmed = trimmingWhitespaceAndNewlines(answer);
    if (trimmed.empty()) throw Error(Error::Code::emptyOutput);
    co_return static_cast<std::int64_t>(characterCount(trimmed));
}

// Releases what the run holds and ends its worker; answers whether the worker's exit was confirmed.
// Cancels the test request first after a failure. A killed worker is sent no command: it would only
// start a new one. Never throws.
QCoro::Task<bool> cleanUp(Run& run, bool afterFailure) {
    if (afterFailure && !run.workerKilled) {
        try {
            QCoro::Task<bool> cancelling = run.client->cancel(run.requestID);
            co_await cancelling;
        } catch (...) {
            // Each clean-up step is tried whatever the one before answered.
            logIgnoredFailure(*applicationLogger(workspaceLogCategory), "Cancelling the quick test's request");
        }
    }
    run.report(PLOVENSetupModelQuickTestPhase::cleaningUp);
    if (run.holdsRequestReservation && run.supervisor) {
        run.supervisor->releaseRequest(run.requestID, run.sessionID);
        run.holdsRequestReservation = false;
    }
    if (!run.workerKilled) {
        try {
            QCoro::Task<RuntimeEvent> unloading = run.client->unload(run.model.id, *run.model.revision);
            co_await unloading;
        } catch (...) {
            // The worker is ended next, which unloads it too.
            logIgnoredFailure(*applicationLogger(workspaceLogCategory), "Unloading the quick test's model");
        }
    }
    bool confirmed = false;
    try {
        QCoro::Task<bool> terminating = run.client->terminateWorkerAndWait();
        confirmed = co_await terminating;
    } catch (...) {
        // Answered as an end not confirmed.
        logIgnoredFailure(*applicationLogger(workspaceLogCategory), "Ending the quick test's worker", spdlog::level::warn);
    }
    if (run.supervisor) run.supervisor->release(run.sessionID);
    co_return confirmed;
}

// Shielded, so that a cancelled caller still ends its worker.
QCoro::Task<bool> cleanUpShielded(Run& run, bool afterFailure) {
    return awaitShielded([&run, afterFailure] { return cleanUp(run, afterFailure); });
}

}  // namespace
}  // namespace setupModelQuickTest

QCoro::Task<PLOVENSetupModelQuickTestResult> WorkspaceModel::runSetupModelQuickTest(
    CuratedModel model, std::function<void(PLOVENSetupModelQuickTestPhase)> phaseChanged) {
    using namespace setupModelQuickTest;
    const auto state = localModels_->states().find(model.id);
    if (state == localModels_->states().end() || state->second != LocalModelState::installed || !model.revision) {
        co_return failed(model.id, Error(Error::Code::modelUnavailable).what());
    }
    if (hasActiveRequests()) co_return failed(model.id, Error(Error::Code::activeRequest).what());

    Run run{std::move(model), UUID::random(), UUID::random(), nullptr, sessionWorkerMemorySupervisor_,
            std::move(phaseChanged)};
    // A worker of its own, not entered among the sessions' clients; without session workers the
    // shared client serves.
    run.client = sessionRuntimeClientFactory_ ? (*sessionRuntimeClientFactory_)(run.sessionID) : runtimeClient_;
    // Counted as active work until the cleanup has ended, and killed by the application's exit.
    setupQuickTestRuntimeClient_ = run.client;
    QPointer<WorkspaceModel> workspace(this);
    std::optional<TaskContext::Registration> cancellation;
    if (const auto context = TaskContext::current()) {
        // The pending commands fail at once, and the test meets its cancellation at the next check.
        cancellation.emplace(context->onCancel([&run] {
            run.client->terminateWorker();
            run.workerKilled = true;
        }));
    }

    std::optional<std::int64_t> characters;
    std::string failure;
    bool wasCancelled = false;
    try {
        QCoro::Task<std::int64_t> testing = runSteps(workspace, run, setupQuickTestQueuePollInterval_);
        characters = co_await testing;
    } catch (const TaskCancelled&) {
        wasCancelled = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (characters) {
        QCoro::Task<bool> cleaning = cleanUpShielded(run, false);
        const bool confirmed = co_await cleaning;
        if (!confirmed) failure = Error(Error::Code::cleanupUnconfirmed).what();
    }
    PLOVENSetupModelQuickTestResult result{run.model.id, true, characters.value_or(0), std::string(passedMessage)};
    if (!characters || !failure.empty()) {
        QCoro::Task<bool> cleaning = cleanUpShielded(run, true);
        const bool confirmed = co_await cleaning;
        std::string message = wasCancelled ? std::string(cancelledMessage) : failure;
        if (!confirmed) message += cleanupUnconfirmedSuffix;
        result = failed(run.model.id, std::move(message));
    }
    cancellation.reset();
    if (workspace && setupQuickTestRuntimeClient_ == run.client) setupQuickTestRuntimeClient_.reset();
    co_return result;
}

}  // namespace ploven
