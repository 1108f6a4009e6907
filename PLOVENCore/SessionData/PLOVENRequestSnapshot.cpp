/*
 * Builds the record of a generation request and derives changed copies of it for a retry, a
 * fallback to another model, or an admitted output budget. The deriving methods are const: each
 * copies the whole snapshot and then overwrites selected fields, so a field added to the struct is
 * carried over unless a method resets it. A fallback copy still holds the source's budget until
 * `applying` replaces the resolved figures. JSON and hashing go through the one field table near
 * the end.
 */
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

namespace ploven {

// Fills every field by name, in the order the struct declares them, which designated initializers
// require. The one token limit becomes the requested, effective and runtime-cap value alike, since
// nothing has been resolved yet. Reason codes stay absent, which marks the budget as unresolved
// until `applying` sets them.
PLOVENRequestSnapshot PLOVENRequestSnapshot::directTextNoMemory(const UUID& requestID, const Date& capturedAt,
                                                                const std::string& modelID,
                                                                const std::string& modelRevision,
                                                                const std::string& prompt, std::int64_t maxOutputTokens,
                                                                const std::optional<UUID>& retryOfRequestID) {
    // Characters and bytes differ as soon as the prompt leaves ASCII: "né" with a precomposed é is
    // 2 characters but 3 UTF-8 bytes. An empty prompt is accepted and gives 0 for both.
    const auto characters = static_cast<std::int64_t>(characterCount(prompt));
    const auto bytes = static_cast<std::int64_t>(prompt.size());
    // With no history or attachments the transmitted text is the prompt itself, so the same two
    // measurements serve for the direct and the transmitted sizes.
    return {
        .schemaVersion = currentSchemaVersion,
        .requestID = requestID,
        .capturedAt = capturedAt,
        .modelID = modelID,
        .modelRevision = modelRevision,
        .contextStrategy = PLOVENContextStrategy::noMemory,
        .directPrompt = prompt,
        .transmittedText = prompt,
        .includedTurnIDs = {},
        .attachmentReferences = {},
        .mediaReferences = std::nullopt,
        .parameters = {.requestedMaxOutputTokens = maxOutputTokens,
                       .effectiveMaxOutputTokens = maxOutputTokens,
                       .temperature = std::nullopt,
                       .topP = std::nullopt,
                       .seed = std::nullopt},
        .budget =
            {
                .directPromptCharacters = characters,
                .directPromptUTF8Bytes = bytes,
                .exactPromptTokens = std::nullopt,
                .validatedModelContextTokens = std::nullopt,
                .runtimeOutputCapTokens = maxOutputTokens,
                .memoryAdmissibleOutputTokens = std::nullopt,
                .effectiveOutputTokens = maxOutputTokens,
                .measurementNote = "Exact tokenizer, validated context-window, and request-specific memory budgeting "
                                   "are not integrated in this increment.",
                .provisionalContextCharacterLimit = std::nullopt,
                .transmittedCharacters = characters,
                .transmittedUTF8Bytes = bytes,
                .globalSafetyCeilingTokens = std::nullopt,
                .remainingValidatedContextTokens = std::nullopt,
                .outputBudgetReasonCodes = std::nullopt,
                .memoryCalculation = std::nullopt,
            },
        .omissions = {"Prior Session turns were not transmitted because the selected strategy was No memory.",
                      "No attachments were selected or transmitted."},
        .retryOfRequestID = retryOfRequestID,
        .includedSummaryID = std::nullopt,
        .contextAssemblyVersion = std::nullopt,
        .fallbackFromRequestID = std::nullopt,
        .fallbackFromModelID = std::nullopt,
        .fallbackFromModelRevision = std::nullopt,
        .fallbackReasonCode = std::nullopt,
        .fallbackReason = std::nullopt,
        .persona = std::nullopt,
        .qwen4Configuration = std::nullopt,
    };
}

// Changes the identity, capture time and retry link only. Model, persona, budget, any fallback
// details and the schema version stay as recorded, so the retry describes the same transmission.
// The repeated request's ID comes from the caller and is not checked against this snapshot's own
// `requestID`.
PLOVENRequestSnapshot PLOVENRequestSnapshot::retried(const UUID& newRequestID, const Date& newCapturedAt,
                                                     const UUID& repeatedRequestID) const {
    PLOVENRequestSnapshot copy = *this;
    copy.requestID = newRequestID;
    copy.capturedAt = newCapturedAt;
    copy.retryOfRequestID = repeatedRequestID;
    return copy;
}

// Keeps the prompt, transmitted text, included turns, attachments and any retry link, and changes
// what depends on the model. The fallback fields name only the immediate source: when a request
// falls back from A to B and then to C, the last copy names B, and A is found through B's
// snapshot.
PLOVENRequestSnapshot PLOVENRequestSnapshot::fallingBack(const UUID& newRequestID, const Date& newCapturedAt,
                                                         const std::string& newModelID,
                                                         const std::string& newModelRevision,
                                                         RuntimeErrorCode reasonCode, const std::string& reason) const {
    PLOVENRequestSnapshot copy = *this;
    // The copy gains fallback details and is a newly made record, so it takes the current schema
    // version even when the source has an older one. `retried` leaves the version alone.
    copy.schemaVersion = currentSchemaVersion;
    copy.requestID = newRequestID;
    copy.capturedAt = newCapturedAt;
    copy.modelID = newModelID;
    copy.modelRevision = newModelRevision;
    // The source's effective value was bounded for the source's model; the fallback model is
    // admitted afresh from what was asked for.
    copy.parameters.effectiveMaxOutputTokens = parameters.requestedMaxOutputTokens;
    // These read the members of this snapshot, not of `copy`, whose identity and model were
    // overwritten above. Reading from `copy` would record the new request as its own source.
    copy.fallbackFromRequestID = requestID;
    copy.fallbackFromModelID = modelID;
    copy.fallbackFromModelRevision = modelRevision;
    copy.fallbackReasonCode = reasonCode;
    copy.fallbackReason = reason;
    // Both were bound to the source's model, so they are cleared rather than passed on with the
    // wrong model. They stay absent until the caller assigns them.
    copy.persona = std::nullopt;
    copy.qwen4Configuration = std::nullopt;
    return copy;
}

// Copies the resolution's figures into the parameters and the budget. Both hold the effective
// output limit, so they are set together from one value: a request for 4096 tokens admitted at
// 1024 ends with 4096 as requested and 1024 in both effective fields.
PLOVENRequestSnapshot PLOVENRequestSnapshot::applying(const PLOVENOutputBudgetResolution& outputBudget) const {
    PLOVENRequestSnapshot copy = *this;
    copy.parameters.requestedMaxOutputTokens = outputBudget.requestedMaxOutputTokens;
    copy.parameters.effectiveMaxOutputTokens = outputBudget.effectiveOutputTokens;
    PLOVENRequestBudget& budget = copy.budget;
    budget.exactPromptTokens = outputBudget.exactPromptTokens;
    budget.validatedModelContextTokens = outputBudget.validatedModelContextTokens;
    budget.runtimeOutputCapTokens = outputBudget.runtimeOutputCapTokens;
    budget.memoryAdmissibleOutputTokens = outputBudget.memoryAdmissibleOutputTokens;
    budget.effectiveOutputTokens = outputBudget.effectiveOutputTokens;
    budget.measurementNote = outputBudget.measurementNote();
    budget.globalSafetyCeilingTokens = outputBudget.globalSafetyCeilingTokens;
    budget.remainingValidatedContextTokens = outputBudget.remainingValidatedContextTokens;
    // An empty list still counts as present, and presence is what marks the budget as admitted.
    budget.outputBudgetReasonCodes = outputBudget.reasonCodes;
    budget.memoryCalculation = outputBudget.memoryCalculation;
    return copy;
}

// The keys are part of the stored form, so renaming one affects snapshots already written. Hashing
// uses this list too, so `requestID` and `capturedAt` take part, and a retry is a different value
// from the request it repeats.
constexpr auto plovenRequestSnapshotFields = jsonFields(
    jsonField("schemaVersion", &PLOVENRequestSnapshot::schemaVersion),
    jsonField("requestID", &PLOVENRequestSnapshot::requestID),
    jsonField("capturedAt", &PLOVENRequestSnapshot::capturedAt),
    jsonField("modelID", &PLOVENRequestSnapshot::modelID),
    jsonField("modelRevision", &PLOVENRequestSnapshot::modelRevision),
    jsonField("contextStrategy", &PLOVENRequestSnapshot::contextStrategy),
    jsonField("directPrompt", &PLOVENRequestSnapshot::directPrompt),
    jsonField("transmittedText", &PLOVENRequestSnapshot::transmittedText),
    jsonField("includedTurnIDs", &PLOVENRequestSnapshot::includedTurnIDs),
    jsonField("attachmentReferences", &PLOVENRequestSnapshot::attachmentReferences),
    jsonField("mediaReferences", &PLOVENRequestSnapshot::mediaReferences),
    jsonField("parameters", &PLOVENRequestSnapshot::parameters),
    jsonField("budget", &PLOVENRequestSnapshot::budget),
    jsonField("omissions", &PLOVENRequestSnapshot::omissions),
    jsonField("retryOfRequestID", &PLOVENRequestSnapshot::retryOfRequestID),
    jsonField("includedSummaryID", &PLOVENRequestSnapshot::includedSummaryID),
    jsonField("contextAssemblyVersion", &PLOVENRequestSnapshot::contextAssemblyVersion),
    jsonField("fallbackFromRequestID", &PLOVENRequestSnapshot::fallbackFromRequestID),
    jsonField("fallbackFromModelID", &PLOVENRequestSnapshot::fallbackFromModelID),
    jsonField("fallbackFromModelRevision", &PLOVENRequestSnapshot::fallbackFromModelRevision),
    jsonField("fallbackReasonCode", &PLOVENRequestSnapshot::fallbackReasonCode),
    jsonField("fallbackReason", &PLOVENRequestSnapshot::fallbackReason),
    jsonField("persona", &PLOVENRequestSnapshot::persona),
    jsonField("qwen4Configuration", &PLOVENRequestSnapshot::qwen4Configuration));

Json PLOVENRequestSnapshot::toJSON(JSONForm form) const {
    return plovenRequestSnapshotFields.encode(*this, form);
}

PLOVENRequestSnapshot PLOVENRequestSnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenRequestSnapshotFields.decode(json, context);
}

void PLOVENRequestSnapshot::hash(Hasher& hasher) const { plovenRequestSnapshotFields.hash(*this, hasher); }

}  // namespace ploven
