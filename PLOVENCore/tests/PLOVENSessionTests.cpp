/*
 * Checks how a session is written to and read from JSON, in a plain form with numeric dates and a
 * document form with dates as text, and how replies still streaming are closed when a session is
 * loaded. The builders supply a bare session and a fully filled one, and the tests change copies
 * of these or of their JSON. The recovery tests then use turns with chosen roles, states and
 * recorded times, and compare the whole session before and after, so that a side effect on an
 * untouched part also fails.
 */
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::plovenSessionTests {

namespace {

// The fractions are sums of halves and quarters, which a binary floating-point number holds
// exactly, so a date can be compared for equality after passing through decimal text.
const Date created = Date::fromSecondsSinceReferenceDate(5000.5);
const Date updated = Date::fromSecondsSinceReferenceDate(6000.25);
const Date loadedAt = Date::fromSecondsSinceReferenceDate(9000.75);

// Keys come back in the order the JSON object iterates them, so comparing the result with a list
// checks the order of writing as well as the names.
std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    return keys;
}

// The base value holds the six required fields and nothing else. Its fixed id makes two calls
// equal, so tests can use a fresh call as the expected result.
PLOVENSession session() {
    return {.id = *UUID::parse("C0C0C0C0-C0C0-4C0C-8C0C-C0C0C0C0C0C0"),
            .title = "Trip planning",
            .createdAt = created,
            .updatedAt = updated,
            .isPinned = false,
            .isArchived = false,
            .projectID = std::nullopt,
            .folderID = std::nullopt,
            .selectedModelID = std::nullopt,
            .selectedModelRevision = std::nullopt,
            .companionCharacter = std::nullopt,
            .qwen4Configuration = std::nullopt,
            .contextSummary = std::nullopt,
            .attachments = {},
            .attachmentRejections = {},
            .turns = {}};
}

// The ids are random, so two calls with the same arguments give unequal turns. A test that
// compares turns has to keep a copy of the one it made.
PLOVENTurn turn(PLOVENTurnRole role, PLOVENTurnState state, std::string text) {
    PLOVENTurn result;
    result.id = UUID::random();
    result.requestID = UUID::random();
    result.role = role;
    result.state = state;
    result.text = std::move(text);
    result.modelID = "CM-A";
    result.modelRevision = "rev-a";
    result.createdAt = created;
    return result;
}

// Fills every optional and puts something in all three lists, so that a field dropped by encoding
// or decoding shows up in a comparison. It holds random ids: call it once and compare with that
// value, not with a second call.
PLOVENSession fullSession() {
    PLOVENSession full = session();
    full.isPinned = true;
    full.projectID = UUID::random();
    full.folderID = UUID::random();
    full.selectedModelID = "CM-A";
    full.selectedModelRevision = "rev-a";
    full.companionCharacter = PLOVENCompanionCharacter::ploven;
    full.qwen4Configuration = RuntimeZuvozEvorRequest(R"({"enableThinking":true})", true);
    full.contextSummary = PLOVENSessionSummary{UUID::random(), "Earlier: flights.", {UUID::random()}, updated,
                                               PLOVENSummaryProvenance::userAuthored};
    full.attachments = {PLOVENAcceptedAttachment{.id = UUID::random(),
                                                 .displayName = "notes.txt",
                                                 .format = PLOVENAttachmentFormat::plainText,
                                                 .declaredMIMEType = "text/plain",
                                                 .byteCount = 5,
                                                 .extractedCharacterCount = 5,
                                                 .contentSHA256 = std::string(64, 'b'),
                                                 .extractedText = "notes",
                                                 .pageCount = std::nullopt,
                                                 .searchablePageCount = std::nullopt,
                                                 .pagesWithoutSearchableText = std::nullopt,
                                                 .mediaMetadata = std::nullopt}};
    full.attachmentRejections = {PLOVENRejectedAttachment{UUID::random(), "tool.exe",
                                                          PLOVENAttachmentReason::executableContent, "Refused."}};
    PLOVENTurn reply = turn(PLOVENTurnRole::assistant, PLOVENTurnState::completed, "Sure.");
    // Recording a chunk creates the generation metrics, which puts a further date deep inside the
    // tree for the encoding tests. The chunk does not add to the text, which is already set.
    reply.recordStreamedChunk("Sure.", updated);
    full.turns = {turn(PLOVENTurnRole::user, PLOVENTurnState::completed, "Plan a trip"), reply};
    return full;
}

}  // namespace

TEST(PLOVENSessionTests, InterruptedMessageIsNinetySixCharacters) {
    EXPECT_EQ(characterCount(PLOVENSession::interruptedGenerationMessage), 96u);
}

TEST(PLOVENSessionTests, SixRequiredKeysDecodeToAnEmptySession) {
    const Json json = Json::parse(R"({"id":"C0C0C0C0-C0C0-4C0C-8C0C-C0C0C0C0C0C0","title":"Trip planning",
        "createdAt":5000.5,"updatedAt":6000.25,"isPinned":false,"isArchived":false})");
    EXPECT_EQ(PLOVENSession::fromJSON(json), session());
    // A null is read like an absent key, for an optional (projectID) and for a list (turns,
    // attachments), where it gives an empty list.
    Json nulls = json;
    nulls["projectID"] = nullptr;
    nulls["turns"] = nullptr;
    nulls["attachments"] = nullptr;
    EXPECT_EQ(PLOVENSession::fromJSON(nulls), session());
}

TEST(PLOVENSessionTests, EncodingLeavesAbsentOptionalsOutAndWritesEveryList) {
    EXPECT_EQ(keysOf(session().toJSON()), (std::vector<std::string>{"id", "title", "createdAt", "updatedAt", "isPinned",
                                                                    "isArchived", "attachments", "attachmentRejections",
                                                                    "turns"}));
    // An empty list is written as an empty array rather than left out, unlike an absent optional.
    EXPECT_EQ(session().toJSON()["turns"], Json::array());
    // The nine keys written for a bare session plus the seven optionals make 16. A new field has
    // to be filled in the builder and counted here.
    EXPECT_EQ(keysOf(fullSession().toJSON()).size(), 16u);
}

TEST(PLOVENSessionTests, EveryFieldRoundTripsInThePlainForm) {
    const PLOVENSession full = fullSession();
    // The tree goes through text and the parser, so number formatting and string escaping are
    // tested too, not just the conversion between object and tree.
    const PLOVENSession decoded = PLOVENSession::fromJSON(parseJSON(plainText(full.toJSON())));
    EXPECT_EQ(decoded, full);
    EXPECT_EQ(std::hash<PLOVENSession>{}(decoded), std::hash<PLOVENSession>{}(full));
}

TEST(PLOVENSessionTests, DocumentFormWritesISODatesThroughoutTheTree) {
    PLOVENSession whole = fullSession();
    // The last comparison needs exact equality after dates have become text, so the dates in the
    // tree are first moved to whole seconds, including those in the summary, the turns and the
    // metrics.
    whole.createdAt = Date::fromSecondsSinceReferenceDate(5000);
    whole.updatedAt = Date::fromSecondsSinceReferenceDate(6000);
    whole.contextSummary->createdAt = whole.updatedAt;
    for (PLOVENTurn& turn : whole.turns) turn.createdAt = whole.createdAt;
    // Metrics keep the time of their first chunk. Without this reset, recording again would leave
    // firstChunkAt at 6000.25 and count the chunk twice.
    whole.turns[1].generationMetrics.reset();
    whole.turns[1].recordStreamedChunk("Sure.", whole.updatedAt);
    const Json json = whole.toJSON(JSONForm::document);
    const Json createdText = encodeJSON(whole.createdAt, JSONForm::document);
    const Json updatedText = encodeJSON(whole.updatedAt, JSONForm::document);
    EXPECT_TRUE(createdText.is_string());
    EXPECT_EQ(json["createdAt"], createdText);
    EXPECT_EQ(json["turns"][0]["createdAt"], createdText);
    // The chosen form has to be passed down through turns to their metrics; a nested encoder that
    // fell back to the plain form would write a number here.
    EXPECT_EQ(json["turns"][1]["generationMetrics"]["firstChunkAt"], updatedText);
    EXPECT_EQ(json["contextSummary"]["createdAt"], updatedText);
    // The reader is told the form and does not detect it, so the same options have to be used for
    // reading as for writing.
    EXPECT_EQ(PLOVENSession::fromJSON(json, {.path = "", .form = JSONForm::document}), whole);
    // A plain reader does not take ISO text for a date.
    EXPECT_THROW(PLOVENSession::fromJSON(json), JSONDecodingError);
}

TEST(PLOVENSessionTests, OneBadValueFailsTheWholeSession) {
    const Json json = fullSession().toJSON();
    for (const char* key : {"id", "title", "createdAt", "updatedAt", "isPinned", "isArchived"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PLOVENSession::fromJSON(missing), JSONDecodingError) << key;
    }
    // Each pair breaks one rule: enumeration text is case-sensitive, a number is not taken for a
    // boolean, an identifier must be a UUID, and a nested summary needs all its keys, not just the
    // id.
    const std::pair<std::string, Json> broken[] = {
        {"companionCharacter", "Ploven"},
        {"isPinned", 1},
        {"projectID", "project"},
        {"contextSummary", Json::parse(R"({"id":"C0C0C0C0-C0C0-4C0C-8C0C-C0C0C0C0C0C0"})")},
    };
    for (const auto& [key, value] : broken) {
        Json changed = json;
        changed[key] = value;
        EXPECT_THROW(PLOVENSession::fromJSON(changed), JSONDecodingError) << key;
    }
    // Errors inside list elements must reach the caller. A bad element is not skipped, since a
    // session that lost a turn unnoticed could be saved over the complete one.
    Json badTurn = json;
    badTurn["turns"][1]["state"] = "paused";
    EXPECT_THROW(PLOVENSession::fromJSON(badTurn), JSONDecodingError);
    Json badAttachment = json;
    badAttachment["attachments"][0]["format"] = "pdf";
    EXPECT_THROW(PLOVENSession::fromJSON(badAttachment), JSONDecodingError);
    Json badRejection = json;
    badRejection["attachmentRejections"][0]["reason"] = "executable_content";
    EXPECT_THROW(PLOVENSession::fromJSON(badRejection), JSONDecodingError);
    Json badConfiguration = json;
    badConfiguration["qwen4Configuration"]["configurationJSON"] = "{\"temperature\":9}";
    // The type of exception is left open here, unlike in the checks above, so callers should not
    // count on JSONDecodingError for a refused configuration.
    EXPECT_ANY_THROW(PLOVENSession::fromJSON(badConfiguration));
}

TEST(PLOVENSessionTests, RecoveryLeavesFinishedTurnsAndUserTurnsAlone) {
    PLOVENSession quiet = session();
    // Recovery needs both conditions, an assistant role and the streaming state. The first turn
    // meets just the second, the other two just the first.
    quiet.turns = {turn(PLOVENTurnRole::user, PLOVENTurnState::streaming, "u"),
                   turn(PLOVENTurnRole::assistant, PLOVENTurnState::completed, "a"),
                   turn(PLOVENTurnRole::assistant, PLOVENTurnState::cancelled, "c")};
    const PLOVENSession before = quiet;
    EXPECT_EQ(quiet.recoverInterruptedAssistantTurns(loadedAt), 0u);
    // Comparing whole sessions also shows that updatedAt stays put when nothing was recovered, so
    // loading a quiet session does not make it look changed.
    EXPECT_EQ(quiet, before);
    PLOVENSession empty = session();
    EXPECT_EQ(empty.recoverInterruptedAssistantTurns(loadedAt), 0u);
    EXPECT_EQ(empty, session());
}

// A closed reply ends when it was last known to run, not at the load that finds it: the time the
// application was dead is no part of its duration. A clock set back since then gives the load time.
TEST(PLOVENSessionTests, RecoveryClosesEveryStreamingReplyAndKeepsItsText) {
    // The times differ from each other and from creation and load, so the expected ending of a
    // turn shows which source was used.
    const Date lastBatch = Date::fromSecondsSinceReferenceDate(5030.5);
    const Date started = Date::fromSecondsSinceReferenceDate(5002.5);
    const Date afterLoad = Date::fromSecondsSinceReferenceDate(9500);
    PLOVENSession interrupted = session();
    // Four of the six are streaming replies, at indexes 1, 3, 4 and 5. Two user turns stand
    // between them to show that recovery goes on past turns it skips.
    interrupted.turns = {turn(PLOVENTurnRole::user, PLOVENTurnState::completed, "q1"),
                         turn(PLOVENTurnRole::assistant, PLOVENTurnState::streaming, "partial"),
                         turn(PLOVENTurnRole::user, PLOVENTurnState::completed, "q2"),
                         turn(PLOVENTurnRole::assistant, PLOVENTurnState::streaming, ""),
                         turn(PLOVENTurnRole::assistant, PLOVENTurnState::streaming, ""),
                         turn(PLOVENTurnRole::assistant, PLOVENTurnState::streaming, "late")};
    interrupted.turns[1].recordStreamedChunk("part", created);
    interrupted.turns[1].recordStreamedChunk("ial", lastBatch);
    interrupted.turns[4].recordGenerationStarted(started);
    // This chunk is stamped 9500, later than the load at 9000.75, as happens when the clock was
    // set back in between.
    interrupted.turns[5].recordStreamedChunk("late", afterLoad);
    const PLOVENSession before = interrupted;

    EXPECT_EQ(interrupted.recoverInterruptedAssistantTurns(loadedAt), 4u);
    EXPECT_EQ(interrupted.updatedAt, loadedAt);
    // Turn 1 ends at its last chunk (5030.5), turn 3 has no record and ends at its creation
    // (5000.5), turn 4 ends at its recorded start (5002.5), and turn 5 is capped at the load time
    // because its last chunk lies after it.
    const std::pair<std::size_t, Date> endings[] = {{1, lastBatch}, {3, created}, {4, started}, {5, loadedAt}};
    for (const auto& [index, endedAt] : endings) {
        SCOPED_TRACE(index);
        const PLOVENTurn& closed = interrupted.turns[index];
        EXPECT_EQ(closed.state, PLOVENTurnState::failed);
        EXPECT_EQ(closed.completedAt, endedAt);
        EXPECT_EQ(closed.errorCode, RuntimeErrorCode::serviceUnavailable);
        EXPECT_EQ(closed.errorMessage, PLOVENSession::interruptedGenerationMessage);
        EXPECT_EQ(closed.text, before.turns[index].text);
        // Turn 3 had no metrics before, so recovery has to create them. The assertion ends the
        // test here rather than reading an empty optional on the next line.
        ASSERT_TRUE(closed.generationMetrics);
        EXPECT_EQ(closed.generationMetrics->terminalAt, endedAt);
    }
    // Closing a reply adds a terminal time but keeps earlier figures: "part" and "ial" are 4 + 3 =
    // 7 bytes.
    EXPECT_EQ(interrupted.turns[1].generationMetrics->streamedUTF8Bytes, 7);
    EXPECT_EQ(interrupted.turns[0], before.turns[0]);
    EXPECT_EQ(interrupted.turns[2], before.turns[2]);

    const PLOVENSession recovered = interrupted;
    // A second pass finds nothing streaming, so it returns 0 and does not move updatedAt to the
    // later time. Recovery can therefore run on each load.
    EXPECT_EQ(interrupted.recoverInterruptedAssistantTurns(Date::fromSecondsSinceReferenceDate(99999)), 0u);
    EXPECT_EQ(interrupted, recovered);
}

}  // namespace ploven::plovenSessionTests
