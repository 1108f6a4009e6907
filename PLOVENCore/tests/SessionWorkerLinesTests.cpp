#include "PLOVENCore/RuntimeContract/SessionWorkerLineBuffer.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"

#include <gtest/gtest.h>

namespace ploven::sessionWorkerLinesTests {

namespace {

const UUID workerSession = *UUID::parse("9B2F6C1E-3D4A-4B5C-8E7F-1A2B3C4D5E6F");
constexpr std::int32_t workerProcess = 4242;

std::vector<std::string> texts(const std::vector<SessionWorkerLineBuffer::Line>& lines) {
    std::vector<std::string> result;
    for (const auto& line : lines) result.push_back(line.oversized ? "<oversized>" : line.text);
    return result;
}

SessionWorkerRequest negotiateRequest(std::optional<UUID> session = workerSession) {
    return {UUID::random(),
            RuntimeCommand{.protocolVersion = RuntimeContract::protocolVersion, .requestID = UUID::random(),
                           .kind = RuntimeCommandKind::negotiate, .sessionID = session},
            false};
}

std::string line(const Json& record) { return *encodeSessionWorkerLine(record); }

}  // namespace

TEST(SessionWorkerLinesTests, FramingCutsCompleteLinesInOrder) {
    SessionWorkerLineBuffer buffer;
    EXPECT_EQ(texts(buffer.append("{\"a\":1}\n{\"b\"")), (std::vector<std::string>{"{\"a\":1}"}));
    EXPECT_EQ(buffer.pendingBytes(), 4u);
    EXPECT_EQ(texts(buffer.append(":2}")), std::vector<std::string>{});
    EXPECT_EQ(texts(buffer.append("\n\n{}\n")), (std::vector<std::string>{"{\"b\":2}", "", "{}"}));
    EXPECT_EQ(buffer.pendingBytes(), 0u);
}

TEST(SessionWorkerLinesTests, AnOversizedLineIsDroppedUpToItsEnd) {
    SessionWorkerLineBuffer buffer(8);
    EXPECT_TRUE(buffer.append("12345").empty());
    EXPECT_TRUE(buffer.append("67890abc").empty());
    EXPECT_EQ(buffer.pendingBytes(), 0u);  // nothing of the long line is held
    EXPECT_EQ(texts(buffer.append("def\nok\n12345678\n")), (std::vector<std::string>{"<oversized>", "ok", "12345678"}));
    EXPECT_EQ(texts(buffer.append("123456789\n")), (std::vector<std::string>{"<oversized>"}));

    EXPECT_FALSE(encodeSessionWorkerLine(Json("0123456789"), 8));
    EXPECT_EQ(encodeSessionWorkerLine(Json("012345"), 8), std::optional<std::string>("\"012345\"\n"));
    EXPECT_FALSE(encodeSessionWorkerLine(Json(std::string("\xff"))));
}

TEST(SessionWorkerLinesTests, EncodedLinesNeverContainALineFeed) {
    SessionWorkerRequest request = negotiateRequest();
    request.command.prompt = "two\nlines\r\n\x01";
    const std::string encoded = line(request.toJSON());
    EXPECT_EQ(encoded.find('\n'), encoded.size() - 1);
    SessionWorkerLineBuffer buffer;
    const auto lines = buffer.append(encoded);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::get<SessionWorkerRequest>(readSessionWorkerRequestLine(lines[0].text, workerSession)), request);
}

TEST(SessionWorkerLinesTests, RejectedRequestLinesCarryTheirIdentifierWhenItReads) {
    const SessionWorkerRequest foreign = negotiateRequest(UUID::random());
    const SessionWorkerRequest sessionless = negotiateRequest(std::nullopt);
    Json withoutFlag = negotiateRequest().toJSON();
    withoutFlag.erase("streamsEvents");
    Json badCommand = negotiateRequest().toJSON();
    badCommand["command"]["kind"] = "Negotiate";

    struct Case {
        const char* name;
        std::string text;
        std::optional<UUID> requestID;
    };
    const Case cases[] = {
        {"another session", plainText(foreign.toJSON()), foreign.requestID},
        {"no session", plainText(sessionless.toJSON()), sessionless.requestID},
        {"no streamsEvents", plainText(withoutFlag), *UUID::parse(withoutFlag["requestID"].get<std::string>())},
        {"bad command", plainText(badCommand), *UUID::parse(badCommand["requestID"].get<std::string>())},
        {"not JSON", "{\"requestID\":", std::nullopt},
        {"an array", "[1]", std::nullopt},
        {"unreadable identifier", R"({"requestID":"x","command":{},"streamsEvents":true})", std::nullopt},
        {"a number beyond a double", R"({"requestID":"00000000-0000-4000-8000-000000000001","n":1e400})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = readSessionWorkerRequestLine(c.text, workerSession);
        ASSERT_TRUE(std::holds_alternative<SessionWorkerRejectedLine>(result)) << c.name;
        EXPECT_EQ(std::get<SessionWorkerRejectedLine>(result).requestID, c.requestID) << c.name;
    }
}

TEST(SessionWorkerLinesTests, MessagesDecodeStrictlyButCheckNothing) {
    const SessionWorkerMessage failed =
        SessionWorkerMessage::failedLine(workerSession, workerProcess, std::nullopt, std::string(SessionWorkerMessage::rejectedRequestMessage));
    const Json json = failed.toJSON();
    EXPECT_FALSE(json.contains("requestID"));
    EXPECT_FALSE(json.contains("event"));
    EXPECT_EQ(json["message"], "The Session worker rejected a malformed or cross-Session request.");
    EXPECT_EQ(SessionWorkerMessage::fromJSON(parseJSON(plainText(json))), failed);

    Json ready = SessionWorkerMessage::ready(workerSession, workerProcess).toJSON();
    ready["protocolVersion"] = 13;
    const auto old = SessionWorkerMessage::fromJSON(ready);
    EXPECT_FALSE(old.belongsTo(workerSession, workerProcess));
    EXPECT_TRUE(SessionWorkerMessage::ready(workerSession, workerProcess).belongsTo(workerSession, workerProcess));
    EXPECT_FALSE(SessionWorkerMessage::ready(workerSession, workerProcess).belongsTo(UUID::random(), workerProcess));
    EXPECT_FALSE(SessionWorkerMessage::ready(workerSession, workerProcess).belongsTo(workerSession, workerProcess + 1));

    for (const char* change : {R"({"kind":"Ready"})", R"({"processID":2147483648})", R"({"processID":"1"})", R"({"sessionID":null})"}) {
        Json broken = SessionWorkerMessage::ready(workerSession, workerProcess).toJSON();
        broken.update(parseJSON(change));
        EXPECT_THROW(SessionWorkerMessage::fromJSON(broken), JSONDecodingError) << change;
    }
}

TEST(SessionWorkerLinesTests, HandshakeIsExactlyOneReadyLine) {
    const std::string readyLine = line(SessionWorkerMessage::ready(workerSession, workerProcess).toJSON());
    EXPECT_TRUE(isValidSessionWorkerHandshake(readyLine, workerSession, workerProcess));
    EXPECT_FALSE(isValidSessionWorkerHandshake(readyLine + "{}", workerSession, workerProcess));
    EXPECT_FALSE(isValidSessionWorkerHandshake(readyLine.substr(0, readyLine.size() - 1), workerSession, workerProcess));
    EXPECT_FALSE(isValidSessionWorkerHandshake(readyLine, workerSession, workerProcess + 1));
    EXPECT_FALSE(isValidSessionWorkerHandshake(readyLine, UUID::random(), workerProcess));
    EXPECT_FALSE(isValidSessionWorkerHandshake(
        line(SessionWorkerMessage::finished(workerSession, workerProcess, UUID::random()).toJSON()), workerSession,
        workerProcess));
    EXPECT_FALSE(isValidSessionWorkerHandshake("garbage\n", workerSession, workerProcess));
    // A key the record ignores still has to read.
    Json withExtraKey = SessionWorkerMessage::ready(workerSession, workerProcess).toJSON();
    withExtraKey["extra"] = 1;
    std::string extraKeyLine = line(withExtraKey);
    EXPECT_TRUE(isValidSessionWorkerHandshake(extraKeyLine, workerSession, workerProcess));
    extraKeyLine.replace(extraKeyLine.find("\"extra\":1"), 9, "\"extra\":1e400");
    EXPECT_FALSE(isValidSessionWorkerHandshake(extraKeyLine, workerSession, workerProcess));
}

}  // namespace ploven::sessionWorkerLinesTests
