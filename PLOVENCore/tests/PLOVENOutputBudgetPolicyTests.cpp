/*
 * Tests how many output tokens a request may use. The policy starts from the requested maximum, or
 * from the context size when the request is 0, and limits it by the 262144 ceiling, the context
 * left after the prompt, the runtime cap and the memory cap, with reason codes listed in a fixed
 * order. Invalid input throws, while a budget that ends at 0 is returned as a result that is not
 * admitted.
 */
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPolicy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ploven::plovenOutputBudgetPolicyTests {

namespace {

using Reason = PLOVENOutputBudgetReasonCode;
using BudgetCode = PLOVENOutputBudgetError::Code;
using Tokens = std::optional<std::int64_t>;

// The rows below fill this by position: requested, prompt, context, runtime cap, memory. An empty
// optional means unknown, which differs from 0: unknown memory applies no cap, while memory of 0
// leaves no tokens at all.
struct Inputs {
    std::int64_t requested = 0;
    Tokens prompt;
    Tokens context;
    std::int64_t runtimeCap = 8192;
    Tokens memory;
};

PLOVENOutputBudgetResolution resolve(const Inputs& in) {
    return PLOVENOutputBudgetPolicy::resolve(in.requested, in.prompt, in.context, in.runtimeCap, in.memory,
                                             std::nullopt);
}

}  // namespace

// The first row traced: 0 means automatic, so the configured cap is the smaller of 262144 and
// 32768. The prompt leaves 32768 - 1000 = 31768, and the runtime cap lowers this to 8192. Both
// steps made the value smaller, so both add a reason after automaticMaximum.
TEST(PLOVENOutputBudgetPolicyTests, CapsApplyInOrderAndOnlyWhenStrictlySmaller) {
    struct Case {
        std::string name;
        Inputs inputs;
        std::int64_t configured;
        Tokens remaining;
        std::int64_t effective;
        std::vector<Reason> reasons;
    };
    // Unless context and prompt are both known, the remainder stays empty and
    // unknownContextFallback is listed. A cap equal to the current value adds no reason: 5096 -
    // 1000 = 4096 leaves a request of 4096 as it was. An automatic request held at the ceiling
    // adds none either, while an explicit 300000 does. A prompt of 5000 in a context of 4096
    // leaves 0, not a negative number. Memory of 0 is reported as exhausted even after the context
    // has run out, but without memoryCapApplied, since nothing got smaller.
    const Case cases[] = {
        {"automatic within context", {0, 1000, 32768, 8192, {}}, 32768, 31768, 8192,
         {Reason::automaticMaximum, Reason::validatedContextRemainderApplied, Reason::runtimeCapApplied}},
        {"automatic without context", {0, 1000, {}, 8192, {}}, 262144, {}, 8192,
         {Reason::automaticMaximum, Reason::unknownContextFallback, Reason::runtimeCapApplied}},
        {"automatic without prompt count", {0, {}, 32768, 100000, {}}, 32768, {}, 32768,
         {Reason::automaticMaximum, Reason::unknownContextFallback}},
        {"explicit below every cap", {4096, 1000, 32768, 8192, {}}, 4096, 31768, 4096, {Reason::explicitMaximum}},
        {"explicit above the ceiling", {300000, {}, {}, 500000, {}}, 262144, {}, 262144,
         {Reason::explicitMaximum, Reason::globalSafetyCeilingApplied, Reason::unknownContextFallback}},
        {"explicit at the ceiling", {262144, 0, 1 << 20, 1 << 20, {}}, 262144, 1 << 20, 262144,
         {Reason::explicitMaximum}},
        {"automatic large context held silently", {0, 0, 1 << 20, 1 << 20, {}}, 262144, 1 << 20, 262144,
         {Reason::automaticMaximum}},
        {"prompt beyond context", {0, 5000, 4096, 8192, {}}, 4096, 0, 0,
         {Reason::automaticMaximum, Reason::validatedContextRemainderApplied, Reason::contextExhausted}},
        {"prompt fills context exactly", {100, 4096, 4096, 8192, {}}, 100, 0, 0,
         {Reason::explicitMaximum, Reason::validatedContextRemainderApplied, Reason::contextExhausted}},
        {"memory cap", {0, 1000, 32768, 8192, 1000}, 32768, 31768, 1000,
         {Reason::automaticMaximum, Reason::validatedContextRemainderApplied, Reason::runtimeCapApplied,
          Reason::memoryCapApplied}},
        {"memory exhausted", {0, {}, {}, 100, 0}, 262144, {}, 0,
         {Reason::automaticMaximum, Reason::unknownContextFallback, Reason::runtimeCapApplied,
          Reason::memoryCapApplied, Reason::memoryExhausted}},
        {"context and memory exhausted", {0, 5000, 4096, 8192, 0}, 4096, 0, 0,
         {Reason::automaticMaximum, Reason::validatedContextRemainderApplied, Reason::contextExhausted,
          Reason::memoryExhausted}},
        {"every cap equal to the value", {4096, 1000, 5096, 4096, 4096}, 4096, 4096, 4096, {Reason::explicitMaximum}},
        {"automatic with context equal to runtime cap", {0, 0, 8192, 8192, {}}, 8192, 8192, 8192,
         {Reason::automaticMaximum}},
    };
    for (const Case& c : cases) {
        const PLOVENOutputBudgetResolution r = resolve(c.inputs);
        EXPECT_EQ(r.configuredOutputCapTokens, c.configured) << c.name;
        EXPECT_EQ(r.remainingValidatedContextTokens, c.remaining) << c.name;
        EXPECT_EQ(r.effectiveOutputTokens, c.effective) << c.name;
        EXPECT_EQ(r.reasonCodes, c.reasons) << c.name;
        EXPECT_EQ(r.isAdmitted(), c.effective > 0) << c.name;
        EXPECT_EQ(r.isAutomatic, c.inputs.requested == 0) << c.name;
        EXPECT_EQ(r.globalSafetyCeilingTokens, 262144) << c.name;
        // The inputs are recorded as given.
        EXPECT_EQ(r.requestedMaxOutputTokens, c.inputs.requested) << c.name;
        EXPECT_EQ(r.exactPromptTokens, c.inputs.prompt) << c.name;
        EXPECT_EQ(r.validatedModelContextTokens, c.inputs.context) << c.name;
        EXPECT_EQ(r.runtimeOutputCapTokens, c.inputs.runtimeCap) << c.name;
        EXPECT_EQ(r.memoryAdmissibleOutputTokens, c.inputs.memory) << c.name;
    }
}

TEST(PLOVENOutputBudgetPolicyTests, InvalidInputsThrowTheFirstFailureInOrder) {
    struct Case {
        Inputs inputs;
        BudgetCode code;
    };
    // The first three rows leave later inputs invalid too, so the code shows which check comes
    // first: row one is wrong in all five inputs and reports the requested maximum. Context and
    // runtime cap must be at least 1, while prompt and memory may be 0.
    const Case cases[] = {
        {{-1, -1, 0, 0, -1}, BudgetCode::invalidRequestedMaximum},
        {{0, -1, 0, 0, -1}, BudgetCode::invalidExactPromptTokens},
        {{0, 0, 0, 0, -1}, BudgetCode::invalidModelContext},
        {{0, {}, -5, 1, {}}, BudgetCode::invalidModelContext},
        {{0, {}, {}, 0, -1}, BudgetCode::invalidRuntimeCap},
        {{0, {}, {}, -1, {}}, BudgetCode::invalidRuntimeCap},
        {{0, {}, {}, 1, -1}, BudgetCode::invalidMemoryCap},
    };
    for (const Case& c : cases) {
        try {
            resolve(c.inputs);
            // Reached only if resolve returns; the failure is recorded and the loop goes on with
            // the next row.
            ADD_FAILURE() << "no error for " << enumText(c.code);
        } catch (const PLOVENOutputBudgetError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
    }
    // The smallest valid values pass.
    EXPECT_NO_THROW(resolve({0, 0, 1, 1, 0}));
}

TEST(PLOVENOutputBudgetPolicyTests, ErrorSentences) {
    const std::vector<std::pair<BudgetCode, std::string>> expected{
        {BudgetCode::invalidRequestedMaximum, "The requested maximum output token value cannot be negative."},
        {BudgetCode::invalidExactPromptTokens, "The exact prompt-token count is invalid."},
        {BudgetCode::invalidModelContext, "The selected model context-window value is invalid."},
        {BudgetCode::invalidRuntimeCap, "The Local runtime output cap is invalid."},
        {BudgetCode::invalidMemoryCap, "The request-specific memory output cap is invalid."},
    };
    for (const auto& [code, sentence] : expected) {
        // The thrown error and the static lookup must give the same sentence.
        EXPECT_EQ(PLOVENOutputBudgetError(code).what(), sentence);
        EXPECT_EQ(PLOVENOutputBudgetError::sentence(code), sentence);
    }
}

TEST(PLOVENOutputBudgetPolicyTests, MemoryCalculationIsCopiedAsPassed) {
    const LocalRequestMemoryCalculation calculation{
        .policyVersion = 3,
        .availableBytesBeforeReservation = 1000,
        .reservedBytes = 0,
        .bytesPerTokenUpperBound = 7,
        .bytesPerAllocationBlockUpperBound = 1792,
        .allocationStepTokens = 256,
        // Not the cap given beside it: the policy records, it does not reconcile.
        .memoryAdmissibleOutputTokens = 99,
        .fixedBytesUpperBound = std::nullopt,
        .evidenceID = "evidence",
        .calculationMethod = "method",
    };
    // Traced: the context gives 100, the prompt leaves 90, the runtime cap lowers it to 50 and the
    // memory cap to 40. The 99 inside the calculation plays no part.
    const auto r = PLOVENOutputBudgetPolicy::resolve(0, 10, 100, 50, 40, calculation);
    EXPECT_EQ(r.memoryCalculation, calculation);
    EXPECT_EQ(r.effectiveOutputTokens, 40);
}

}  // namespace ploven::plovenOutputBudgetPolicyTests
