#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningRequest.hpp"

#include <optional>

namespace ploven {

// The values of the five reasoning settings, read by the application from its user defaults
// (`PLOVENReasoningPreferenceKeys`; a missing value is false).
struct PLOVENReasoningPreferences {
    bool nemotronThinkingEnabled = false;
    bool separatesReasoning = false;
    bool reasoningPanelExpanded = false;
    bool includeReasoningInExports = false;
    bool retainRawModelStreamForDiagnostics = false;
};

// The reasoning settings in force for one turn, with the model revision's contract and thinking
// switch. Stored on the turn.
struct PLOVENReasoningPresentationSnapshot {
    bool enabled = false;
    bool reasoningPanelExpanded = false;
    bool includeReasoningInExports = false;
    bool retainRawModelStreamForDiagnostics = false;
    std::optional<PLOVENReasoningOutputContract> contract;
    // Absent for adapters without a thinking switch.
    std::optional<bool> modelThinkingEnabled;

    // What the service is asked to do for this turn. Think-tag adapters always get a request,
    // because their thinking switch must reach the model even when separation is off.
    std::optional<RuntimeReasoningRequest> runtimeRequest() const;

    // The snapshot for one request: `contract` is the curated model revision's (absent when the
    // catalogue has none), `reasoningOutputEnabled` the resolution of the feature
    // "session.reasoningOutput", and `configurationEnablesThinking` whether the session's request
    // configuration turns thinking on (false without one).
    static PLOVENReasoningPresentationSnapshot forRequest(const std::optional<PLOVENReasoningOutputContract>& contract,
                                                          const PLOVENReasoningPreferences& preferences,
                                                          bool reasoningOutputEnabled,
                                                          bool configurationEnablesThinking);

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENReasoningPresentationSnapshot fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENReasoningPresentationSnapshot&,
                           const PLOVENReasoningPresentationSnapshot&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENReasoningPresentationSnapshot>
    : ploven::RecordHash<ploven::PLOVENReasoningPresentationSnapshot> {};
