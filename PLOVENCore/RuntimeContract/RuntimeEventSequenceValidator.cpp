#include "PLOVENCore/RuntimeContract/RuntimeEventSequenceValidator.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

namespace ploven {

namespace {

using ContractCode = RuntimeContractError::Code;

using contractError::require;

bool carriesOnlyProgress(const RuntimeEvent& event) {
    return !event.text && !event.errorCode && !event.message && !event.outputBudget && !event.queueRecord &&
           !event.generationMetrics && !event.reasoningUpdate;
}

bool followsProgress(const RuntimeRequestProgress& next, const RuntimeRequestProgress& last) {
    if (next.stage != last.stage) return next.stage > last.stage;
    return next.totalUnits == last.totalUnits && next.completedUnits >= last.completedUnits &&
           next.elapsedSeconds >= last.elapsedSeconds;
}

}  // namespace

void RuntimeEventSequenceValidator::accept(const RuntimeEvent& event) {
    require(event.protocolVersion == RuntimeContract::protocolVersion && event.requestID == requestID_ &&
                event.sequence == nextSequence_,
            ContractCode::invalidEventSequence);
    require(!terminalSeen_, ContractCode::eventAfterTerminalState);

    if (event.kind == RuntimeEventKind::requestProgress) {
        require(event.requestProgress && !cancellationSeen_ && carriesOnlyProgress(event) &&
                    event.requestProgress->isValid() &&
                    (!lastProgress_ || followsProgress(*event.requestProgress, *lastProgress_)),
                ContractCode::invalidRequestProgress);
    } else {
        require(!event.requestProgress, ContractCode::invalidRequestProgress);
    }

    if (event.kind == RuntimeEventKind::queued) {
        require(event.queueRecord && event.queueRecord->requestID == requestID_ && event.queueRecord->position >= 1,
                ContractCode::invalidQueueRecord);
    } else {
        require(!event.queueRecord, ContractCode::invalidQueueRecord);
    }

    if (event.reasoningUpdate) {
        bool segmentsCarryText = !event.reasoningUpdate->segments.empty();
        for (const auto& segment : event.reasoningUpdate->segments) segmentsCarryText = segmentsCarryText && !segment.text.empty();
        require(event.kind == RuntimeEventKind::token && segmentsCarryText, ContractCode::invalidReasoningUpdate);
    }

    if (event.generationMetrics) {
        const bool endsGeneration = event.kind == RuntimeEventKind::completed || event.kind == RuntimeEventKind::cancelled;
        require(endsGeneration, ContractCode::invalidGenerationMetrics);
        event.generationMetrics->validate();
        const bool stoppedByCancellation = event.generationMetrics->stopReason == RuntimeGenerationStopReason::cancelled;
        require(stoppedByCancellation == (event.kind == RuntimeEventKind::cancelled),
                ContractCode::invalidGenerationMetrics);
    } else {
        require(event.kind != RuntimeEventKind::completed, ContractCode::invalidGenerationMetrics);
    }

    if (isTerminal(event.kind)) terminalSeen_ = true;
    if (event.kind == RuntimeEventKind::requestProgress) lastProgress_ = event.requestProgress;
    if (event.kind == RuntimeEventKind::cancelling) cancellationSeen_ = true;
    nextSequence_ = event.sequence + 1;
}

void RuntimeEventSequenceValidator::requireTerminalState() const {
    require(terminalSeen_, ContractCode::missingTerminalState);
}

}  // namespace ploven
