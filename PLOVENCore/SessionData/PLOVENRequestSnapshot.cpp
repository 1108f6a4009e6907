#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

namespace ploven {

PLOVENRequestSnapshot PLOVENRequestSnapshot::directTextNoMemory(const UUID& requestID, const Date& capturedAt,
                                                                const std::string& modelID,
                                                                const std::string& modelRevision,
                                                                const std::string& prompt, std::int64_t maxOutputTokens,
                                                                const std::optional<UUID>& retryOfRequestID) {
    const auto characters = static_cast<std::int64_t>(characterCount(prompt));
    const auto bytes = static_cast<std::int64_t>(prompt.size());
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

PLOVENRequestSnapshot PLOVENRequestSnapshot::retried(const UUID& newRequestID, const Date& newCapturedAt,
                                                     const UUID& repeatedRequestID) const {
    PLOVENRequestSnapshot copy = *this;
    copy.requestID = newRequestID;
    copy.capturedAt = newCapturedAt;
    copy.retryOfRequestID = repeatedRequestID;
    return copy;
}

PLOVENRequestSnapshot PLOVENRequestSnapshot::fallingBack(const UUID& newRequestID, const Date& newCapturedAt,
                                                         const std::string& newModelID,
                                                         const std::string& newModelRevision,
                                                         RuntimeErrorCode reasonCode, const std::string& reason) const {
    PLOVENRequestSnapshot copy = *this;
    copy.schemaVersion = currentSchemaVersion;
    copy.requestID = newRequestID;
    copy.capturedAt = newCapturedAt;
    copy.modelID = newModelID;
    copy.modelRevision = newModelRevision;
    // The source's effective value was bounded for the source's model; the fallback model is
    // admitted afresh from what was asked for.
    copy.parameters.effectiveMaxOutputTokens = parameters.requestedMaxOutputTokens;
    copy.fallbackFromRequestID = requestID;
    copy.fallbackFromModelID = modelID;
    copy.fallbackFromModelRevision = modelRevision;
    copy.fallbackReasonCode = reasonCode;
    copy.fallbackReason = reason;
    copy.persona = std::nullopt;
    copy.qwen4Configuration = std::nullopt;
    return copy;
}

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
    budget.outputBudgetReasonCodes = outputBudget.reasonCodes;
    budget.memoryCalculation = outputBudget.memoryCalculation;
    return copy;
}

Json PLOVENRequestSnapshot::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .set("requestID", requestID)
        .set("capturedAt", capturedAt)
        .set("modelID", modelID)
        .set("modelRevision", modelRevision)
        .set("contextStrategy", contextStrategy)
        .set("directPrompt", directPrompt)
        .set("transmittedText", transmittedText)
        .set("includedTurnIDs", includedTurnIDs)
        .set("attachmentReferences", attachmentReferences)
        .set("mediaReferences", mediaReferences)
        .set("parameters", parameters)
        .set("budget", budget)
        .set("omissions", omissions)
        .set("retryOfRequestID", retryOfRequestID)
        .set("includedSummaryID", includedSummaryID)
        .set("contextAssemblyVersion", contextAssemblyVersion)
        .set("fallbackFromRequestID", fallbackFromRequestID)
        .set("fallbackFromModelID", fallbackFromModelID)
        .set("fallbackFromModelRevision", fallbackFromModelRevision)
        .set("fallbackReasonCode", fallbackReasonCode)
        .set("fallbackReason", fallbackReason)
        .set("persona", persona)
        .set("qwen4Configuration", qwen4Configuration)
        .take();
}

PLOVENRequestSnapshot PLOVENRequestSnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .schemaVersion = reader.required<std::int64_t>("schemaVersion"),
        .requestID = reader.required<UUID>("requestID"),
        .capturedAt = reader.required<Date>("capturedAt"),
        .modelID = reader.required<std::string>("modelID"),
        .modelRevision = reader.required<std::string>("modelRevision"),
        .contextStrategy = reader.required<PLOVENContextStrategy>("contextStrategy"),
        .directPrompt = reader.required<std::string>("directPrompt"),
        .transmittedText = reader.required<std::string>("transmittedText"),
        .includedTurnIDs = reader.required<std::vector<UUID>>("includedTurnIDs"),
        .attachmentReferences = reader.required<std::vector<PLOVENAttachmentReference>>("attachmentReferences"),
        .mediaReferences = reader.optional<std::vector<RuntimeMediaReference>>("mediaReferences"),
        .parameters = reader.required<PLOVENGenerationParameters>("parameters"),
        .budget = reader.required<PLOVENRequestBudget>("budget"),
        .omissions = reader.required<std::vector<std::string>>("omissions"),
        .retryOfRequestID = reader.optional<UUID>("retryOfRequestID"),
        .includedSummaryID = reader.optional<UUID>("includedSummaryID"),
        .contextAssemblyVersion = reader.optional<std::int64_t>("contextAssemblyVersion"),
        .fallbackFromRequestID = reader.optional<UUID>("fallbackFromRequestID"),
        .fallbackFromModelID = reader.optional<std::string>("fallbackFromModelID"),
        .fallbackFromModelRevision = reader.optional<std::string>("fallbackFromModelRevision"),
        .fallbackReasonCode = reader.optional<RuntimeErrorCode>("fallbackReasonCode"),
        .fallbackReason = reader.optional<std::string>("fallbackReason"),
        .persona = reader.optional<PLOVENPersonaSnapshot>("persona"),
        .qwen4Configuration = reader.optional<RuntimeZuvozEvorRequest>("qwen4Configuration"),
    };
}

void PLOVENRequestSnapshot::hash(Hasher& hasher) const {
    hasher.combine(schemaVersion)
        .combine(requestID)
        .combine(capturedAt)
        .combine(modelID)
        .combine(modelRevision)
        .combine(contextStrategy)
        .combine(directPrompt)
        .combine(transmittedText)
        .combine(includedTurnIDs)
        .combine(attachmentReferences)
        .combine(mediaReferences)
        .combine(parameters)
        .combine(budget)
        .combine(omissions)
        .combine(retryOfRequestID)
        .combine(includedSummaryID)
        .combine(contextAssemblyVersion)
        .combine(fallbackFromRequestID)
        .combine(fallbackFromModelID)
        .combine(fallbackFromModelRevision)
        .combine(fallbackReasonCode)
        .combine(fallbackReason)
        .combine(persona)
        .combine(qwen4Configuration);
}

}  // namespace ploven
