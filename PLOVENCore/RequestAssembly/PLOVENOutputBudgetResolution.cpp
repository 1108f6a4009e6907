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

Json PLOVENOutputBudgetResolution::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("requestedMaxOutputTokens", requestedMaxOutputTokens)
        .set("isAutomatic", isAutomatic)
        .set("configuredOutputCapTokens", configuredOutputCapTokens)
        .set("globalSafetyCeilingTokens", globalSafetyCeilingTokens)
        .set("exactPromptTokens", exactPromptTokens)
        .set("validatedModelContextTokens", validatedModelContextTokens)
        .set("remainingValidatedContextTokens", remainingValidatedContextTokens)
        .set("runtimeOutputCapTokens", runtimeOutputCapTokens)
        .set("memoryAdmissibleOutputTokens", memoryAdmissibleOutputTokens)
        .set("memoryCalculation", memoryCalculation)
        .set("effectiveOutputTokens", effectiveOutputTokens)
        .set("reasonCodes", reasonCodes)
        .take();
}

PLOVENOutputBudgetResolution PLOVENOutputBudgetResolution::fromJSON(const Json& json,
                                                                    const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .requestedMaxOutputTokens = reader.required<std::int64_t>("requestedMaxOutputTokens"),
        .isAutomatic = reader.required<bool>("isAutomatic"),
        .configuredOutputCapTokens = reader.required<std::int64_t>("configuredOutputCapTokens"),
        .globalSafetyCeilingTokens = reader.required<std::int64_t>("globalSafetyCeilingTokens"),
        .exactPromptTokens = reader.optional<std::int64_t>("exactPromptTokens"),
        .validatedModelContextTokens = reader.optional<std::int64_t>("validatedModelContextTokens"),
        .remainingValidatedContextTokens = reader.optional<std::int64_t>("remainingValidatedContextTokens"),
        .runtimeOutputCapTokens = reader.required<std::int64_t>("runtimeOutputCapTokens"),
        .memoryAdmissibleOutputTokens = reader.optional<std::int64_t>("memoryAdmissibleOutputTokens"),
        .memoryCalculation = reader.optional<LocalRequestMemoryCalculation>("memoryCalculation"),
        .effectiveOutputTokens = reader.required<std::int64_t>("effectiveOutputTokens"),
        .reasonCodes = reader.required<std::vector<PLOVENOutputBudgetReasonCode>>("reasonCodes"),
    };
}

void PLOVENOutputBudgetResolution::hash(Hasher& hasher) const {
    hasher.combine(requestedMaxOutputTokens)
        .combine(isAutomatic)
        .combine(configuredOutputCapTokens)
        .combine(globalSafetyCeilingTokens)
        .combine(exactPromptTokens)
        .combine(validatedModelContextTokens)
        .combine(remainingValidatedContextTokens)
        .combine(runtimeOutputCapTokens)
        .combine(memoryAdmissibleOutputTokens)
        .combine(memoryCalculation)
        .combine(effectiveOutputTokens)
        .combine(reasonCodes);
}

}  // namespace ploven
