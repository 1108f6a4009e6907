#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"

namespace ploven {

namespace {

std::string decimal(std::int64_t value) { return std::to_string(value); }
std::string decimal(std::uint64_t value) { return std::to_string(value); }

std::string memorySentence(const PLOVENOutputBudgetResolution& resolution) {
    if (!resolution.memoryAdmissibleOutputTokens) {
        return "A request-specific memory-admissible token cap is not yet available; the load-memory policy and "
               "runtime cap remain enforced.";
    }
    const std::string cap =
        "The request-specific memory-admissible cap is " + decimal(*resolution.memoryAdmissibleOutputTokens) + " tokens";
    if (!resolution.memoryCalculation) return cap + "; detailed byte calculation evidence is unavailable.";

    const LocalRequestMemoryCalculation& calculation = *resolution.memoryCalculation;
    std::string sentence = cap + ". " + decimal(calculation.reservedBytes) + " bytes are reserved from " +
                           decimal(calculation.availableBytesBeforeReservation) +
                           " bytes available before admission, using an upper bound of " +
                           decimal(calculation.bytesPerTokenUpperBound) + " bytes per token in " +
                           decimal(calculation.allocationStepTokens) + "-token allocation steps.";
    if (calculation.fixedBytesUpperBound) {
        sentence += " A fixed " + decimal(*calculation.fixedBytesUpperBound) + "-byte bounded-cache allowance is included.";
    }
    return sentence + " Method: " + calculation.calculationMethod;
}

}  // namespace

std::string PLOVENOutputBudgetResolution::measurementNote() const {
    std::string note = isAutomatic
                           ? "Configured output value zero resolved from the selected model's validated context capability."
                           : "An explicit configured output maximum was evaluated.";
    note += " The global safety ceiling is " + decimal(globalSafetyCeilingTokens) + " tokens.";
    if (exactPromptTokens && validatedModelContextTokens && remainingValidatedContextTokens) {
        note += " The loaded model tokenizer produced " + decimal(*exactPromptTokens) + " prompt tokens against a validated " +
                decimal(*validatedModelContextTokens) + "-token context window, leaving " +
                decimal(*remainingValidatedContextTokens) + " tokens.";
    } else {
        note += " Exact remaining model context was unavailable; the finite global fallback was used before other caps.";
    }
    note += " The Local runtime cap is " + decimal(runtimeOutputCapTokens) + " tokens.";
    note += " " + memorySentence(*this);
    note += " The effective output maximum is " + decimal(effectiveOutputTokens) + " tokens.";
    return note;
}

constexpr auto plovenOutputBudgetResolutionFields = jsonFields(
    jsonField("requestedMaxOutputTokens", &PLOVENOutputBudgetResolution::requestedMaxOutputTokens),
    jsonField("isAutomatic", &PLOVENOutputBudgetResolution::isAutomatic),
    jsonField("configuredOutputCapTokens", &PLOVENOutputBudgetResolution::configuredOutputCapTokens),
    jsonField("globalSafetyCeilingTokens", &PLOVENOutputBudgetResolution::globalSafetyCeilingTokens),
    jsonField("exactPromptTokens", &PLOVENOutputBudgetResolution::exactPromptTokens),
    jsonField("validatedModelContextTokens", &PLOVENOutputBudgetResolution::validatedModelContextTokens),
    jsonField("remainingValidatedContextTokens", &PLOVENOutputBudgetResolution::remainingValidatedContextTokens),
    jsonField("runtimeOutputCapTokens", &PLOVENOutputBudgetResolution::runtimeOutputCapTokens),
    jsonField("memoryAdmissibleOutputTokens", &PLOVENOutputBudgetResolution::memoryAdmissibleOutputTokens),
    jsonField("memoryCalculation", &PLOVENOutputBudgetResolution::memoryCalculation),
    jsonField("effectiveOutputTokens", &PLOVENOutputBudgetResolution::effectiveOutputTokens),
    jsonField("reasonCodes", &PLOVENOutputBudgetResolution::reasonCodes));

Json PLOVENOutputBudgetResolution::toJSON(JSONForm form) const {
    return plovenOutputBudgetResolutionFields.encode(*this, form);
}

PLOVENOutputBudgetResolution PLOVENOutputBudgetResolution::fromJSON(const Json& json,
                                                                    const JSONDecodingContext& context) {
    return plovenOutputBudgetResolutionFields.decode(json, context);
}

void PLOVENOutputBudgetResolution::hash(Hasher& hasher) const {
    plovenOutputBudgetResolutionFields.hash(*this, hasher);
}

}  // namespace ploven
