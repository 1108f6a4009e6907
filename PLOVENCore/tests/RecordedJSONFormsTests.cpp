// The stored and sent forms of records, compared with text recorded from them: a change of a key,
// its order or a value's form shows here before it reaches a store, a backup or the service.

#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"
#include "PLOVENCore/SessionData/PLOVENProject.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENCore/SessionData/StoredFileRecord.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ploven::recordedJSONFormsTests {

namespace {

UUID id(char digit) { return *UUID::parse(std::string("00000000-0000-4000-8000-00000000000") + digit); }

const Date created = Date::fromSecondsSinceReferenceDate(700000000.25);
const Date updated = Date::fromSecondsSinceReferenceDate(700000100.5);

PLOVENRequestSnapshot snapshot() {
    PLOVENRequestSnapshot snapshot =
        PLOVENRequestSnapshot::directTextNoMemory(id('1'), created, "CM-A", "rev-a", "Plan a trip", 512, id('2'));
    snapshot.contextStrategy = PLOVENContextStrategy::summaryPlusRecent;
    snapshot.includedTurnIDs = {id('3')};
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
    snapshot.mediaReferences = std::vector<RuntimeMediaReference>{};
    snapshot.parameters.temperature = 0.5;
    snapshot.parameters.topP = 0.9;
    snapshot.parameters.seed = 42;
    snapshot.budget.exactPromptTokens = 7;
    snapshot.budget.validatedModelContextTokens = 4096;
    snapshot.budget.memoryAdmissibleOutputTokens = 1024;
    snapshot.budget.globalSafetyCeilingTokens = 8192;
    snapshot.budget.remainingValidatedContextTokens = 4089;
    snapshot.budget.outputBudgetReasonCodes =
        std::vector<PLOVENOutputBudgetReasonCode>{PLOVENOutputBudgetReasonCode::automaticMaximum};
    snapshot.includedSummaryID = id('5');
    snapshot.contextAssemblyVersion = 1;
    snapshot.fallbackFromRequestID = id('6');
    snapshot.fallbackFromModelID = "CM-Z";
    snapshot.fallbackFromModelRevision = "rev-z";
    snapshot.fallbackReasonCode = RuntimeErrorCode::insufficientMemory;
    snapshot.fallbackReason = "Not enough memory.";
    snapshot.persona = PLOVENPersonaSnapshot{"ploven-session-personalisation", 2, "Be brief.", "CM-A", "rev-a", "A",
                                             "example/a", "Sam"};
    snapshot.qwen4Configuration = RuntimeZuvozEvorRequest(R"({"enableThinking":true})", true);
    return snapshot;
}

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
    turn.reasoningPresentation = PLOVENReasoningPresentationSnapshot{.enabled = true, .modelThinkingEnabled = false};
    turn.reasoningSegments =
        std::vector<PLOVENReasoningSegment>{{PLOVENReasoningSegmentKind::reasoning, "Hm."},
                                            {PLOVENReasoningSegmentKind::answer, "Sure."}};
    turn.rawModelOutput = "<think>Hm.</think>Sure.";
    turn.origin = PLOVENTurnOrigin::appModelDisclosure;
    return turn;
}

PLOVENSession session() {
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

TEST(RecordedJSONFormsTests, SessionDataWritesTheRecordedTextAndReadsItBack) {
    const PLOVENSession recordedSession = session();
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
    EXPECT_EQ(PLOVENSession::fromJSON(parseJSON(plainText(recordedSession.toJSON()))), recordedSession);

    const PLOVENProject project{id('9'), "Travel", created, updated};
    EXPECT_EQ(plainText(project.toJSON(JSONForm::document)),
              R"({"id":"00000000-0000-4000-8000-000000000009","name":"Travel","createdAt":"2023-03-08T20:26:40Z",)"
              R"("updatedAt":"2023-03-08T20:28:20Z"})");
    const PLOVENNotebookFolder folder{id('A'), id('9'), id('C'), "Flights", 3, created, updated};
    EXPECT_EQ(plainText(folder.toJSON()),
              R"({"id":"00000000-0000-4000-8000-00000000000A",)"
              R"("notebookID":"00000000-0000-4000-8000-000000000009",)"
              R"("parentFolderID":"00000000-0000-4000-8000-00000000000C","name":"Flights","sortOrder":3,)"
              R"("createdAt":700000000.25,"updatedAt":700000100.5})");
    EXPECT_EQ(PLOVENNotebookFolder::fromJSON(folder.toJSON()), folder);
    const StoredFileRecord file{"Attachments/notes.txt", 5, std::string(64, 'c')};
    EXPECT_EQ(plainText(file.toJSON()),
              R"({"relativePath":"Attachments/notes.txt","byteCount":5,)"
              R"("sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"})");
    EXPECT_EQ(StoredFileRecord::fromJSON(file.toJSON()), file);
}

}  // namespace ploven::recordedJSONFormsTests
