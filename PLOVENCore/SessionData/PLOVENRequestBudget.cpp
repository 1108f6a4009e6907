/*
 * Encodes, decodes and hashes a request budget through one constant field table. No arithmetic or
 * cross-checking happens here, so figures that contradict each other are carried through as they
 * are.
 */
#include "PLOVENCore/SessionData/PLOVENRequestBudget.hpp"

namespace ploven {

// Each string is a key of the JSON form, so renaming one changes the format while renaming the C++
// member does not. The table precedes the three methods because its deduced type must be known
// where they use it. Reason codes and the memory calculation are listed with the plain counts, so
// two budgets with equal token figures but different reasons are still distinct records.
constexpr auto plovenRequestBudgetFields = jsonFields(
    jsonField("directPromptCharacters", &PLOVENRequestBudget::directPromptCharacters),
    jsonField("directPromptUTF8Bytes", &PLOVENRequestBudget::directPromptUTF8Bytes),
    jsonField("exactPromptTokens", &PLOVENRequestBudget::exactPromptTokens),
    jsonField("validatedModelContextTokens", &PLOVENRequestBudget::validatedModelContextTokens),
    jsonField("runtimeOutputCapTokens", &PLOVENRequestBudget::runtimeOutputCapTokens),
    jsonField("memoryAdmissibleOutputTokens", &PLOVENRequestBudget::memoryAdmissibleOutputTokens),
    jsonField("effectiveOutputTokens", &PLOVENRequestBudget::effectiveOutputTokens),
    jsonField("measurementNote", &PLOVENRequestBudget::measurementNote),
    jsonField("provisionalContextCharacterLimit", &PLOVENRequestBudget::provisionalContextCharacterLimit),
    jsonField("transmittedCharacters", &PLOVENRequestBudget::transmittedCharacters),
    jsonField("transmittedUTF8Bytes", &PLOVENRequestBudget::transmittedUTF8Bytes),
    jsonField("globalSafetyCeilingTokens", &PLOVENRequestBudget::globalSafetyCeilingTokens),
    jsonField("remainingValidatedContextTokens", &PLOVENRequestBudget::remainingValidatedContextTokens),
    jsonField("outputBudgetReasonCodes", &PLOVENRequestBudget::outputBudgetReasonCodes),
    jsonField("memoryCalculation", &PLOVENRequestBudget::memoryCalculation));

Json PLOVENRequestBudget::toJSON(JSONForm form) const {
    return plovenRequestBudgetFields.encode(*this, form);
}

PLOVENRequestBudget PLOVENRequestBudget::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenRequestBudgetFields.decode(json, context);
}

void PLOVENRequestBudget::hash(Hasher& hasher) const { plovenRequestBudgetFields.hash(*this, hasher); }

}  // namespace ploven
