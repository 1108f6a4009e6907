#include "PLOVENCore/SessionData/PLOVENRequestBudget.hpp"

namespace ploven {

Json PLOVENRequestBudget::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("directPromptCharacters", directPromptCharacters)
        .set("directPromptUTF8Bytes", directPromptUTF8Bytes)
        .set("exactPromptTokens", exactPromptTokens)
        .set("validatedModelContextTokens", validatedModelContextTokens)
        .set("runtimeOutputCapTokens", runtimeOutputCapTokens)
        .set("memoryAdmissibleOutputTokens", memoryAdmissibleOutputTokens)
        .set("effectiveOutputTokens", effectiveOutputTokens)
        .set("measurementNote", measurementNote)
        .set("provisionalContextCharacterLimit", provisionalContextCharacterLimit)
        .set("transmittedCharacters", transmittedCharacters)
        .set("transmittedUTF8Bytes", transmittedUTF8Bytes)
        .set("globalSafetyCeilingTokens", globalSafetyCeilingTokens)
        .set("remainingValidatedContextTokens", remainingValidatedContextTokens)
        .set("outputBudgetReasonCodes", outputBudgetReasonCodes)
        .set("memoryCalculation", memoryCalculation)
        .take();
}

PLOVENRequestBudget PLOVENRequestBudget::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .directPromptCharacters = reader.required<std::int64_t>("directPromptCharacters"),
        .directPromptUTF8Bytes = reader.required<std::int64_t>("directPromptUTF8Bytes"),
        .exactPromptTokens = reader.optional<std::int64_t>("exactPromptTokens"),
        .validatedModelContextTokens = reader.optional<std::int64_t>("validatedModelContextTokens"),
        .runtimeOutputCapTokens = reader.required<std::int64_t>("runtimeOutputCapTokens"),
        .memoryAdmissibleOutputTokens = reader.optional<std::int64_t>("memoryAdmissibleOutputTokens"),
        .effectiveOutputTokens = reader.required<std::int64_t>("effectiveOutputTokens"),
        .measurementNote = reader.required<std::string>("measurementNote"),
        .provisionalContextCharacterLimit = reader.optional<std::int64_t>("provisionalContextCharacterLimit"),
        .transmittedCharacters = reader.optional<std::int64_t>("transmittedCharacters"),
        .transmittedUTF8Bytes = reader.optional<std::int64_t>("transmittedUTF8Bytes"),
        .globalSafetyCeilingTokens = reader.optional<std::int64_t>("globalSafetyCeilingTokens"),
        .remainingValidatedContextTokens = reader.optional<std::int64_t>("remainingValidatedContextTokens"),
        .outputBudgetReasonCodes = reader.optional<std::vector<PLOVENOutputBudgetReasonCode>>("outputBudgetReasonCodes"),
        .memoryCalculation = reader.optional<LocalRequestMemoryCalculation>("memoryCalculation"),
    };
}

void PLOVENRequestBudget::hash(Hasher& hasher) const {
    hasher.combine(directPromptCharacters)
        .combine(directPromptUTF8Bytes)
        .combine(exactPromptTokens)
        .combine(validatedModelContextTokens)
        .combine(runtimeOutputCapTokens)
        .combine(memoryAdmissibleOutputTokens)
        .combine(effectiveOutputTokens)
        .combine(measurementNote)
        .combine(provisionalContextCharacterLimit)
        .combine(transmittedCharacters)
        .combine(transmittedUTF8Bytes)
        .combine(globalSafetyCeilingTokens)
        .combine(remainingValidatedContextTokens)
        .combine(outputBudgetReasonCodes)
        .combine(memoryCalculation);
}

}  // namespace ploven
