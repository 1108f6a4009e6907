#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

namespace ploven {

constexpr auto runtimeEventFields = jsonFields(
    jsonField("protocolVersion", &RuntimeEvent::protocolVersion),
    jsonField("requestID", &RuntimeEvent::requestID),
    jsonField("sequence", &RuntimeEvent::sequence),
    jsonField("kind", &RuntimeEvent::kind),
    jsonField("text", &RuntimeEvent::text),
    jsonField("errorCode", &RuntimeEvent::errorCode),
    jsonField("message", &RuntimeEvent::message),
    jsonField("outputBudget", &RuntimeEvent::outputBudget),
    jsonField("queueRecord", &RuntimeEvent::queueRecord),
    jsonField("generationMetrics", &RuntimeEvent::generationMetrics),
    jsonField("reasoningUpdate", &RuntimeEvent::reasoningUpdate),
    jsonField("requestProgress", &RuntimeEvent::requestProgress),
    jsonField("loadMemoryAdmission", &RuntimeEvent::loadMemoryAdmission),
    jsonField("loadStoppedAt", &RuntimeEvent::loadStoppedAt),
    jsonField("loadRecovery", &RuntimeEvent::loadRecovery));

Json RuntimeEvent::toJSON(JSONForm form) const {
    return runtimeEventFields.encode(*this, form);
}

RuntimeEvent RuntimeEvent::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return runtimeEventFields.decode(value, context);
}

void RuntimeEvent::hash(Hasher& hasher) const { runtimeEventFields.hash(*this, hasher); }

}  // namespace ploven
