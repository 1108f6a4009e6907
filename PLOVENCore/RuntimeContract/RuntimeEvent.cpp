#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

namespace ploven {

Json RuntimeEvent::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("protocolVersion", protocolVersion)
        .set("requestID", requestID)
        .set("sequence", sequence)
        .set("kind", kind)
        .set("text", text)
        .set("errorCode", errorCode)
        .set("message", message)
        .set("outputBudget", outputBudget)
        .set("queueRecord", queueRecord)
        .set("generationMetrics", generationMetrics)
        .set("reasoningUpdate", reasoningUpdate)
        .set("requestProgress", requestProgress)
        .set("loadMemoryAdmission", loadMemoryAdmission)
        .set("loadStoppedAt", loadStoppedAt)
        .set("loadRecovery", loadRecovery)
        .take();
}

RuntimeEvent RuntimeEvent::fromJSON(const Json& value, const JSONDecodingContext& context) {
    const JSONObjectReader reader(value, context);
    return RuntimeEvent{
        .protocolVersion = reader.required<std::int64_t>("protocolVersion"),
        .requestID = reader.required<UUID>("requestID"),
        .sequence = reader.required<std::int64_t>("sequence"),
        .kind = reader.required<RuntimeEventKind>("kind"),
        .text = reader.optional<std::string>("text"),
        .errorCode = reader.optional<RuntimeErrorCode>("errorCode"),
        .message = reader.optional<std::string>("message"),
        .outputBudget = reader.optional<PLOVENOutputBudgetResolution>("outputBudget"),
        .queueRecord = reader.optional<LocalRequestQueueRecord>("queueRecord"),
        .generationMetrics = reader.optional<RuntimeGenerationMetrics>("generationMetrics"),
        .reasoningUpdate = reader.optional<RuntimeReasoningOutputUpdate>("reasoningUpdate"),
        .requestProgress = reader.optional<RuntimeRequestProgress>("requestProgress"),
        .loadMemoryAdmission = reader.optional<LocalHostMemoryAdmission>("loadMemoryAdmission"),
        .loadStoppedAt = reader.optional<Date>("loadStoppedAt"),
        .loadRecovery = reader.optional<RuntimeLoadRecovery>("loadRecovery"),
    };
}

void RuntimeEvent::hash(Hasher& hasher) const {
    hasher.combine(protocolVersion)
        .combine(requestID)
        .combine(sequence)
        .combine(kind)
        .combine(text)
        .combine(errorCode)
        .combine(message)
        .combine(outputBudget)
        .combine(queueRecord)
        .combine(generationMetrics)
        .combine(reasoningUpdate)
        .combine(requestProgress)
        .combine(loadMemoryAdmission)
        .combine(loadStoppedAt)
        .combine(loadRecovery);
}

}  // namespace ploven
