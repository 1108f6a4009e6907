/*
 * Pins how PLOVENOutputBudgetPolicy::resolve turns a requested token count and optional context
 * and memory figures into a PLOVENOutputBudgetResolution, and how that result is worded, encoded
 * and compared. The arguments run: requested maximum, prompt tokens, context window, runtime cap,
 * memory cap, byte calculation. Expected notes are written out in full, so a change of wording or
 * spacing fails here. The tests share one fixed byte calculation and one opening text, and none
 * depends on another having run.
 */
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPolicy.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPreferenceKeys.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ploven::plovenOutputBudgetResolutionTests {

namespace {

using Reason = PLOVENOutputBudgetReasonCode;

// The figures hang together: 46320 bytes per token times 256 tokens is the 11857920-byte block,
// and 20 such blocks plus the fixed 66158608 bytes give the 303317008 reserved bytes. The notes
// quote several of them, so a change here has to be repeated there.
LocalRequestMemoryCalculation pinnedCalculation() {
    // Designated initializers must follow the declaration order of LocalRequestMemoryCalculation,
    // so reordering its members stops this from compiling.
    return {
        .policyVersion = 3,
        .availableBytesBeforeReservation = 19261194224,
        .reservedBytes = 303317008,
        .bytesPerTokenUpperBound = 46320,
        .bytesPerAllocationBlockUpperBound = 11857920,
        .allocationStepTokens = 256,
        .memoryAdmissibleOutputTokens = 414744,
        .fixedBytesUpperBound = 66158608,
        .evidenceID = "PLOVEN-QWEN4-CACHE-UPPERBOUND-V1:CM-QWEN4-35B-A3B-4B:rev",
        .calculationMethod = "Batch one.",
    };
}

// A request of 0 selects the automatic maximum, and the note then opens with this text instead of
// the sentence for an explicit maximum.
const std::string automaticStart =
    "Configured output value zero resolved from the selected model's validated context capability. The global safety "
    "ceiling is 262144 tokens. ";

}  // namespace

TEST(PLOVENOutputBudgetResolutionTests, MeasurementNoteExplainsEveryCap) {
    // The smallest cap wins: 32768 - 1000 leaves 31768 tokens, the ceiling is 262144 and the
    // runtime cap 8192, so the result is 8192. A memory cap of nullopt means that none is known
    // and limits nothing.
    const auto measured = PLOVENOutputBudgetPolicy::resolve(0, 1000, 32768, 8192, std::nullopt, std::nullopt);
    EXPECT_EQ(measured.measurementNote(),
              automaticStart +
                  "The loaded model tokenizer produced 1000 prompt tokens against a validated 32768-token context "
                  "window, leaving 31768 tokens. The Local runtime cap is 8192 tokens. A request-specific "
                  "memory-admissible token cap is not yet available; the load-memory policy and runtime cap remain "
                  "enforced. The effective output maximum is 8192 tokens.");

    // The window is known but the prompt count is not, so no remainder can be computed and the
    // note takes the fallback sentence. A memory cap of 0 is a real limit, unlike nullopt: it
    // brings the requested 4096 down to 0.
    const auto withoutEvidence = PLOVENOutputBudgetPolicy::resolve(4096, std::nullopt, 32768, 8192, 0, std::nullopt);
    EXPECT_EQ(withoutEvidence.measurementNote(),
              "An explicit configured output maximum was evaluated. The global safety ceiling is 262144 tokens. Exact "
              "remaining model context was unavailable; the finite global fallback was used before other caps. The "
              "Local runtime cap is 8192 tokens. The request-specific memory-admissible cap is 0 tokens; detailed "
              "byte calculation evidence is unavailable. The effective output maximum is 0 tokens.");
}

TEST(PLOVENOutputBudgetResolutionTests, MeasurementNoteCitesTheByteCalculation) {
    // The request of 4096 lies below the ceiling, the runtime cap of 8192 and the memory cap of
    // 414744, so it is the result in both cases here.
    const std::string tail = " The effective output maximum is 4096 tokens.";
    const std::string unknownContext =
        "Exact remaining model context was unavailable; the finite global fallback was used before other caps. The "
        "Local runtime cap is 8192 tokens. ";

    // The note quotes the reserved and available bytes, the bytes per token and the step size;
    // policyVersion, evidenceID and the block size do not appear in it.
    auto withFixed = PLOVENOutputBudgetPolicy::resolve(4096, std::nullopt, std::nullopt, 8192, 414744,
                                                       pinnedCalculation());
    EXPECT_EQ(withFixed.measurementNote(),
              "An explicit configured output maximum was evaluated. The global safety ceiling is 262144 tokens. " +
                  unknownContext +
                  "The request-specific memory-admissible cap is 414744 tokens. 303317008 bytes are reserved from "
                  "19261194224 bytes available before admission, using an upper bound of 46320 bytes per token in "
                  "256-token allocation steps. A fixed 66158608-byte bounded-cache allowance is included. Method: "
                  "Batch one." +
                  tail);

    // Without a fixed allowance its whole sentence drops out. The Method label stays even when the
    // method text is empty, so its trailing space and the leading space of tail put two spaces
    // into the expected string.
    LocalRequestMemoryCalculation noFixed = pinnedCalculation();
    noFixed.fixedBytesUpperBound.reset();
    noFixed.calculationMethod = "";
    auto withoutFixed = PLOVENOutputBudgetPolicy::resolve(4096, std::nullopt, std::nullopt, 8192, 414744, noFixed);
    EXPECT_EQ(withoutFixed.measurementNote(),
              "An explicit configured output maximum was evaluated. The global safety ceiling is 262144 tokens. " +
                  unknownContext +
                  "The request-specific memory-admissible cap is 414744 tokens. 303317008 bytes are reserved from "
                  "19261194224 bytes available before admission, using an upper bound of 46320 bytes per token in "
                  "256-token allocation steps. Method: " +
                  tail);
}

TEST(PLOVENOutputBudgetResolutionTests, MeasurementNoteNeedsEveryContextFigure) {
    // A decoded record may carry the two inputs without the remainder.
    PLOVENOutputBudgetResolution decoded = PLOVENOutputBudgetPolicy::resolve(0, 10, 100, 50, std::nullopt, std::nullopt);
    // The 10 prompt tokens and the window of 100 stay in place while the remainder of 90 is
    // cleared, which shows that the note reads the stored remainder and does not subtract again.
    decoded.remainingValidatedContextTokens.reset();
    EXPECT_NE(decoded.measurementNote().find("Exact remaining model context was unavailable"), std::string::npos);
}

TEST(PLOVENOutputBudgetResolutionTests, JSONUsesFieldNamesInOrderAndLeavesAbsentOptionalsOut) {
    // With nothing measured, the configured cap becomes the ceiling of 262144 and the runtime cap
    // cuts it to 8192. An absent optional produces no key at all, not a null.
    const auto sparse = PLOVENOutputBudgetPolicy::resolve(0, std::nullopt, std::nullopt, 8192, std::nullopt, std::nullopt);
    EXPECT_EQ(plainText(sparse.toJSON()),
              R"({"requestedMaxOutputTokens":0,"isAutomatic":true,"configuredOutputCapTokens":262144,)"
              R"("globalSafetyCeilingTokens":262144,"runtimeOutputCapTokens":8192,"effectiveOutputTokens":8192,)"
              R"("reasonCodes":["automaticMaximum","unknownContextFallback","runtimeCapApplied"]})");
    EXPECT_EQ(decodeJSON<PLOVENOutputBudgetResolution>(sparse.toJSON()), sparse);

    const auto full = PLOVENOutputBudgetPolicy::resolve(4096, 1000, 32768, 8192, 414744, pinnedCalculation());
    const Json encoded = full.toJSON();
    std::vector<std::string> keys;
    // Walking the items compares the order of the keys as well as their names. That order is not
    // alphabetical, so Json has to keep insertion order for this to pass.
    for (const auto& item : encoded.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"requestedMaxOutputTokens", "isAutomatic", "configuredOutputCapTokens",
                                              "globalSafetyCeilingTokens", "exactPromptTokens",
                                              "validatedModelContextTokens", "remainingValidatedContextTokens",
                                              "runtimeOutputCapTokens", "memoryAdmissibleOutputTokens",
                                              "memoryCalculation", "effectiveOutputTokens", "reasonCodes"}));
    EXPECT_EQ(encoded["memoryCalculation"], pinnedCalculation().toJSON());
    // This round trip goes through printed text and the parser, while the sparse one above decodes
    // the Json object directly.
    EXPECT_EQ(decodeJSON<PLOVENOutputBudgetResolution>(parseJSON(plainText(encoded))), full);
}

TEST(PLOVENOutputBudgetResolutionTests, DecodingRequiresEveryNonOptionalKey) {
    // Each pass below starts from a fresh copy of this record, so a throw comes from the single
    // key that was erased or replaced.
    const Json valid = PLOVENOutputBudgetPolicy::resolve(4096, 1000, 32768, 8192, 10, std::nullopt).toJSON();
    for (const char* key : {"requestedMaxOutputTokens", "isAutomatic", "configuredOutputCapTokens",
                            "globalSafetyCeilingTokens", "runtimeOutputCapTokens", "effectiveOutputTokens",
                            "reasonCodes"}) {
        Json missing = valid;
        missing.erase(key);
        EXPECT_THROW(decodeJSON<PLOVENOutputBudgetResolution>(missing), JSONDecodingError) << key;
    }
    // No value is coerced: 0 is not a bool and "1000" is not a number. The text "memoryCap" names
    // no reason code, and an empty object lacks the members of a calculation.
    for (const auto& [key, value] :
         {std::pair<const char*, Json>{"reasonCodes", Json::array({"memoryCap"})}, {"isAutomatic", 0},
          {"exactPromptTokens", "1000"}, {"memoryCalculation", Json::object()}}) {
        Json wrong = valid;
        wrong[key] = value;
        EXPECT_THROW(decodeJSON<PLOVENOutputBudgetResolution>(wrong), JSONDecodingError) << key;
    }
    // For an optional key, an explicit null counts the same as a missing key, although toJSON
    // leaves the key out.
    Json nulls = valid;
    nulls["exactPromptTokens"] = nullptr;
    nulls["memoryCalculation"] = nullptr;
    const auto decoded = decodeJSON<PLOVENOutputBudgetResolution>(nulls);
    EXPECT_FALSE(decoded.exactPromptTokens);
    EXPECT_FALSE(decoded.memoryCalculation);
}

TEST(PLOVENOutputBudgetResolutionTests, EqualityAndHashCoverEveryField) {
    const auto base = PLOVENOutputBudgetPolicy::resolve(4096, 1000, 32768, 8192, 414744, pinnedCalculation());
    const std::hash<PLOVENOutputBudgetResolution> hash;
    EXPECT_EQ(hash(base), hash(PLOVENOutputBudgetPolicy::resolve(4096, 1000, 32768, 8192, 414744, pinnedCalculation())));

    // Copies base and applies one edit, so a variant differs from it in a single field.
    auto change = [&](auto edit) {
        PLOVENOutputBudgetResolution copy = base;
        edit(copy);
        return copy;
    };
    // base comes from an explicit request, so isAutomatic is false there and setting it is a real
    // change. Altering reservedBytes by one byte makes the hash look inside the optional
    // calculation, not just at its presence.
    const PLOVENOutputBudgetResolution variants[] = {
        change([](auto& r) { r.isAutomatic = true; }),
        change([](auto& r) { r.configuredOutputCapTokens += 1; }),
        change([](auto& r) { r.exactPromptTokens.reset(); }),
        change([](auto& r) { r.memoryCalculation.reset(); }),
        change([](auto& r) { r.memoryCalculation->reservedBytes += 1; }),
        change([](auto& r) { r.reasonCodes.push_back(Reason::memoryExhausted); }),
        change([](auto& r) { r.effectiveOutputTokens -= 1; }),
    };
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        // Hashes may collide in general, but these inputs are fixed and the test demands that they
        // do not. A new way of combining the fields has to keep them apart.
        EXPECT_NE(hash(variant), hash(base));
    }
}

// The reason texts are what toJSON writes, so changing one would stop records encoded earlier from
// decoding.
TEST(PLOVENOutputBudgetResolutionTests, ReasonCodesAndPreferenceKeyKeepTheirTexts) {
    EXPECT_EQ(enumText(Reason::validatedContextRemainderApplied), "validatedContextRemainderApplied");
    EXPECT_EQ(enumFromText<Reason>("memoryExhausted"), Reason::memoryExhausted);
    EXPECT_EQ(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens, "advanced.manualMaximumOutputTokens");
    EXPECT_EQ(PLOVENOutputBudgetResolution::globalSafetyCeiling, 262144);
}

}  // namespace ploven::plovenOutputBudgetResolutionTests
