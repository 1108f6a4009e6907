/*
 * Checks how request budgets and generation parameters are stored as JSON and compared. Two budget
 * builders mark the extremes, one with only the required fields and one with each optional filled,
 * and the tests derive their cases from them by erasing, replacing or altering one entry. Absent,
 * null and empty values are told apart where it matters: a missing key and a null both read as
 * absent, while an empty reason list is a value in its own right.
 */
#include "PLOVENCore/SessionData/PLOVENGenerationParameters.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestBudget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::plovenRequestBudgetTests {

namespace {

// Returns the keys in iteration order. The expected lists are not alphabetical, so the checks
// depend on Json keeping insertion order.
std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    return keys;
}

// Every field is named, including the absent ones, so the five with values are exactly the
// required ones. The character and byte counts differ by one, which would reveal the two being
// swapped.
PLOVENRequestBudget minimalBudget() {
    return {.directPromptCharacters = 5,
            .directPromptUTF8Bytes = 6,
            .exactPromptTokens = std::nullopt,
            .validatedModelContextTokens = std::nullopt,
            .runtimeOutputCapTokens = 1024,
            .memoryAdmissibleOutputTokens = std::nullopt,
            .effectiveOutputTokens = 1024,
            .measurementNote = "Measured.",
            .provisionalContextCharacterLimit = std::nullopt,
            .transmittedCharacters = std::nullopt,
            .transmittedUTF8Bytes = std::nullopt,
            .globalSafetyCeilingTokens = std::nullopt,
            .remainingValidatedContextTokens = std::nullopt,
            .outputBudgetReasonCodes = std::nullopt,
            .memoryCalculation = std::nullopt};
}

// Starts from the minimal budget and fills its ten optionals, so all fifteen keys get encoded. The
// remaining context agrees with the other figures: 32768 - 900 = 31868.
PLOVENRequestBudget fullBudget() {
    PLOVENRequestBudget budget = minimalBudget();
    budget.exactPromptTokens = 900;
    budget.validatedModelContextTokens = 32768;
    budget.memoryAdmissibleOutputTokens = 2048;
    budget.provisionalContextCharacterLimit = 12000;
    budget.transmittedCharacters = 70;
    budget.transmittedUTF8Bytes = 71;
    budget.globalSafetyCeilingTokens = 262144;
    budget.remainingValidatedContextTokens = 31868;
    budget.outputBudgetReasonCodes = std::vector{PLOVENOutputBudgetReasonCode::automaticMaximum,
                                                 PLOVENOutputBudgetReasonCode::memoryExhausted};
    // One optional inside the calculation stays absent, so the round trip also covers a gap in the
    // nested object.
    budget.memoryCalculation = LocalRequestMemoryCalculation{.policyVersion = 3,
                                                             .availableBytesBeforeReservation = 1 << 30,
                                                             .reservedBytes = 1 << 20,
                                                             .bytesPerTokenUpperBound = 512,
                                                             .bytesPerAllocationBlockUpperBound = 4096,
                                                             .allocationStepTokens = 256,
                                                             .memoryAdmissibleOutputTokens = 2048,
                                                             .fixedBytesUpperBound = std::nullopt,
                                                             .evidenceID = "E1",
                                                             .calculationMethod = "bound"};
    return budget;
}

}  // namespace

TEST(PLOVENRequestBudgetTests, AbsentOptionalsLeaveExactlyTheRequiredKeys) {
    const Json json = minimalBudget().toJSON();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"directPromptCharacters", "directPromptUTF8Bytes",
                                                      "runtimeOutputCapTokens", "effectiveOutputTokens",
                                                      "measurementNote"}));
    EXPECT_EQ(PLOVENRequestBudget::fromJSON(json), minimalBudget());

    // The same rule holds for the parameters: the last three are optional and leave no key behind
    // when absent.
    const PLOVENGenerationParameters parameters{1024, 512, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(keysOf(parameters.toJSON()),
              (std::vector<std::string>{"requestedMaxOutputTokens", "effectiveMaxOutputTokens"}));
}

TEST(PLOVENRequestBudgetTests, EveryFieldRoundTripsInDeclarationOrder) {
    const PLOVENRequestBudget budget = fullBudget();
    // Going through text, not just the Json value, also exercises number and string formatting.
    const Json json = parseJSON(plainText(budget.toJSON()));
    EXPECT_EQ(keysOf(json).size(), 15u);
    // Index 13 is the fourteenth key, right before memoryCalculation, as in the order of
    // declaration.
    EXPECT_EQ(keysOf(json)[13], "outputBudgetReasonCodes");
    EXPECT_EQ(json["outputBudgetReasonCodes"], Json::parse(R"(["automaticMaximum","memoryExhausted"])"));
    EXPECT_EQ(PLOVENRequestBudget::fromJSON(json), budget);
    EXPECT_EQ(std::hash<PLOVENRequestBudget>{}(PLOVENRequestBudget::fromJSON(json)), std::hash<PLOVENRequestBudget>{}(budget));

    // The seed is the largest unsigned 64-bit value. It would be changed by a detour through
    // double or a signed integer, so it has to be read as unsigned.
    const PLOVENGenerationParameters parameters{4096, 1024, 0.7, 0.95, 18446744073709551615ull};
    EXPECT_EQ(PLOVENGenerationParameters::fromJSON(parseJSON(plainText(parameters.toJSON()))), parameters);
}

TEST(PLOVENRequestBudgetTests, AnEmptyReasonListIsNotAnAbsentOne) {
    // An empty list must be written as [] and come back as a present, empty vector. Skipping the
    // key when the list is empty would turn it into an absent one and break the round trip.
    PLOVENRequestBudget admitted = minimalBudget();
    admitted.outputBudgetReasonCodes = std::vector<PLOVENOutputBudgetReasonCode>{};
    const Json json = admitted.toJSON();
    EXPECT_EQ(json["outputBudgetReasonCodes"], Json::array());
    EXPECT_EQ(PLOVENRequestBudget::fromJSON(json), admitted);
    EXPECT_NE(admitted, minimalBudget());

    // An explicit null is accepted on reading, although the encoder itself leaves the key out.
    Json nullCodes = minimalBudget().toJSON();
    nullCodes["outputBudgetReasonCodes"] = nullptr;
    EXPECT_EQ(PLOVENRequestBudget::fromJSON(nullCodes).outputBudgetReasonCodes, std::nullopt);
}

TEST(PLOVENRequestBudgetTests, DecodingRefusesMissingKeysWrongTypesAndUnknownCodes) {
    const Json budget = fullBudget().toJSON();
    for (const char* key : {"directPromptCharacters", "directPromptUTF8Bytes", "runtimeOutputCapTokens",
                            "effectiveOutputTokens", "measurementNote"}) {
        // Each pass works on a fresh copy, so exactly one required key is missing while the
        // optionals are all present.
        Json missing = budget;
        missing.erase(key);
        EXPECT_THROW(PLOVENRequestBudget::fromJSON(missing), JSONDecodingError) << key;
    }
    // Each value replaces a good one in a full budget. Numbers are not converted from strings or
    // cut down from fractions: 1.5 is an error, not 1. Reason codes must match in full and in
    // case, and an incomplete nested calculation fails the budget as a whole.
    const std::pair<const char*, Json> broken[] = {
        {"directPromptCharacters", "5"},
        {"exactPromptTokens", 1.5},
        {"outputBudgetReasonCodes", Json::parse(R"(["MemoryExhausted"])")},
        {"outputBudgetReasonCodes", Json::parse(R"(["memoryExhaust"])")},
        {"memoryCalculation", Json::parse(R"({"policyVersion":3})")},
    };
    for (const auto& [key, value] : broken) {
        Json json = budget;
        json[key] = value;
        EXPECT_THROW(PLOVENRequestBudget::fromJSON(json), JSONDecodingError) << key << " " << value.dump();
    }

    // Starts from valid parameters with a seed, so the value replaced in each pass is the sole
    // cause of the failure. A seed of -1 must be refused rather than wrapped to a huge unsigned
    // number, and null is no substitute for a required count.
    const Json parameters = PLOVENGenerationParameters{1, 1, std::nullopt, std::nullopt, 7}.toJSON();
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, Json>>{
             {"seed", -1}, {"temperature", "warm"}, {"requestedMaxOutputTokens", nullptr}, {"effectiveMaxOutputTokens", 2.5}}) {
        Json json = parameters;
        json[key] = value;
        EXPECT_THROW(PLOVENGenerationParameters::fromJSON(json), JSONDecodingError) << key;
    }
}

TEST(PLOVENRequestBudgetTests, EqualityAndHashingSeeEveryField) {
    const PLOVENRequestBudget base = fullBudget();
    PLOVENRequestBudget changed = base;
    // The change sits inside the nested calculation, so equality has to compare its contents and
    // not merely whether it is present.
    changed.memoryCalculation->reservedBytes += 1;
    EXPECT_NE(changed, base);
    // The budget is reset first, so that the shortened reason list is the only difference left for
    // the checks below.
    changed = base;
    changed.outputBudgetReasonCodes->pop_back();
    EXPECT_NE(changed, base);
    EXPECT_NE(std::hash<PLOVENRequestBudget>{}(changed), std::hash<PLOVENRequestBudget>{}(base));
    PLOVENGenerationParameters parameters{1, 1, std::nullopt, std::nullopt, std::nullopt};
    PLOVENGenerationParameters seeded = parameters;
    // A seed of 0 is a real choice and must differ from no seed, in the hash as well. Hashing an
    // absent seed as if it were 0 would make the two equal and fail the last line.
    seeded.seed = 0;
    EXPECT_NE(parameters, seeded);
    EXPECT_NE(std::hash<PLOVENGenerationParameters>{}(parameters), std::hash<PLOVENGenerationParameters>{}(seeded));
}

}  // namespace ploven::plovenRequestBudgetTests
