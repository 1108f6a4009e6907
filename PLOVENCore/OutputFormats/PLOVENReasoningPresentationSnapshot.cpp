#include "PLOVENCore/OutputFormats/PLOVENReasoningPresentationSnapshot.hpp"

namespace ploven {

std::optional<RuntimeReasoningRequest> PLOVENReasoningPresentationSnapshot::runtimeRequest() const {
    if (!contract || !contract->supportsSeparation()) return std::nullopt;
    const auto adapter = contract->runtimeAdapter;
    if (adapter == PLOVENReasoningRuntimeAdapter::nemotronThinking ||
        adapter == PLOVENReasoningRuntimeAdapter::qwenFlashThinking) {
        return RuntimeReasoningRequest{true, contract->version, modelThinkingEnabled.value_or(false)};
    }
    if (!enabled) return std::nullopt;
    return RuntimeReasoningRequest{true, contract->version, std::nullopt};
}

Json PLOVENReasoningPresentationSnapshot::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("enabled", enabled)
        .set("reasoningPanelExpanded", reasoningPanelExpanded)
        .set("includeReasoningInExports", includeReasoningInExports)
        .set("retainRawModelStreamForDiagnostics", retainRawModelStreamForDiagnostics)
        .set("contract", contract)
        .set("modelThinkingEnabled", modelThinkingEnabled)
        .take();
}

PLOVENReasoningPresentationSnapshot PLOVENReasoningPresentationSnapshot::fromJSON(const Json& json,
                                                                                  const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {reader.required<bool>("enabled"),
            reader.required<bool>("reasoningPanelExpanded"),
            reader.required<bool>("includeReasoningInExports"),
            reader.required<bool>("retainRawModelStreamForDiagnostics"),
            reader.optional<PLOVENReasoningOutputContract>("contract"),
            reader.optional<bool>("modelThinkingEnabled")};
}

void PLOVENReasoningPresentationSnapshot::hash(Hasher& hasher) const {
    hasher.combine(enabled)
        .combine(reasoningPanelExpanded)
        .combine(includeReasoningInExports)
        .combine(retainRawModelStreamForDiagnostics)
        .combine(contract)
        .combine(modelThinkingEnabled);
}

PLOVENReasoningPresentationSnapshot PLOVENReasoningPresentationSnapshot::forRequest(
    const std::optional<PLOVENReasoningOutputContract>& contract, const PLOVENReasoningPreferences& preferences,
    bool reasoningOutputEnabled, bool configurationEnablesThinking) {
    std::optional<bool> modelThinking;
    if (contract && contract->runtimeAdapter == PLOVENReasoningRuntimeAdapter::nemotronThinking) {
        modelThinking = preferences.nemotronThinkingEnabled;
    } else if (contract && contract->runtimeAdapter == PLOVENReasoningRuntimeAdapter::qwenFlashThinking) {
        modelThinking = configurationEnablesThinking;
    }
    const bool separated =
        reasoningOutputEnabled && (configurationEnablesThinking || preferences.separatesReasoning);
    return {separated,
            preferences.reasoningPanelExpanded,
            preferences.includeReasoningInExports,
            preferences.retainRawModelStreamForDiagnostics,
            contract,
            modelThinking};
}

}  // namespace ploven
