/*
 * Fixes the reasoning settings for one turn and derives from them the request sent to the service.
 * forRequest combines the contract, the user's preferences and the session's switches into a
 * snapshot, and runtimeRequest later works from that snapshot alone. A stored turn therefore keeps
 * its behaviour when the preferences change afterwards.
 */
#include "PLOVENCore/OutputFormats/PLOVENReasoningPresentationSnapshot.hpp"

namespace ploven {

std::optional<RuntimeReasoningRequest> PLOVENReasoningPresentationSnapshot::runtimeRequest() const {
    if (!contract || !contract->supportsSeparation()) return std::nullopt;
    const auto adapter = contract->runtimeAdapter;
    // A tagged contract has no adapter; the empty optional equals neither value, so it goes on to
    // the check of enabled.
    if (adapter == PLOVENReasoningRuntimeAdapter::nemotronThinking ||
        adapter == PLOVENReasoningRuntimeAdapter::qwenFlashThinking) {
        // An unset switch is sent as false, so these adapters always get a definite value.
        return RuntimeReasoningRequest{true, contract->version, modelThinkingEnabled.value_or(false)};
    }
    if (!enabled) return std::nullopt;
    // The thinking value stays empty because the remaining contracts have no such switch.
    return RuntimeReasoningRequest{true, contract->version, std::nullopt};
}

constexpr auto plovenReasoningPresentationSnapshotFields = jsonFields(
    jsonField("enabled", &PLOVENReasoningPresentationSnapshot::enabled),
    jsonField("reasoningPanelExpanded", &PLOVENReasoningPresentationSnapshot::reasoningPanelExpanded),
    jsonField("includeReasoningInExports", &PLOVENReasoningPresentationSnapshot::includeReasoningInExports),
    jsonField("retainRawModelStreamForDiagnostics", &PLOVENReasoningPresentationSnapshot::retainRawModelStreamForDiagnostics),
    jsonField("contract", &PLOVENReasoningPresentationSnapshot::contract),
    jsonField("modelThinkingEnabled", &PLOVENReasoningPresentationSnapshot::modelThinkingEnabled));

Json PLOVENReasoningPresentationSnapshot::toJSON(JSONForm form) const {
    return plovenReasoningPresentationSnapshotFields.encode(*this, form);
}

PLOVENReasoningPresentationSnapshot PLOVENReasoningPresentationSnapshot::fromJSON(const Json& json,
                                                                                  const JSONDecodingContext& context) {
    return plovenReasoningPresentationSnapshotFields.decode(json, context);
}

void PLOVENReasoningPresentationSnapshot::hash(Hasher& hasher) const {
    plovenReasoningPresentationSnapshotFields.hash(*this, hasher);
}

PLOVENReasoningPresentationSnapshot PLOVENReasoningPresentationSnapshot::forRequest(
    const std::optional<PLOVENReasoningOutputContract>& contract, const PLOVENReasoningPreferences& preferences,
    bool reasoningOutputEnabled, bool configurationEnablesThinking) {
    // Stays empty for other adapters. Of the two with a switch, one follows the user's preference
    // and the other the session's configuration.
    std::optional<bool> modelThinking;
    if (contract && contract->runtimeAdapter == PLOVENReasoningRuntimeAdapter::nemotronThinking) {
        modelThinking = preferences.nemotronThinkingEnabled;
    } else if (contract && contract->runtimeAdapter == PLOVENReasoningRuntimeAdapter::qwenFlashThinking) {
        modelThinking = configurationEnablesThinking;
    }
    // The feature switch can veto separation; below it, either source is enough. With the feature
    // on, only nemotronThinkingEnabled set and that adapter in use, separated is false while
    // modelThinking is true, and runtimeRequest still passes the true on.
    const bool separated =
        reasoningOutputEnabled && (configurationEnablesThinking || preferences.separatesReasoning);
    // The values are matched to members by position. Swapping two of the neighbouring Booleans
    // would still compile, so this order has to follow the declaration.
    return {separated,
            preferences.reasoningPanelExpanded,
            preferences.includeReasoningInExports,
            preferences.retainRawModelStreamForDiagnostics,
            contract,
            modelThinking};
}

}  // namespace ploven
