// The stored and sent forms of records, compared with text recorded from them: a change of a key,
// its order or a value's form shows here before it reaches a store, a backup or the service.

#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementRecord.hpp"
#include "PLOVENCore/Catalogue/PublicBuildProfile.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifest.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENContextBuildPolicy.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySamplingFailure.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryProfile.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentLimits.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"
#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"
#include "PLOVENCore/SessionData/PLOVENProject.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENCore/SessionData/StoredFileRecord.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ploven::recordedJSONFormsTests {

namespace {

// Appends one character to a fixed 35-character prefix, so id('7') can be found in the recorded
// text by its last digit. The result of parse() is dereferenced without a check, so pass a
// hexadecimal digit. Letters are given in upper case, as they stand in the recorded text: id('A')
// is the folder.
UUID id(char digit) { return *UUID::parse(std::string("00000000-0000-4000-8000-00000000000") + digit); }

// The fractions .25 and .5 are exact in binary, so the numeric form can hold them without rounding
// digits. They also show where a form drops part of a second: the document form of the project
// below ends at 20:26:40Z and has lost the .25.
const Date created = Date::fromSecondsSinceReferenceDate(700000000.25);
// Lies 100.25 seconds after created, so a swap of the two dates shows in both written forms; as
// text the time moves from 20:26:40Z to 20:28:20Z.
const Date updated = Date::fromSecondsSinceReferenceDate(700000100.5);

// Starts from the snapshot of a plain request and then fills in further fields so that their keys
// appear in the recorded text. The values need not agree with each other: the omission texts still
// say that no earlier turns and no attachments were sent, though a turn and an attachment
// reference are added afterwards. Read it as a sample of the written form, not as a consistent
// request.
PLOVENRequestSnapshot snapshot() {
    // One argument can feed several keys. The limit 512 comes out as requestedMaxOutputTokens,
    // effectiveMaxOutputTokens, runtimeOutputCapTokens and effectiveOutputTokens, and the 11
    // characters of the prompt as character and UTF-8 byte counts of both the direct and the
    // transmitted text. The last ID, id('2'), is written as retryOfRequestID.
    PLOVENRequestSnapshot snapshot =
        PLOVENRequestSnapshot::directTextNoMemory(id('1'), created, "CM-A", "rev-a", "Plan a trip", 512, id('2'));
    snapshot.contextStrategy = PLOVENContextStrategy::summaryPlusRecent;
    // id('3') is the user's turn in session() and also the source turn of its summary, so the
    // snapshot, the summary and the list of turns refer to the same turn.
    snapshot.includedTurnIDs = {id('3')};
    // Of three pages two are searchable and page 3 is the one without text, so the counts and the
    // page list agree. The metadata sets a width and a height but no duration, and the recorded
    // text has no duration key here: an unset member is left out, not written as null. The digest
    // is made of 'a', while the accepted attachment with the same ID in session() uses 'b', which
    // keeps the two records apart in the text.
    snapshot.attachmentReferences = {
        PLOVENAttachmentReference{.id = id('4'),
                                  .displayName = "scan.pdf",
                                  .format = PLOVENAttachmentFormat::scannedPDF,
                                  .byteCount = 2048,
                                  .extractedCharacterCount = 10,
                                  .pageCount = 3,
                                  .searchablePageCount = 2,
                                  .pagesWithoutSearchableText = std::vector<std::int64_t>{3},
                                  .mediaMetadata = PLOVENMediaMetadata{.pixelWidth = 640, .pixelHeight = 480},
                                  .contentSHA256 = std::string(64, 'a'),
                                  .transmissionState = "TRANSMITTED",
                                  .reason = "Pages without text."}};
    // Present but empty is not the same as unset: the key stays and its value is written as [].
    snapshot.mediaReferences = std::vector<RuntimeMediaReference>{};
    snapshot.parameters.temperature = 0.5;
    // 0.9 has no exact binary form, unlike the 0.5 above; the recorded text expects the short 0.9
    // and not a long run of digits.
    snapshot.parameters.topP = 0.9;
    snapshot.parameters.seed = 42;
    // These budget figures are set by hand, not worked out: 4096 context tokens less 7 prompt
    // tokens leave the 4089 given below. Whoever changes the 7 or the 4096 has to change the 4089
    // and the recorded text as well.
    snapshot.budget.exactPromptTokens = 7;
    snapshot.budget.validatedModelContextTokens = 4096;
    snapshot.budget.memoryAdmissibleOutputTokens = 1024;
    snapshot.budget.globalSafetyCeilingTokens = 8192;
    snapshot.budget.remainingValidatedContextTokens = 4089;
    snapshot.budget.outputBudgetReasonCodes =
        std::vector<PLOVENOutputBudgetReasonCode>{PLOVENOutputBudgetReasonCode::automaticMaximum};
    // The same ID as the summary that session() carries.
    snapshot.includedSummaryID = id('5');
    snapshot.contextAssemblyVersion = 1;
    // The fallback fields name another request, model and revision than the snapshot's own:
    // id('6'), CM-Z and rev-z against id('1'), CM-A and rev-a. A mix-up of the two sides therefore
    // shows in the text.
    snapshot.fallbackFromRequestID = id('6');
    snapshot.fallbackFromModelID = "CM-Z";
    snapshot.fallbackFromModelRevision = "rev-z";
    snapshot.fallbackReasonCode = RuntimeErrorCode::insufficientMemory;
    snapshot.fallbackReason = "Not enough memory.";
    // Apart from the version these are strings given by position, so the compiler cannot notice a
    // swap. Their values all differ, and the recorded text shows which key each one ends up under:
    // profileID first, userFriendlyName last.
    snapshot.persona = PLOVENPersonaSnapshot{"ploven-session-personalisation", 2, "Be brief.", "CM-A", "rev-a", "A",
                                             "example/a", "Sam"};
    // The settings are a string that contains JSON, not nested JSON, so their quotes are escaped
    // in the written text. The second argument is written as "qwen4":true. The session's own
    // configuration has enableThinking false, so the two can be told apart.
    snapshot.qwen4Configuration = RuntimeZuvozEvorRequest(R"({"enableThinking":true})", true);
    return snapshot;
}

// An assistant turn that ended in failure, with its error, snapshot, metrics, reasoning, raw
// output and origin filled in. It shares requestID id('1') with the user's turn in session() and
// with the snapshot inside it.
PLOVENTurn reply() {
    PLOVENTurn turn{.id = id('7'),
                    .requestID = id('1'),
                    .role = PLOVENTurnRole::assistant,
                    .text = "Sure.",
                    .state = PLOVENTurnState::failed,
                    .modelID = "CM-A",
                    .modelRevision = "rev-a",
                    .createdAt = created,
                    .completedAt = updated,
                    .errorCode = RuntimeErrorCode::serviceUnavailable,
                    .errorMessage = "Stopped.",
                    .requestSnapshot = snapshot()};
    // streamedUTF8Bytes is 5 for the five bytes of "Sure.", and the 7 prompt tokens repeat the
    // snapshot's budget. The first two times are created and the last two updated, so a swap
    // across the pairs shows in the text.
    turn.generationMetrics = PLOVENGenerationMetrics{.generationStartedAt = created,
                                                     .firstChunkAt = created,
                                                     .lastChunkAt = updated,
                                                     .terminalAt = updated,
                                                     .streamedChunkCount = 2,
                                                     .streamedUTF8Bytes = 5,
                                                     .exactPromptTokens = 7,
                                                     .exactGeneratedTokens = 2,
                                                     .promptProcessingSeconds = 0.25,
                                                     .generationSeconds = 1.5,
                                                     .runtimeStopReason = RuntimeGenerationStopReason::length,
                                                     .note = "Measured."};
    // Two members are set; the other three, such as reasoningPanelExpanded, are still written, as
    // false. Their defaults are thus part of the stored form, and a change of one alters the
    // recorded text.
    turn.reasoningPresentation = PLOVENReasoningPresentationSnapshot{.enabled = true, .modelThinkingEnabled = false};
    // The segments are written in list order. They match the raw output below, "Hm." between the
    // think marks and "Sure." after them, but both are set by hand and neither is parsed from the
    // other.
    turn.reasoningSegments =
        std::vector<PLOVENReasoningSegment>{{PLOVENReasoningSegmentKind::reasoning, "Hm."},
                                            {PLOVENReasoningSegmentKind::answer, "Sure."}};
    turn.rawModelOutput = "<think>Hm.</think>Sure.";
    turn.origin = PLOVENTurnOrigin::appModelDisclosure;
    return turn;
}

// Joins the pieces above into one session whose IDs refer to each other: the project id('9') and
// the folder id('A') are the ones compared on their own in the first test, id('5') is the summary
// named by the snapshot, and id('4') is the attachment that the snapshot refers to.
PLOVENSession session() {
    // Designated initializers must follow the order in which the members are declared, so
    // reordering the struct stops this from compiling. The user's turn leaves out role and state,
    // which come out as "user" and "completed", while its missing completion time, error and
    // snapshot have no key at all. The duration of 0 in the attachment's metadata is a set value
    // and is written.
    return {.id = id('8'),
            .title = "Trip",
            .createdAt = created,
            .updatedAt = updated,
            .isPinned = true,
            .isArchived = false,
            .projectID = id('9'),
            .folderID = id('A'),
            .selectedModelID = "CM-A",
            .selectedModelRevision = "rev-a",
            .companionCharacter = PLOVENCompanionCharacter::ploven,
            .qwen4Configuration = RuntimeZuvozEvorRequest(R"({"enableThinking":false})", true),
            .contextSummary = PLOVENSessionSummary{id('5'), "Earlier: flights.", {id('3')}, updated,
                                                   PLOVENSummaryProvenance::userAuthored},
            .attachments = {PLOVENAcceptedAttachment{.id = id('4'),
                                                     .displayName = "scan.pdf",
                                                     .format = PLOVENAttachmentFormat::searchablePDF,
                                                     .declaredMIMEType = "application/pdf",
                                                     .byteCount = 2048,
                                                     .extractedCharacterCount = 10,
                                                     .contentSHA256 = std::string(64, 'b'),
                                                     .extractedText = "Page one.",
                                                     .pageCount = 2,
                                                     .searchablePageCount = 1,
                                                     .pagesWithoutSearchableText = std::vector<std::int64_t>{2},
                                                     .mediaMetadata = PLOVENMediaMetadata{.durationMilliseconds = 0}}},
            .attachmentRejections = {PLOVENRejectedAttachment{id('B'), "tool.exe",
                                                              PLOVENAttachmentReason::executableContent, "Refused."}},
            .turns = {PLOVENTurn{.id = id('3'),
                                 .requestID = id('1'),
                                 .text = "Plan a trip",
                                 .modelID = "CM-A",
                                 .modelRevision = "rev-a",
                                 .createdAt = created},
                      reply()}};
}

}  // namespace

// Dates take two forms in this test: a number of seconds in the session, its turns and the folder,
// and text to the whole second in the project, which is asked for JSONForm::document.
TEST(RecordedJSONFormsTests, SessionDataWritesTheRecordedTextAndReadsItBack) {
    const PLOVENSession recordedSession = session();
    // Compares whole strings, so key order, number format and escapes count as much as the values.
    // The expected text is a chain of raw string literals that the compiler joins without adding
    // anything between them; the space before "and request-specific" therefore has to stand inside
    // its own piece.
    EXPECT_EQ(plainText(recordedSession.toJSON()),
              R"({"id":"00000000-0000-4000-8000-000000000008","title":"Trip","createdAt":700000000.25,)"
              R"("updatedAt":700000100.5,"isPinned":true,"isArchived":false,)"
              R"("projectID":"00000000-0000-4000-8000-000000000009",)"
              R"("folderID":"00000000-0000-4000-8000-00000000000A","selectedModelID":"CM-A",)"
              R"("selectedModelRevision":"rev-a","companionCharacter":"ploven",)"
              R"("qwen4Configuration":{"configurationJSON":"{\"enableThinking\":false}","qwen4":true},)"
              R"("contextSummary":{"id":"00000000-0000-4000-8000-000000000005","text":"Earlier: flights.",)"
              R"("sourceTurnIDs":["00000000-0000-4000-8000-000000000003"],"createdAt":700000100.5,)"
              R"("provenance":"userAuthored"},"attachments":[{"id":"00000000-0000-4000-8000-000000000004",)"
              R"("displayName":"scan.pdf","format":"searchablePDF","declaredMIMEType":"application/pdf",)"
              R"("byteCount":2048,"extractedCharacterCount":10,)"
              R"("contentSHA256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
              R"("extractedText":"Page one.","pageCount":2,"searchablePageCount":1,)"
              R"("pagesWithoutSearchableText":[2],"mediaMetadata":{"durationMilliseconds":0}}],)"
              R"("attachmentRejections":[{"id":"00000000-0000-4000-8000-00000000000B","displayName":"tool.exe",)"
              R"("reason":"EXECUTABLE_CONTENT","message":"Refused."}],)"
              R"("turns":[{"id":"00000000-0000-4000-8000-000000000003",)"
              R"("requestID":"00000000-0000-4000-8000-000000000001","role":"user","text":"Plan a trip",)"
              R"("state":"completed","modelID":"CM-A","modelRevision":"rev-a","createdAt":700000000.25},)"
              R"({"id":"00000000-0000-4000-8000-000000000007","requestID":"00000000-0000-4000-8000-000000000001",)"
              R"("role":"assistant","text":"Sure.","state":"failed","modelID":"CM-A","modelRevision":"rev-a",)"
              R"("createdAt":700000000.25,"completedAt":700000100.5,"errorCode":"serviceUnavailable",)"
              R"("errorMessage":"Stopped.","requestSnapshot":{"schemaVersion":4,)"
              R"("requestID":"00000000-0000-4000-8000-000000000001","capturedAt":700000000.25,"modelID":"CM-A",)"
              R"("modelRevision":"rev-a","contextStrategy":"summaryPlusRecent","directPrompt":"Plan a trip",)"
              R"("transmittedText":"Plan a trip","includedTurnIDs":["00000000-0000-4000-8000-000000000003"],)"
              R"("attachmentReferences":[{"id":"00000000-0000-4000-8000-000000000004","displayName":"scan.pdf",)"
              R"("format":"scannedPDF","byteCount":2048,"extractedCharacterCount":10,"pageCount":3,)"
              R"("searchablePageCount":2,"pagesWithoutSearchableText":[3],"mediaMetadata":{"pixelWidth":640,)"
              R"("pixelHeight":480},)"
              R"("contentSHA256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
              R"("transmissionState":"TRANSMITTED","reason":"Pages without text."}],"mediaReferences":[],)"
              R"("parameters":{"requestedMaxOutputTokens":512,"effectiveMaxOutputTokens":512,"temperature":0.5,)"
              R"("topP":0.9,"seed":42},"budget":{"directPromptCharacters":11,"directPromptUTF8Bytes":11,)"
              R"("exactPromptTokens":7,"validatedModelContextTokens":4096,"runtimeOutputCapTokens":512,)"
              R"("memoryAdmissibleOutputTokens":1024,"effectiveOutputTokens":512,)"
              R"("measurementNote":"Exact tokenizer, validated context-window,)"
              R"( and request-specific memory budgeting are not integrated in this increment.",)"
              R"("transmittedCharacters":11,"transmittedUTF8Bytes":11,"globalSafetyCeilingTokens":8192,)"
              R"("remainingValidatedContextTokens":4089,"outputBudgetReasonCodes":["automaticMaximum"]},)"
              R"("omissions":["Prior Session turns were not transmitted because the selected strategy was No memory.",)"
              R"("No attachments were selected or transmitted."],)"
              R"("retryOfRequestID":"00000000-0000-4000-8000-000000000002",)"
              R"("includedSummaryID":"00000000-0000-4000-8000-000000000005","contextAssemblyVersion":1,)"
              R"("fallbackFromRequestID":"00000000-0000-4000-8000-000000000006","fallbackFromModelID":"CM-Z",)"
              R"("fallbackFromModelRevision":"rev-z","fallbackReasonCode":"insufficientMemory",)"
              R"("fallbackReason":"Not enough memory.","persona":{"profileID":"ploven-session-personalisation",)"
              R"("profileVersion":2,"instructions":"Be brief.","modelID":"CM-A","modelRevision":"rev-a",)"
              R"("modelDisplayName":"A","modelRepository":"example/a","userFriendlyName":"Sam"},)"
              R"("qwen4Configuration":{"configurationJSON":"{\"enableThinking\":true}","qwen4":true}},)"
              R"("generationMetrics":{"generationStartedAt":700000000.25,"firstChunkAt":700000000.25,)"
              R"("lastChunkAt":700000100.5,"terminalAt":700000100.5,"streamedChunkCount":2,"streamedUTF8Bytes":5,)"
              R"("exactPromptTokens":7,"exactGeneratedTokens":2,"promptProcessingSeconds":0.25,)"
              R"("generationSeconds":1.5,"runtimeStopReason":"length","note":"Measured."},)"
              R"("reasoningPresentation":{"enabled":true,"reasoningPanelExpanded":false,)"
              R"("includeReasoningInExports":false,"retainRawModelStreamForDiagnostics":false,)"
              R"("modelThinkingEnabled":false},"reasoningSegments":[{"kind":"reasoning","text":"Hm."},)"
              R"({"kind":"answer","text":"Sure."}],"rawModelOutput":"<think>Hm.</think>Sure.",)"
              R"("origin":"appModelDisclosure"}]})");
    // Goes through the text and the parser instead of handing the Json value over, so the escaped
    // configuration strings, the 0.9 and the fractions of the dates must survive being printed.
    // The comparison above covers writing alone; this one catches a key that is written under one
    // name and looked for under another.
    EXPECT_EQ(PLOVENSession::fromJSON(parseJSON(plainText(recordedSession.toJSON()))), recordedSession);

    // In the document form 700000100.5 becomes 20:28:20Z: the half second is cut, not rounded up.
    // The text no longer holds the fractions of the two dates, so it cannot give back exactly this
    // project.
    const PLOVENProject project{id('9'), "Travel", created, updated};
    EXPECT_EQ(plainText(project.toJSON(JSONForm::document)),
              R"({"id":"00000000-0000-4000-8000-000000000009","name":"Travel","createdAt":"2023-03-08T20:26:40Z",)"
              R"("updatedAt":"2023-03-08T20:28:20Z"})");
    // Three IDs stand in a row that the compiler cannot tell apart: the folder's own, the
    // notebook's and the parent folder's. A, 9 and C differ, so the recorded text shows a swap.
    const PLOVENNotebookFolder folder{id('A'), id('9'), id('C'), "Flights", 3, created, updated};
    EXPECT_EQ(plainText(folder.toJSON()),
              R"({"id":"00000000-0000-4000-8000-00000000000A",)"
              R"("notebookID":"00000000-0000-4000-8000-000000000009",)"
              R"("parentFolderID":"00000000-0000-4000-8000-00000000000C","name":"Flights","sortOrder":3,)"
              R"("createdAt":700000000.25,"updatedAt":700000100.5})");
    // Reads the Json value straight from toJSON(); the printed text has just been compared above.
    EXPECT_EQ(PLOVENNotebookFolder::fromJSON(folder.toJSON()), folder);
    // The slash in the path is written as it is. JSON would also allow it to be escaped with a
    // backslash, which a reader accepts but this comparison does not.
    const StoredFileRecord file{"Attachments/notes.txt", 5, std::string(64, 'c')};
    EXPECT_EQ(plainText(file.toJSON()),
              R"({"relativePath":"Attachments/notes.txt","byteCount":5,)"
              R"("sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"})");
    EXPECT_EQ(StoredFileRecord::fromJSON(file.toJSON()), file);
}

TEST(RecordedJSONFormsTests, RequestAssemblyWritesTheRecordedText) {
    // The numbers follow the order of the members: 8 files, 1 MiB (1048576) for one file, 4 MiB
    // (4194304) together and 200000 characters. All four differ, so crossed keys show. With files
    // of the full size the total is reached at four, before the count of 8.
    const PLOVENAttachmentLimits limits{8, 1048576, 4194304, 200000};
    EXPECT_EQ(plainText(limits.toJSON()),
              R"({"maximumCount":8,"maximumPerFileBytes":1048576,"maximumAggregateBytes":4194304,)"
              R"("maximumExtractedCharacters":200000})");
    EXPECT_EQ(PLOVENAttachmentLimits::fromJSON(limits.toJSON()), limits);
    // Pins the values of provisionalV1 along with its keys. Nothing is built here, so changing the
    // constant itself, say to 8 recent turns, fails this test until the text says
    // "recentTurnLimit":8.
    EXPECT_EQ(plainText(PLOVENContextBuildPolicy::provisionalV1.toJSON()),
              R"({"maximumTransmittedCharacters":12000,"recentTurnLimit":6})");
}

TEST(RecordedJSONFormsTests, MemoryAdmissionWritesTheRecordedText) {
    // All eight numbers differ, so each key proves which member it was taken from. The key
    // dimension 128 and the value dimension 96 matter most here: with equal numbers, exchanging
    // them would leave the text unchanged.
    const LocalRequestMemoryProfile profile{.attentionLayerCount = 28,
                                            .keyValueHeadCount = 8,
                                            .keyHeadDimension = 128,
                                            .valueHeadDimension = 96,
                                            .bytesPerElementUpperBound = 2,
                                            .allocationStepTokens = 256,
                                            .fixedBytesUpperBound = 1024,
                                            .additionalBytesPerTokenUpperBound = 64,
                                            .evidenceID = "TEST-EVIDENCE-2",
                                            .calculationMethod = "keyValueCache"};
    EXPECT_EQ(plainText(profile.toJSON()),
              R"({"attentionLayerCount":28,"keyValueHeadCount":8,"keyHeadDimension":128,"valueHeadDimension":96,)"
              R"("bytesPerElementUpperBound":2,"allocationStepTokens":256,"fixedBytesUpperBound":1024,)"
              R"("additionalBytesPerTokenUpperBound":64,"evidenceID":"TEST-EVIDENCE-2",)"
              R"("calculationMethod":"keyValueCache"})");
    EXPECT_EQ(LocalRequestMemoryProfile::fromJSON(profile.toJSON()), profile);
    // systemStatus has to keep its minus sign, while requiredCount is the largest unsigned 32-bit
    // value and would turn into -1 if it passed through a signed 32-bit integer. With both in one
    // record the text shows that signed and unsigned members keep their own ranges.
    const LocalHostMemorySamplingFailure failure{.stage = LocalHostMemorySamplingFailure::Stage::statisticsCount,
                                                 .systemStatus = -1,
                                                 .errorNumber = 12,
                                                 .returnedByteCount = 4096,
                                                 .rawPressure = 2,
                                                 .returnedCount = 35,
                                                 .requiredCount = 4294967295U,
                                                 .bufferCapacityCount = 40};
    EXPECT_EQ(plainText(failure.toJSON()),
              R"({"stage":"statisticsCount","systemStatus":-1,"errorNumber":12,"returnedByteCount":4096,)"
              R"("rawPressure":2,"returnedCount":35,"requiredCount":4294967295,"bufferCapacityCount":40})");
    // The stage is written by name, so reading has to find the enumerator again from
    // "statisticsCount", besides restoring the numbers.
    EXPECT_EQ(LocalHostMemorySamplingFailure::fromJSON(failure.toJSON()), failure);
}

// A message wraps an event and a request wraps a command. The outer part has requestID id('2') and
// the inner one id('1'), so the text shows from which level an ID was taken.
TEST(RecordedJSONFormsTests, RuntimeContractWritesTheRecordedText) {
    // The event says version 13 while the message around it is written with 14, a number that
    // eventLine() is not passed here. The event's own version is kept and not brought into line.
    // The fields set below show their keys together; a token with an error, a queue record and
    // progress is a sample of the form, not a typical event.
    RuntimeEvent event{.protocolVersion = 13, .requestID = id('1'), .sequence = 4, .kind = RuntimeEventKind::token};
    event.text = "Hi";
    event.errorCode = RuntimeErrorCode::insufficientMemory;
    event.message = "Waiting.";
    // The queue record has its own key names: the revision is "revision" here, but "modelRevision"
    // in a stored turn. The time it was queued is a number of seconds, as in the session.
    event.queueRecord = LocalRequestQueueRecord{id('1'), id('8'), "CM-A", "rev-a", 2,
                                                LocalRequestQueueReason::waitingForEarlierRequest, created};
    // The figures resemble those of PLOVENGenerationMetrics, but the keys differ: promptTokenCount
    // here and exactPromptTokens there, stopReason here and runtimeStopReason there. Renaming a
    // key in one form must not be carried over to the other.
    event.generationMetrics = RuntimeGenerationMetrics{7, 2, 0.25, 1.5, RuntimeGenerationStopReason::stop};
    // The inner braces make a list of one segment, so "segments" is an array even for a single
    // entry. The leading true is written as replacesExisting.
    event.reasoningUpdate = RuntimeReasoningOutputUpdate{true, {{PLOVENReasoningSegmentKind::answer, "Hi"}}};
    // One unit of three after half a second. The completed and the total count are neighbours
    // given by position, and their different values show a swap.
    event.requestProgress = RuntimeRequestProgress{RuntimeRequestProgressStage::preparingDocument, 1, 3, 0.5};
    // Belongs to the event and not to the message: in the text it comes before the first of the
    // closing braces.
    event.loadStoppedAt = updated;
    // The arguments run session, process, request, event, whereas the written text puts requestID
    // before sessionID. Follow the signature here, not the order of the keys.
    const SessionWorkerMessage message = SessionWorkerMessage::eventLine(id('8'), 4242, id('2'), event);
    EXPECT_EQ(plainText(message.toJSON()),
              R"({"kind":"event","requestID":"00000000-0000-4000-8000-000000000002",)"
              R"("sessionID":"00000000-0000-4000-8000-000000000008","processID":4242,"protocolVersion":14,)"
              R"("event":{"protocolVersion":13,"requestID":"00000000-0000-4000-8000-000000000001","sequence":4,)"
              R"("kind":"token","text":"Hi","errorCode":"insufficientMemory","message":"Waiting.",)"
              R"("queueRecord":{"requestID":"00000000-0000-4000-8000-000000000001",)"
              R"("sessionID":"00000000-0000-4000-8000-000000000008","modelID":"CM-A","revision":"rev-a",)"
              R"("position":2,"reason":"waitingForEarlierRequest","enqueuedAt":700000000.25},)"
              R"("generationMetrics":{"promptTokenCount":7,"generationTokenCount":2,"promptSeconds":0.25,)"
              R"("generationSeconds":1.5,"stopReason":"stop"},"reasoningUpdate":{"replacesExisting":true,)"
              R"("segments":[{"kind":"answer","text":"Hi"}]},"requestProgress":{"stage":"preparingDocument",)"
              R"("completedUnits":1,"totalUnits":3,"elapsedSeconds":0.5},"loadStoppedAt":700000100.5}})");
    // A version 13 event inside a version 14 message is read back without an error, so reading
    // does not compare the two numbers.
    EXPECT_EQ(SessionWorkerMessage::fromJSON(message.toJSON()), message);

    // validate() would refuse version 13, yet the command is written and read back here: neither
    // toJSON() nor fromJSON() checks the rules of a command.
    RuntimeCommand command{.protocolVersion = 13, .requestID = id('1'), .kind = RuntimeCommandKind::generate};
    command.sessionID = id('8');
    command.modelID = "CM-A";
    command.revision = "rev-a";
    command.prompt = "Plan a trip";
    command.maxTokens = 64;
    command.keepInMemory = true;
    // The members are enabled, contractVersion and modelThinkingEnabled. The last one is false but
    // set, so it has a key; if it were unset, the key would be missing.
    command.reasoning = RuntimeReasoningRequest{true, 1, false};
    command.instructions = "Be brief.";
    // The true is written as streamsEvents beside the command, not inside it.
    const SessionWorkerRequest request{id('2'), command, true};
    EXPECT_EQ(plainText(request.toJSON()),
              R"({"requestID":"00000000-0000-4000-8000-000000000002","command":{"protocolVersion":13,)"
              R"("requestID":"00000000-0000-4000-8000-000000000001","kind":"generate",)"
              R"("sessionID":"00000000-0000-4000-8000-000000000008","modelID":"CM-A","revision":"rev-a",)"
              R"("prompt":"Plan a trip","maxTokens":64,"keepInMemory":true,"reasoning":{"enabled":true,)"
              R"("contractVersion":1,"modelThinkingEnabled":false},"instructions":"Be brief."},)"
              R"("streamsEvents":true})");
    EXPECT_EQ(SessionWorkerRequest::fromJSON(request.toJSON()), request);
}

TEST(RecordedJSONFormsTests, CatalogueWritesTheRecordedText) {
    // The model comes from the shared catalogue helpers, so its files, digests, sizes and licence
    // are part of the expected text. A change to that helper fails this test even when the written
    // form is the same. The terms link is added here so that termsLinks appears with an entry.
    CuratedModel model = catalogueTest::installableModel();
    model.termsLinks = std::vector<CuratedModelTermsLink>{{"Licence", "https://example.com/licence"}};
    const CuratedModelCatalogue catalogue = catalogueTest::catalogueOf({model});
    EXPECT_EQ(plainText(catalogue.toJSON()),
              R"({"schemaVersion":1,"acknowledgementVersion":"ack-1","models":[{"id":"CM-TINY-1B-4B",)"
              R"("repository":"tests/CM-TINY-1B-4B","displayName":"Tiny CM-TINY-1B-4B","publisher":"Tests",)"
              R"("contextWindowTokens":4096,"maximumOutputTokens":1024,"role":"general",)"
              R"("revision":"0123456789abcdef0123456789abcdef01234567","licence":"Apache-2.0",)"
              R"("commercialUse":"Commercial use permitted.","termsLinks":[{"label":"Licence",)"
              R"("url":"https://example.com/licence"}],"evidenceState":"Described by the tests.",)"
              R"("eligibility":"installableCandidate","files":[{"path":"config.json","sizeBytes":120,)"
              R"("sha256":"aa00000000000000000000000000000000000000000000000000000000000001"},)"
              R"({"path":"model.safetensors","sizeBytes":4096,)"
              R"("sha256":"aa00000000000000000000000000000000000000000000000000000000000001"}],)"
              R"("runtimeProfile":{"requiredBytes":1073741824,"evidenceID":"TEST-EVIDENCE-1",)"
              R"("protectsFallback":false},"memoryRecommendation":{"recommendedSystemMemoryGiB":8,)"
              R"("recommendedLocalBudgetGiB":4,"estimatedModelBytes":1073741824,)"
              R"("basis":"Derived from the runtime profile."}}]})");
    // Both lists of a feature are seen filled and empty: session.a has a capability and no
    // dependencies, session.b depends on session.a and needs no capability. An empty list is
    // written as [] and keeps its key.
    const FeatureCatalogue features =
        catalogueTest::featureCatalogueOf({catalogueTest::featureRecord("session.a", {}, {"tokens"}),
                                           catalogueTest::featureRecord("session.b", {FeatureID("session.a")})});
    EXPECT_EQ(plainText(features.toJSON()),
              R"({"schemaVersion":2,"policyVersion":2,"features":[{"id":"session.a","enabled":true,)"
              R"("displayName":"Name session.a","category":"Category","description":"Description",)"
              R"("dependencies":[],"requiredCapabilities":["tokens"],"availability":"implemented",)"
              R"("introducedVersion":"1.0","policyVersion":2},{"id":"session.b","enabled":true,)"
              R"("displayName":"Name session.b","category":"Category","description":"Description",)"
              R"("dependencies":["session.a"],"requiredCapabilities":[],"availability":"implemented",)"
              R"("introducedVersion":"1.0","policyVersion":2}]})");
    EXPECT_EQ(FeatureCatalogue::fromJSON(features.toJSON()), features);
    // Three digests of the same type stand in a row. The letters a, b and c tell the feature
    // catalogue, the model catalogue and the model approvals apart, since a swap would still
    // compile.
    const PublicBuildProfile profile{1,    "public", 2, std::string(64, 'a'), std::string(64, 'b'),
                                     std::string(64, 'c'), true};
    EXPECT_EQ(plainText(profile.toJSON()),
              R"({"schemaVersion":1,"profile":"public","policyVersion":2,)"
              R"("featureCatalogueSHA256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
              R"("modelCatalogueSHA256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
              R"("modelApprovalsSHA256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
              R"("distributionAuthorized":true})");
    // The false after the review version is commercialDistributionAuthorized. The innermost braces
    // are the list of obligations, written as an array. The disposition is stored by its name, so
    // a new spelling of that name changes the form of the manifest.
    const PublicModelApprovalManifest approvals{
        1, "review-1", false,
        {PublicModelApproval{"CM-A", catalogueTest::revisionA,
                             PublicModelApproval::Disposition::engineeringCandidateWithObligations, "Apache-2.0",
                             {"Keep the notice."}}}};
    EXPECT_EQ(plainText(approvals.toJSON()),
              R"({"schemaVersion":1,"reviewVersion":"review-1","commercialDistributionAuthorized":false,)"
              R"("models":[{"id":"CM-A","revision":"0123456789abcdef0123456789abcdef01234567",)"
              R"("disposition":"engineeringCandidateWithObligations","licenceFamily":"Apache-2.0",)"
              R"("obligations":["Keep the notice."]}]})");
    // No schemaVersion is given, yet the text begins with 1, so it is filled in by the record or
    // its writer. acknowledgedAt is written as text although no form is asked for, unlike the
    // session's dates. 1797500000 seconds leave 34400 after the whole days, which makes 09:33:20.
    const ModelAcknowledgementRecord acknowledgement{.id = id('1'),
                                                     .modelID = "CM-A",
                                                     .repository = "tests/CM-A",
                                                     .revision = catalogueTest::revisionA,
                                                     .publisher = "Tests",
                                                     .licence = "Apache-2.0",
                                                     .commercialUse = "Commercial use permitted.",
                                                     .termsDigestAlgorithm = "SHA-256",
                                                     .termsDigestSHA256 = std::string(64, 'd'),
                                                     .acknowledgementVersion = "ack-1",
                                                     .applicationVersion = "1.0",
                                                     .applicationBuild = "100",
                                                     .acknowledgedAt = Date::fromUnixSeconds(1797500000),
                                                     .acceptedTerms = true,
                                                     .authorizedNetworkDownload = true,
                                                     .networkHost = "models.example"};
    EXPECT_EQ(plainText(acknowledgement.toJSON()),
              R"({"schemaVersion":1,"id":"00000000-0000-4000-8000-000000000001","modelID":"CM-A",)"
              R"("repository":"tests/CM-A","revision":"0123456789abcdef0123456789abcdef01234567",)"
              R"("publisher":"Tests","licence":"Apache-2.0","commercialUse":"Commercial use permitted.",)"
              R"("termsDigestAlgorithm":"SHA-256",)"
              R"("termsDigestSHA256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
              R"("acknowledgementVersion":"ack-1","applicationVersion":"1.0","applicationBuild":"100",)"
              R"("acknowledgedAt":"2026-12-17T09:33:20Z","acceptedTerms":true,"authorizedNetworkDownload":true,)"
              R"("networkHost":"models.example"})");
    // The round trip can be exact because the date has whole seconds, so a text form that ends at
    // the second has nothing to lose.
    EXPECT_EQ(ModelAcknowledgementRecord::fromJSON(acknowledgement.toJSON()), acknowledgement);
    // Here the schema version 1 is passed in, unlike in the acknowledgement above. The time of
    // installation is passed as text and appears in the same spelling in the output.
    const ManagedModelInstallationRecord installation{1, "CM-A", "tests/CM-A", catalogueTest::revisionA,
                                                      "2024-01-01T00:00:00Z"};
    EXPECT_EQ(plainText(installation.toJSON()),
              R"({"schemaVersion":1,"modelID":"CM-A","repository":"tests/CM-A",)"
              R"("revision":"0123456789abcdef0123456789abcdef01234567","installedAtUTC":"2024-01-01T00:00:00Z"})");
}

}  // namespace ploven::recordedJSONFormsTests
