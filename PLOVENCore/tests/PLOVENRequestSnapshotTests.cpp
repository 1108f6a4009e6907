/*
 * Checks the life of a request snapshot: how it is built from a prompt, written to JSON and read
 * back, and how later snapshots are derived from it. directTextNoMemory gives the base value, and
 * fullSnapshot fills in the optional fields so that losing one shows up. Decoding is strict about
 * required keys and malformed values, but lenient about null optionals, unknown keys and the
 * schema version. retried, fallingBack and applying return a new snapshot, which the tests compare
 * with the source they started from.
 */
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::plovenRequestSnapshotTests {

namespace {

// The three request IDs differ, so a link that points to the wrong request cannot pass unnoticed.
const UUID requestA = *UUID::parse("11111111-1111-4111-8111-111111111111");
const UUID requestB = *UUID::parse("22222222-2222-4222-8222-222222222222");
const UUID requestC = *UUID::parse("33333333-3333-4333-8333-333333333333");
const UUID attachmentID = *UUID::parse("44444444-4444-4444-8444-444444444444");
// The quarter second is exact in binary, so the JSON number can be compared with == after a round
// trip.
const Date capturedAt = Date::fromSecondsSinceReferenceDate(700000000.25);
const Date later = Date::fromSecondsSinceReferenceDate(700000100.5);

// Returns the keys in the order the object yields them, so comparing the result checks order as
// well as presence.
std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    return keys;
}

PLOVENPersonaSnapshot persona() {
    return {"ploven-session-personalisation", 2, "Be helpful.", "CM-A", "rev-a", "A", "example/a", std::nullopt};
}

// A snapshot with every optional field set.
PLOVENRequestSnapshot fullSnapshot() {
    // The factory leaves most optionals unset; the assignments below fill them one by one. A new
    // optional field belongs here too, and then the key count in the round-trip test has to grow
    // with it.
    PLOVENRequestSnapshot snapshot =
        PLOVENRequestSnapshot::directTextNoMemory(requestA, capturedAt, "CM-A", "rev-a", "Hello", 1024, std::nullopt);
    snapshot.contextStrategy = PLOVENContextStrategy::summaryPlusRecent;
    snapshot.includedTurnIDs = {requestC};
    // The page counts, the media metadata and the reason stay unset here, which is why this
    // reference encodes to seven keys and not twelve.
    snapshot.attachmentReferences = {PLOVENAttachmentReference{
        .id = attachmentID,
        .displayName = "notes.md",
        .format = PLOVENAttachmentFormat::markdown,
        .byteCount = 12,
        .extractedCharacterCount = 12,
        .pageCount = std::nullopt,
        .searchablePageCount = std::nullopt,
        .pagesWithoutSearchableText = std::nullopt,
        .mediaMetadata = std::nullopt,
        .contentSHA256 = std::string(64, 'a'),
        .transmissionState = "TRANSMITTED",
        .reason = std::nullopt}};
    // An empty list is not the same as an absent one: it still writes its key and has to come back
    // as an empty list.
    snapshot.mediaReferences = std::vector<RuntimeMediaReference>{};
    snapshot.parameters.temperature = 0.5;
    snapshot.retryOfRequestID = requestC;
    snapshot.includedSummaryID = requestC;
    snapshot.contextAssemblyVersion = 1;
    snapshot.fallbackFromRequestID = requestC;
    snapshot.fallbackFromModelID = "CM-Z";
    snapshot.fallbackFromModelRevision = "rev-z";
    snapshot.fallbackReasonCode = RuntimeErrorCode::insufficientMemory;
    snapshot.fallbackReason = "Not enough memory.";
    snapshot.persona = persona();
    snapshot.qwen4Configuration = RuntimeZuvozEvorRequest(R"({"temperature":1})", true);
    return snapshot;
}

// Listed in the order in which they are written. The decoding test also walks this list to remove
// each key and to set it to null.
const std::vector<std::string> requiredKeys{"schemaVersion", "requestID",       "capturedAt",      "modelID",
                                            "modelRevision", "contextStrategy", "directPrompt",    "transmittedText",
                                            "includedTurnIDs", "attachmentReferences", "parameters", "budget",
                                            "omissions"};

}  // namespace

// The factory measures the prompt itself and sends it unchanged, so the prompt and transmitted
// counts agree. The one cap that is passed in fills the requested maximum, the effective maximum
// and the runtime cap.
TEST(PLOVENRequestSnapshotTests, NoMemorySnapshotMeasuresThePromptAndOmitsHistory) {
    // "hello" with é as one code point: 5 characters, 6 bytes.
    const auto snapshot = PLOVENRequestSnapshot::directTextNoMemory(requestA, capturedAt, "CM-A", "rev-a",
                                                                    "h\u00E9llo", 2048, requestB);
    EXPECT_EQ(snapshot.schemaVersion, 4);
    EXPECT_EQ(snapshot.contextStrategy, PLOVENContextStrategy::noMemory);
    EXPECT_EQ(snapshot.transmittedText, "h\u00E9llo");
    EXPECT_EQ(snapshot.budget.directPromptCharacters, 5);
    EXPECT_EQ(snapshot.budget.directPromptUTF8Bytes, 6);
    EXPECT_EQ(snapshot.budget.transmittedCharacters, 5);
    EXPECT_EQ(snapshot.budget.transmittedUTF8Bytes, 6);
    EXPECT_EQ(snapshot.budget.runtimeOutputCapTokens, 2048);
    EXPECT_EQ(snapshot.budget.effectiveOutputTokens, 2048);
    // These two stay absent because no context was assembled and no output budget was resolved
    // yet.
    EXPECT_EQ(snapshot.budget.provisionalContextCharacterLimit, std::nullopt);
    EXPECT_EQ(snapshot.budget.outputBudgetReasonCodes, std::nullopt);
    EXPECT_EQ(snapshot.budget.measurementNote,
              "Exact tokenizer, validated context-window, and request-specific memory budgeting are not integrated in "
              "this increment.");
    // The first two values are the requested and the effective maximum, the third is the
    // temperature.
    EXPECT_EQ(snapshot.parameters, (PLOVENGenerationParameters{2048, 2048, std::nullopt, std::nullopt, std::nullopt}));
    // Both omissions are stated even for a plain prompt, so the record itself says that history
    // and attachments were left out.
    EXPECT_EQ(snapshot.omissions,
              (std::vector<std::string>{
                  "Prior Session turns were not transmitted because the selected strategy was No memory.",
                  "No attachments were selected or transmitted."}));
    EXPECT_EQ(snapshot.retryOfRequestID, requestB);
    EXPECT_EQ(snapshot.mediaReferences, std::nullopt);
    EXPECT_EQ(snapshot.persona, std::nullopt);
    // Written as given, checked by nobody.
    EXPECT_EQ(PLOVENRequestSnapshot::directTextNoMemory(requestA, capturedAt, "", "", "", -3, requestA).budget
                  .effectiveOutputTokens,
              -3);
}

TEST(PLOVENRequestSnapshotTests, RequiredKeysAloneDecodeAndEncodeBackToThemselves) {
    // With nullopt for the retry link, no optional field of the snapshot is set. The encoder must
    // then leave those keys out and not write them as null.
    const PLOVENRequestSnapshot minimal =
        PLOVENRequestSnapshot::directTextNoMemory(requestA, capturedAt, "CM-A", "rev-a", "Hi", 16, std::nullopt);
    const Json json = minimal.toJSON();
    EXPECT_EQ(keysOf(json), requiredKeys);
    // The default form writes a date as a number of seconds since the reference date.
    EXPECT_EQ(json["capturedAt"], 700000000.25);
    EXPECT_EQ(json["requestID"], "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(PLOVENRequestSnapshot::fromJSON(json), minimal);
}

TEST(PLOVENRequestSnapshotTests, EveryFieldRoundTripsInBothDateForms) {
    PLOVENRequestSnapshot snapshot = fullSnapshot();
    // Going through text and back covers the writer and the parser, not just the in-memory Json
    // value.
    const Json plain = parseJSON(plainText(snapshot.toJSON()));
    // Thirteen required keys plus eleven optional ones; the empty media list counts, since it is
    // set.
    EXPECT_EQ(keysOf(plain).size(), 24u);
    EXPECT_EQ(plain["capturedAt"], 700000000.25);
    const PLOVENRequestSnapshot decoded = PLOVENRequestSnapshot::fromJSON(plain);
    EXPECT_EQ(decoded, snapshot);
    EXPECT_EQ(std::hash<PLOVENRequestSnapshot>{}(decoded), std::hash<PLOVENRequestSnapshot>{}(snapshot));

    // The document form is tried with a whole second; there the date is a string and not a number.
    snapshot.capturedAt = Date::fromSecondsSinceReferenceDate(700000000);
    const Json document = parseJSON(plainText(snapshot.toJSON(JSONForm::document)));
    EXPECT_TRUE(document["capturedAt"].is_string());
    EXPECT_EQ(document["capturedAt"], encodeJSON(snapshot.capturedAt, JSONForm::document));
    // The reader has to be told the form. With the default form a date string is refused, as the
    // broken capturedAt value in a later test shows.
    EXPECT_EQ(PLOVENRequestSnapshot::fromJSON(document, {.path = "", .form = JSONForm::document}), snapshot);
}

TEST(PLOVENRequestSnapshotTests, DecodingKeepsAnySchemaVersionAndReadsNullOptionalsAsAbsent) {
    Json json = fullSnapshot().toJSON();
    // The factory writes version 4, yet an older and a far newer number are both kept as read.
    // Decoding neither upgrades a record nor rejects it by version.
    for (const std::int64_t version : {1, 99}) {
        json["schemaVersion"] = version;
        EXPECT_EQ(PLOVENRequestSnapshot::fromJSON(json).schemaVersion, version);
    }
    // Null on an optional key means absent, while the same null on a required key throws in the
    // next test.
    json["retryOfRequestID"] = nullptr;
    json["persona"] = nullptr;
    json["mediaReferences"] = nullptr;
    json["unknownKey"] = "ignored";
    const PLOVENRequestSnapshot decoded = PLOVENRequestSnapshot::fromJSON(json);
    EXPECT_EQ(decoded.retryOfRequestID, std::nullopt);
    EXPECT_EQ(decoded.persona, std::nullopt);
    EXPECT_EQ(decoded.mediaReferences, std::nullopt);
}

TEST(PLOVENRequestSnapshotTests, DecodingRefusesTheWholeRecordForOneBadValue) {
    const Json json = fullSnapshot().toJSON();
    // Each required key is tried twice, once missing and once null. Each turn starts from the
    // intact record, so exactly one key is wrong.
    for (const std::string& key : requiredKeys) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PLOVENRequestSnapshot::fromJSON(missing), JSONDecodingError) << key;
        Json null = json;
        null[key] = nullptr;
        EXPECT_THROW(PLOVENRequestSnapshot::fromJSON(null), JSONDecodingError) << key;
    }
    // One bad value for each kind of field: unknown enum words, a bad list element, a date in the
    // other form, and nested objects that are incomplete or hold an unacceptable setting.
    const std::pair<std::string, Json> broken[] = {
        {"contextStrategy", "summary"},
        {"fallbackReasonCode", "outOfMemory"},
        {"includedTurnIDs", Json::parse(R"(["not-a-uuid"])")},
        {"omissions", Json::parse("[1]")},
        {"capturedAt", "2023-03-08T20:26:40Z"},
        {"persona", Json::parse(R"({"profileID":"x"})")},
        {"qwen4Configuration", Json::parse(R"({"configurationJSON":"{\"temperature\":9}"})")},
        {"budget", Json::parse(R"({"directPromptCharacters":1})")},
    };
    for (const auto& [key, value] : broken) {
        Json changed = json;
        changed[key] = value;
        // Accepts any std::exception, so this does not fix which type a nested value throws,
        // whereas missing and null keys must give JSONDecodingError.
        EXPECT_THROW(PLOVENRequestSnapshot::fromJSON(changed), std::exception) << key;
    }
    // The counterpart to the refused word summary: the full strategy name decodes, so the refusal
    // above comes from the value and not from the key.
    Json summaryPlusRecent = json;
    summaryPlusRecent["contextStrategy"] = "summaryPlusRecent";
    EXPECT_NO_THROW(PLOVENRequestSnapshot::fromJSON(summaryPlusRecent));
}

TEST(PLOVENRequestSnapshotTests, AttachmentReferenceFormatAndTransmissionState) {
    const Json reference = fullSnapshot().attachmentReferences.front().toJSON();
    EXPECT_EQ(keysOf(reference), (std::vector<std::string>{"id", "displayName", "format", "byteCount",
                                                           "extractedCharacterCount", "contentSHA256",
                                                           "transmissionState"}));
    // Format names must match exactly. The bare word pdf is refused because searchable and scanned
    // PDFs are separate formats.
    for (const char* format : {"pdf", "PlainText", "text"}) {
        Json changed = reference;
        changed["format"] = format;
        EXPECT_THROW(PLOVENAttachmentReference::fromJSON(changed), JSONDecodingError) << format;
    }
    for (const char* format : {"searchablePDF", "scannedPDF"}) {
        Json changed = reference;
        changed["format"] = format;
        EXPECT_EQ(enumText(*PLOVENAttachmentReference::fromJSON(changed).format), format);
    }
    Json missing = reference;
    // Unlike the reason, the transmission state may not be left out.
    missing.erase("transmissionState");
    EXPECT_THROW(PLOVENAttachmentReference::fromJSON(missing), JSONDecodingError);
    Json other = reference;
    // The state is compared as a string and must come back as read, together with its reason.
    other["transmissionState"] = "EXCLUDED_BY_USER";
    other["reason"] = "The user excluded it.";
    const PLOVENAttachmentReference decoded = PLOVENAttachmentReference::fromJSON(other);
    EXPECT_EQ(decoded.transmissionState, "EXCLUDED_BY_USER");
    EXPECT_EQ(decoded.reason, "The user excluded it.");
}

TEST(PLOVENRequestSnapshotTests, RetriedKeepsEverythingButIdentityAndRetryLink) {
    PLOVENRequestSnapshot source = fullSnapshot();
    // An older version shows that a retry copies the version as it stands, where a fallback raises
    // it to 4.
    source.schemaVersion = 3;
    const PLOVENRequestSnapshot retried = source.retried(requestB, later, requestA);
    // Copying the source and changing three fields makes the comparison cover every other field as
    // well, including the persona and the fallback links. The retry link given here replaces the
    // one that the source already had.
    PLOVENRequestSnapshot expected = source;
    expected.requestID = requestB;
    expected.capturedAt = later;
    expected.retryOfRequestID = requestA;
    EXPECT_EQ(retried, expected);
    EXPECT_EQ(retried.schemaVersion, 3);
    EXPECT_EQ(source.requestID, requestA);
}

TEST(PLOVENRequestSnapshotTests, FallingBackRecordsTheSourceAndRestoresTheRequestedMaximum) {
    PLOVENRequestSnapshot source = fullSnapshot();
    source.schemaVersion = 2;
    // The asked maximum and the granted one differ on purpose, 4096 against 1024, so the test can
    // tell which of them the fallback carries on.
    source.parameters.requestedMaxOutputTokens = 4096;
    source.parameters.effectiveMaxOutputTokens = 1024;
    source.budget.effectiveOutputTokens = 1024;

    const PLOVENRequestSnapshot first =
        source.fallingBack(requestB, later, "CM-B", "rev-b", RuntimeErrorCode::modelLoadFailed, "Load failed.");
    // The source was version 2, so the new record takes the current version instead of copying the
    // old one.
    EXPECT_EQ(first.schemaVersion, 4);
    EXPECT_EQ(first.requestID, requestB);
    EXPECT_EQ(first.modelID, "CM-B");
    EXPECT_EQ(first.parameters.requestedMaxOutputTokens, 4096);
    // The cut to 1024 was made for the first model and must not bind the next one, so the
    // effective value goes back to the requested 4096.
    EXPECT_EQ(first.parameters.effectiveMaxOutputTokens, 4096);
    EXPECT_EQ(first.parameters.temperature, 0.5);
    // The budget is copied as it stands and still says 1024, so it disagrees with the parameters
    // until an output budget is applied to the new snapshot.
    EXPECT_EQ(first.budget, source.budget);
    EXPECT_EQ(first.fallbackFromRequestID, requestA);
    EXPECT_EQ(first.fallbackFromModelID, "CM-A");
    EXPECT_EQ(first.fallbackFromModelRevision, "rev-a");
    EXPECT_EQ(first.fallbackReasonCode, RuntimeErrorCode::modelLoadFailed);
    EXPECT_EQ(first.fallbackReason, "Load failed.");
    // The persona and the model configuration are dropped, while the text and the retry link are
    // kept.
    EXPECT_EQ(first.persona, std::nullopt);
    EXPECT_EQ(first.qwen4Configuration, std::nullopt);
    EXPECT_EQ(first.retryOfRequestID, source.retryOfRequestID);
    EXPECT_EQ(first.transmittedText, source.transmittedText);

    // Falling back twice links to the direct predecessor: the third request points to requestB and
    // CM-B, not to the first request. The whole path is found by following the links back one step
    // at a time.
    const PLOVENRequestSnapshot second =
        first.fallingBack(requestC, later, "CM-C", "rev-c", RuntimeErrorCode::insufficientMemory, "Memory.");
    EXPECT_EQ(second.fallbackFromRequestID, requestB);
    EXPECT_EQ(second.fallbackFromModelID, "CM-B");
    EXPECT_EQ(second.fallbackFromModelRevision, "rev-b");
}

TEST(PLOVENRequestSnapshotTests, ApplyingAnOutputBudgetKeepsAssemblyMeasurements) {
    PLOVENRequestSnapshot source = fullSnapshot();
    // Set by hand so that the test can see it survive; it comes from context assembly, not from
    // the output budget.
    source.budget.provisionalContextCharacterLimit = 12000;
    // The numbers fit together: 32768 context tokens less a prompt of 1000 leave 31768, and the
    // runtime cap of 8192 is the smallest limit, so it becomes the effective value. A requested
    // maximum of 0 goes with the automatic mode.
    const PLOVENOutputBudgetResolution resolution{
        .requestedMaxOutputTokens = 0,
        .isAutomatic = true,
        .configuredOutputCapTokens = 32768,
        .globalSafetyCeilingTokens = 262144,
        .exactPromptTokens = 1000,
        .validatedModelContextTokens = 32768,
        .remainingValidatedContextTokens = 31768,
        .runtimeOutputCapTokens = 8192,
        .memoryAdmissibleOutputTokens = std::nullopt,
        .memoryCalculation = std::nullopt,
        .effectiveOutputTokens = 8192,
        .reasonCodes = {PLOVENOutputBudgetReasonCode::automaticMaximum,
                        PLOVENOutputBudgetReasonCode::validatedContextRemainderApplied,
                        PLOVENOutputBudgetReasonCode::runtimeCapApplied}};
    const PLOVENRequestSnapshot admitted = source.applying(resolution);

    // The requested 0 is kept as asked and only the effective maximum is resolved; the temperature
    // is untouched.
    EXPECT_EQ(admitted.parameters, (PLOVENGenerationParameters{0, 8192, 0.5, std::nullopt, std::nullopt}));
    // Starts from the source budget, so a measurement that is not assigned below must come through
    // unchanged.
    PLOVENRequestBudget expected = source.budget;
    expected.exactPromptTokens = 1000;
    expected.validatedModelContextTokens = 32768;
    expected.runtimeOutputCapTokens = 8192;
    expected.memoryAdmissibleOutputTokens = std::nullopt;
    expected.effectiveOutputTokens = 8192;
    expected.measurementNote = resolution.measurementNote();
    expected.globalSafetyCeilingTokens = 262144;
    expected.remainingValidatedContextTokens = 31768;
    expected.outputBudgetReasonCodes = resolution.reasonCodes;
    expected.memoryCalculation = std::nullopt;
    EXPECT_EQ(admitted.budget, expected);
    EXPECT_EQ(admitted.budget.directPromptCharacters, source.budget.directPromptCharacters);
    EXPECT_EQ(admitted.budget.transmittedCharacters, source.budget.transmittedCharacters);
    EXPECT_EQ(admitted.budget.provisionalContextCharacterLimit, 12000);

    // With the old parameters and budget put back, the result must equal the source, which proves
    // that nothing outside those two was changed.
    PLOVENRequestSnapshot rest = admitted;
    rest.parameters = source.parameters;
    rest.budget = source.budget;
    EXPECT_EQ(rest, source);
}

TEST(PLOVENRequestSnapshotTests, EqualitySeesTheAssignableFields) {
    const PLOVENRequestSnapshot base = fullSnapshot();
    PLOVENRequestSnapshot other = base;
    // The change lies inside a nested optional, so equality and hash both have to look into the
    // persona and not just at whether it is set.
    other.persona->instructions = "Be brief.";
    EXPECT_NE(other, base);
    // Unequal values may share a hash in general; this pins that the changed instructions reach
    // the hash for this pair.
    EXPECT_NE(std::hash<PLOVENRequestSnapshot>{}(other), std::hash<PLOVENRequestSnapshot>{}(base));
    other = base;
    other.qwen4Configuration.reset();
    EXPECT_NE(other, base);
    // Two snapshots built separately must be equal and hash alike, as unordered containers
    // require.
    EXPECT_EQ(fullSnapshot(), base);
    EXPECT_EQ(std::hash<PLOVENRequestSnapshot>{}(fullSnapshot()), std::hash<PLOVENRequestSnapshot>{}(base));
}

}  // namespace ploven::plovenRequestSnapshotTests
