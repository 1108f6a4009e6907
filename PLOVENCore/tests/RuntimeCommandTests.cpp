/*
 * Tests which commands RuntimeCommand::validate() accepts, and how a command is written to JSON
 * and read back. Small builders are stacked to make a command that passes, and a test then spoils
 * one thing in it; check() turns the outcome into an optional error code that tables can compare.
 * Reading and validating are tested apart, because a command can be read without error and still
 * be refused by validate(). The tests for the pinned model stop early when PLOVENQwen4Policy has
 * no revision.
 */
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::runtimeCommandTests {

namespace {

using ContractCode = RuntimeContractError::Code;
const UUID sessionID = *UUID::parse("5C1D8A47-0B6E-4D21-9A5B-2B7E0F3C6D11");
// Exactly 40 hexadecimal digits, the length that a load requires. The table below derives its bad
// revisions from it: substr(1) leaves 39, and an added "0" makes 41.
const std::string revision40 = "0123456789abcdef0123456789abcdef01234567";

// Uses the current protocol version, because validate() looks at the version first and would
// otherwise report that instead of the rule under test.
RuntimeCommand command(RuntimeCommandKind kind) {
    return RuntimeCommand{.protocolVersion = RuntimeContract::protocolVersion, .requestID = UUID::random(), .kind = kind};
}

// Takes the command by value and returns the changed copy, so calls can be nested. The default
// model is not the pinned one, which the modelLoadStatus row of the table relies on.
RuntimeCommand withIdentity(RuntimeCommand value, std::string modelID = "CM-L32-3B-4B", std::string revision = revision40) {
    value.modelID = std::move(modelID);
    value.revision = std::move(revision);
    return value;
}

// Has what preflight and generate need and no more: a session, a prompt and a token limit. Model
// and revision stay unset, which both kinds accept as long as the two are missing together.
RuntimeCommand request(RuntimeCommandKind kind, std::int64_t maxTokens = 16) {
    RuntimeCommand value = command(kind);
    value.sessionID = sessionID;
    value.prompt = "Hello";
    value.maxTokens = maxTokens;
    return value;
}

RuntimeCommand pinned(RuntimeCommand value) {
    return withIdentity(std::move(value), std::string(PLOVENQwen4Policy::modelID), std::string(PLOVENQwen4Policy::revision));
}

// Builds a reference that passes validation inside a preflight. The path starts with the
// attachment's own ID, so it is made from the same id that is stored. The parameter lets a test
// give two references one ID.
RuntimeMediaReference imageReference(UUID id = UUID::random()) {
    RuntimeMediaReference reference;
    reference.attachmentID = id;
    reference.kind = PLOVENMediaKind::image;
    reference.managedRelativePath = id.uuidString() + "/photo.png";
    reference.mediaType = "image/png";
    reference.byteCount = 1024;
    reference.sha256 = std::string(64, 'a');
    reference.metadata.pixelWidth = 64;
    reference.metadata.pixelHeight = 48;
    return reference;
}

// Keeps the random ID of the image but rebuilds the path for the new file name and clears the
// pixel sizes. The media type is in mixed case on purpose of the rule: the pinned model's
// preflight accepts "Application/PDF", so letter case does not count there.
RuntimeMediaReference pdfReference() {
    RuntimeMediaReference reference = imageReference();
    reference.kind = PLOVENMediaKind::pdf;
    reference.managedRelativePath = reference.attachmentID.uuidString() + "/paper.pdf";
    reference.mediaType = "Application/PDF";
    reference.metadata = {};
    return reference;
}

// The outcome of validate(): no value when it passes.
std::optional<ContractCode> check(const RuntimeCommand& value) {
    // Catches RuntimeContractError alone. A JSONDecodingError from a malformed configuration
    // passes through, so such a case needs EXPECT_THROW on validate() instead.
    try {
        value.validate();
        return std::nullopt;
    } catch (const RuntimeContractError& error) {
        return error.code();
    }
}

bool pinnedModelConfigured() { return !PLOVENQwen4Policy::revision.empty(); }

}  // namespace

TEST(RuntimeCommandTests, KindRulesTable) {
    // Holds a function instead of a finished command, so a row's command is built when the loop
    // reaches it.
    struct Case {
        const char* name;
        std::function<RuntimeCommand()> make;
        std::optional<ContractCode> expected;
    };
    // An empty optional, the value check() returns when nothing is thrown; the name keeps the rows
    // readable.
    const std::optional<ContractCode> passes;
    // Rows sit in pairs around a limit. preflight takes 0 tokens but not -1, while generate
    // refuses 0 and stops at 262144. Model and revision go together: either alone is refused. An
    // empty media list passes where a filled one is refused. Memory needs 4 GiB, so 4294967295
    // bytes fail and 4294967296 pass. A headroom of 0 or a keepInMemory of false counts as given;
    // a missing one does not. A model named " " passes, though a blank prompt does not.
    const Case cases[] = {
        {"negotiate bare", [] { return command(RuntimeCommandKind::negotiate); }, passes},
        {"negotiate with prompt", [] { auto c = command(RuntimeCommandKind::negotiate); c.prompt = "x"; return c; }, passes},
        {"negotiate with media", [] { auto c = command(RuntimeCommandKind::negotiate); c.media = {{imageReference()}}; return c; }, ContractCode::invalidCommand},
        {"queueStatus with media", [] { auto c = command(RuntimeCommandKind::queueStatus); c.media = {{imageReference()}}; return c; }, ContractCode::invalidCommand},
        {"cancel with empty media", [] { auto c = command(RuntimeCommandKind::cancel); c.media = std::vector<RuntimeMediaReference>{}; return c; }, passes},
        {"load with identity", [] { return withIdentity(command(RuntimeCommandKind::load)); }, passes},
        {"load with upper-case revision", [] { return withIdentity(command(RuntimeCommandKind::load), "m", "0123456789ABCDEF0123456789ABCDEF01234567"); }, passes},
        {"load with 39 digits", [] { return withIdentity(command(RuntimeCommandKind::load), "m", revision40.substr(1)); }, ContractCode::invalidCommand},
        {"load with 41 digits", [] { return withIdentity(command(RuntimeCommandKind::load), "m", revision40 + "0"); }, ContractCode::invalidCommand},
        {"load with a g", [] { return withIdentity(command(RuntimeCommandKind::load), "m", "g" + revision40.substr(1)); }, ContractCode::invalidCommand},
        {"load with empty model", [] { return withIdentity(command(RuntimeCommandKind::load), ""); }, ContractCode::invalidCommand},
        {"load with a space model", [] { return withIdentity(command(RuntimeCommandKind::load), " "); }, passes},
        {"load without identity", [] { return command(RuntimeCommandKind::load); }, ContractCode::invalidCommand},
        {"modelLoadStatus of another model", [] { return withIdentity(command(RuntimeCommandKind::modelLoadStatus)); }, ContractCode::invalidCommand},
        {"preflight", [] { return request(RuntimeCommandKind::preflight); }, passes},
        {"preflight with zero tokens", [] { return request(RuntimeCommandKind::preflight, 0); }, passes},
        {"preflight with -1 tokens", [] { return request(RuntimeCommandKind::preflight, -1); }, ContractCode::invalidCommand},
        {"preflight without tokens", [] { auto c = request(RuntimeCommandKind::preflight); c.maxTokens.reset(); return c; }, ContractCode::invalidCommand},
        {"preflight without session", [] { auto c = request(RuntimeCommandKind::preflight); c.sessionID.reset(); return c; }, ContractCode::invalidCommand},
        {"preflight with blank prompt", [] { auto c = request(RuntimeCommandKind::preflight); c.prompt = " \n\t"; return c; }, ContractCode::invalidCommand},
        {"preflight with model alone", [] { auto c = request(RuntimeCommandKind::preflight); c.modelID = "m"; return c; }, ContractCode::invalidCommand},
        {"preflight with revision alone", [] { auto c = request(RuntimeCommandKind::preflight); c.revision = revision40; return c; }, ContractCode::invalidCommand},
        {"preflight with identity", [] { return withIdentity(request(RuntimeCommandKind::preflight)); }, passes},
        {"preflight with an image", [] { auto c = request(RuntimeCommandKind::preflight); c.media = {{imageReference()}}; return c; }, passes},
        {"generate at the largest limit", [] { return request(RuntimeCommandKind::generate, 262144); }, passes},
        {"generate above the largest limit", [] { return request(RuntimeCommandKind::generate, 262145); }, ContractCode::invalidCommand},
        {"generate with zero tokens", [] { return request(RuntimeCommandKind::generate, 0); }, ContractCode::invalidCommand},
        {"generate without tokens", [] { auto c = request(RuntimeCommandKind::generate); c.maxTokens.reset(); return c; }, ContractCode::invalidCommand},
        {"generate with model alone", [] { auto c = request(RuntimeCommandKind::generate); c.modelID = "m"; return c; }, ContractCode::invalidCommand},
        {"invalidateSessionQueue", [] { auto c = command(RuntimeCommandKind::invalidateSessionQueue); c.sessionID = sessionID; return c; }, passes},
        {"invalidateSessionQueue without session", [] { return command(RuntimeCommandKind::invalidateSessionQueue); }, ContractCode::invalidCommand},
        {"unload without identity", [] { return command(RuntimeCommandKind::unload); }, passes},
        {"unload with model alone", [] { auto c = command(RuntimeCommandKind::unload); c.modelID = "m"; return c; }, ContractCode::invalidCommand},
        {"configureFallback with identity", [] { return withIdentity(command(RuntimeCommandKind::configureFallback)); }, passes},
        {"configureMemory below 4 GiB", [] { auto c = command(RuntimeCommandKind::configureMemory); c.configuredMemoryBytes = 4294967295ULL; return c; }, ContractCode::invalidCommand},
        {"configureMemory at 4 GiB", [] { auto c = command(RuntimeCommandKind::configureMemory); c.configuredMemoryBytes = 4294967296ULL; return c; }, passes},
        {"configureMemory without bytes", [] { return command(RuntimeCommandKind::configureMemory); }, ContractCode::invalidCommand},
        {"headroom of 0", [] { auto c = command(RuntimeCommandKind::configureExternalMemoryHeadroom); c.externalMemoryHeadroomBytes = 0; return c; }, passes},
        {"headroom missing", [] { return command(RuntimeCommandKind::configureExternalMemoryHeadroom); }, ContractCode::invalidCommand},
        {"retention kept false", [] { auto c = withIdentity(command(RuntimeCommandKind::configureModelRetention)); c.keepInMemory = false; return c; }, passes},
        {"retention without flag", [] { return withIdentity(command(RuntimeCommandKind::configureModelRetention)); }, ContractCode::invalidCommand},
        {"retention without identity", [] { auto c = command(RuntimeCommandKind::configureModelRetention); c.keepInMemory = true; return c; }, ContractCode::invalidCommand},
    };
    for (const Case& c : cases) {
        // The name tells which row failed, and EXPECT lets the rows after it run.
        EXPECT_EQ(check(c.make()), c.expected) << c.name;
    }
}

TEST(RuntimeCommandTests, ProtocolVersionIsCheckedBeforeEveryOtherRule) {
    // Zero tokens would be refused with invalidCommand by themselves. Getting incompatibleProtocol
    // instead shows that the version is looked at before them.
    RuntimeCommand value = request(RuntimeCommandKind::generate, 0);
    value.instructions = "";
    value.protocolVersion = 13;
    EXPECT_EQ(check(value), ContractCode::incompatibleProtocol);
}

TEST(RuntimeCommandTests, InstructionsReasoningAndMediaRules) {
    struct Case {
        const char* name;
        std::function<void(RuntimeCommand&)> change;
        std::optional<ContractCode> expected;
    };
    // The limit for instructions counts bytes: 8190 letters and a two-byte é make 8192 and pass,
    // while 8191 letters and the é are 8192 characters but 8193 bytes and fail. U+2028 counts as
    // blank. The length 9 keeps the NUL in the string, which would otherwise end at 8. Reasoning
    // that is on needs a contract of at least 1; when off it must have none, but may still set the
    // third member.
    const Case cases[] = {
        {"8192-byte instructions", [](auto& c) { c.instructions = std::string(8190, 'a') + "\xc3\xa9"; }, std::nullopt},
        {"8193-byte instructions", [](auto& c) { c.instructions = std::string(8191, 'a') + "\xc3\xa9"; }, ContractCode::invalidCommand},
        {"blank instructions", [](auto& c) { c.instructions = " \n \xe2\x80\xa8"; }, ContractCode::invalidCommand},
        {"instructions with NUL", [](auto& c) { c.instructions = std::string("be brief\0", 9); }, ContractCode::invalidCommand},
        {"reasoning on with a contract", [](auto& c) { c.reasoning = RuntimeReasoningRequest{true, 1, std::nullopt}; }, std::nullopt},
        {"reasoning on without a contract", [](auto& c) { c.reasoning = RuntimeReasoningRequest{true, std::nullopt, std::nullopt}; }, ContractCode::invalidCommand},
        {"reasoning on with contract 0", [](auto& c) { c.reasoning = RuntimeReasoningRequest{true, 0, std::nullopt}; }, ContractCode::invalidCommand},
        {"reasoning off with a contract", [](auto& c) { c.reasoning = RuntimeReasoningRequest{false, 1, std::nullopt}; }, ContractCode::invalidCommand},
        {"reasoning off", [](auto& c) { c.reasoning = RuntimeReasoningRequest{false, std::nullopt, true}; }, std::nullopt},
        {"duplicate attachment ids", [](auto& c) { const UUID id = UUID::random(); c.media = {{imageReference(id), imageReference(id)}}; }, ContractCode::invalidMediaReference},
        {"invalid reference", [](auto& c) { auto r = imageReference(); r.sha256 = "ABC"; c.media = {{r}}; }, ContractCode::invalidMediaReference},
        {"pdf for another model", [](auto& c) { c.media = {{pdfReference()}}; }, ContractCode::invalidMediaReference},
    };
    for (const Case& c : cases) {
        // A fresh command that passes by itself, so a refusal comes from the row's change and no
        // row sees the change of another.
        RuntimeCommand value = request(RuntimeCommandKind::preflight);
        c.change(value);
        EXPECT_EQ(check(value), c.expected) << c.name;
    }

    // The table shows that this load passes without instructions, so their presence alone causes
    // the refusal.
    RuntimeCommand load = withIdentity(command(RuntimeCommandKind::load));
    load.instructions = "be brief";
    EXPECT_EQ(check(load), ContractCode::invalidCommand);
    RuntimeCommand unload = command(RuntimeCommandKind::unload);
    // Even a request that switches reasoning off is refused on an unload: it matters that the
    // field is set, not what it says.
    unload.reasoning = RuntimeReasoningRequest{false, std::nullopt, std::nullopt};
    EXPECT_EQ(check(unload), ContractCode::invalidCommand);
}

TEST(RuntimeCommandTests, PinnedModelRules) {
    // A Zuvoz Evor configuration is refused for another model and also when no model is named.
    // Neither case needs the pinned revision, so both stand before the skip.
    RuntimeCommand other = withIdentity(request(RuntimeCommandKind::preflight));
    other.zuvozEvor = RuntimeZuvozEvorRequest("{}", true);
    EXPECT_EQ(check(other), ContractCode::invalidCommand);
    RuntimeCommand anonymous = request(RuntimeCommandKind::preflight);
    anonymous.zuvozEvor = RuntimeZuvozEvorRequest("{}", true);
    EXPECT_EQ(check(anonymous), ContractCode::invalidCommand);

    // GTEST_SKIP returns from the test at this point, so the checks above still run in a build
    // without a pinned revision.
    if (!pinnedModelConfigured()) GTEST_SKIP() << "No pinned model revision is configured in this build.";

    RuntimeCommand preflight = pinned(request(RuntimeCommandKind::preflight));
    preflight.zuvozEvor = RuntimeZuvozEvorRequest(R"({"enableThinking":true,"reasoningEffort":"low"})", true);
    preflight.media = {{pdfReference()}};
    EXPECT_EQ(check(preflight), std::nullopt);
    // The same two settings as before with the keys exchanged. This is refused, so the order
    // inside the configuration text is part of the rule.
    preflight.zuvozEvor->configurationJSON = R"({"reasoningEffort":"low","enableThinking":true})";
    EXPECT_EQ(check(preflight), ContractCode::invalidCommand);
    preflight.zuvozEvor->configurationJSON = R"({"max_tokens":1})";
    EXPECT_EQ(check(preflight), ContractCode::invalidCommand);
    preflight.zuvozEvor->configurationJSON = "{";
    // Text that is not JSON raises JSONDecodingError, which check() does not catch.
    EXPECT_THROW(preflight.validate(), JSONDecodingError);
    // Replaces the broken text first; otherwise the next check would run into the same decoding
    // error.
    preflight.zuvozEvor->configurationJSON = "{}";
    preflight.zuvozEvor->qwen4.reset();
    EXPECT_EQ(check(preflight), ContractCode::invalidCommand);

    // The pinned model does not help here: a load may not carry this configuration at all.
    RuntimeCommand load = pinned(command(RuntimeCommandKind::load));
    load.zuvozEvor = RuntimeZuvozEvorRequest("{}", true);
    EXPECT_EQ(check(load), ContractCode::invalidCommand);
    EXPECT_EQ(check(pinned(command(RuntimeCommandKind::modelLoadStatus))), std::nullopt);
}

TEST(RuntimeCommandTests, JSONFormLeavesAbsentFieldsOutAndRoundTrips) {
    RuntimeCommand value = withIdentity(request(RuntimeCommandKind::preflight));
    // The largest unsigned 64-bit value. It would not survive a signed integer or a double, so the
    // round trip shows that the number keeps its full range.
    value.configuredMemoryBytes = 18446744073709551615ULL;
    value.media = std::vector<RuntimeMediaReference>{};
    value.reasoning = RuntimeReasoningRequest{true, 2, std::nullopt};
    value.instructions = "Answer in French.";
    const Json json = value.toJSON();
    const std::vector<std::string> expectedKeys{"protocolVersion", "requestID", "kind",   "sessionID",
                                                "modelID",         "revision",  "prompt", "maxTokens",
                                                "configuredMemoryBytes", "media", "reasoning", "instructions"};
    std::vector<std::string> keys;
    // Collects the keys in the order of the Json value, so the comparison covers their order as
    // well as their presence; unset fields such as keepInMemory must not appear.
    for (const auto& [key, _] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(json["media"], Json::array());
    EXPECT_EQ(plainText(json["reasoning"]), R"({"enabled":true,"contractVersion":2})");
    EXPECT_EQ(json["requestID"], value.requestID.uuidString());
    const RuntimeCommand decoded = RuntimeCommand::fromJSON(parseJSON(plainText(json)));
    EXPECT_EQ(decoded, value);
    // Equal commands must have equal hashes, or unordered containers could not find them.
    EXPECT_EQ(std::hash<RuntimeCommand>{}(decoded), std::hash<RuntimeCommand>{}(value));

    RuntimeCommand absent = value;
    // An unset list and an empty one give the same validation result but are different values: one
    // has no "media" key, the other writes [].
    absent.media.reset();
    EXPECT_FALSE(absent.toJSON().contains("media"));
    EXPECT_EQ(check(absent), check(value));
    EXPECT_NE(absent, value);
}

TEST(RuntimeCommandTests, DecodingChecksTypesOnly) {
    const std::string id = UUID::random().uuidString();
    const auto decode = [](const std::string& text) { return RuntimeCommand::fromJSON(parseJSON(text)); };
    const RuntimeCommand minimal = decode(R"({"protocolVersion":13,"requestID":")" + id + R"(","kind":"negotiate"})");
    EXPECT_EQ(minimal.protocolVersion, 13);
    EXPECT_EQ(check(minimal), ContractCode::incompatibleProtocol);
    // null is read as an unset prompt and the unknown key "extra" is ignored. The load has no
    // model either, which validate() refuses but reading does not.
    const RuntimeCommand withNull =
        decode(R"({"protocolVersion":14,"requestID":")" + id + R"(","kind":"load","prompt":null,"extra":[1,2]})");
    EXPECT_FALSE(withNull.prompt);

    // Each text has one flaw: a kind in the wrong case, no kind, a version as a string, a bad ID,
    // a fraction for a whole number, two objects without their members, and 1 for a flag. The row
    // with "nope" needs the std::string around it, because all entries of the braced list must
    // have one type.
    for (const std::string& text : {
             R"({"protocolVersion":14,"requestID":")" + id + R"(","kind":"Negotiate"})",
             R"({"protocolVersion":14,"requestID":")" + id + R"("})",
             R"({"protocolVersion":"14","requestID":")" + id + R"(","kind":"negotiate"})",
             std::string(R"({"protocolVersion":14,"requestID":"nope","kind":"negotiate"})"),
             R"({"protocolVersion":14,"requestID":")" + id + R"(","kind":"negotiate","maxTokens":1.5})",
             R"({"protocolVersion":14,"requestID":")" + id + R"(","kind":"negotiate","reasoning":{}})",
             R"({"protocolVersion":14,"requestID":")" + id + R"(","kind":"negotiate","media":[{}]})",
             R"({"protocolVersion":14,"requestID":")" + id + R"(","kind":"negotiate","keepInMemory":1})",
         }) {
        EXPECT_THROW(decode(text), JSONDecodingError) << text;
    }
    // A configuration without its qwen4 member is refused while it is being read, with
    // RuntimeContractError and not the decoding error of the rows above.
    EXPECT_THROW(decode(R"({"protocolVersion":14,"requestID":")" + id +
                        R"(","kind":"preflight","zuvozEvor":{"configurationJSON":"{}"}})"),
                 RuntimeContractError);
}

}  // namespace ploven::runtimeCommandTests
