/*
 * Checks the lists of allowed tokens that a constrained decoder gives against a plain scan of a
 * synthetic vocabulary of 3000 tokens. A request built by withFormat or withTools goes through
 * decoderFor, and drive then alternates between asking for the list at the current position and
 * observing one token, which moves the position. The vocabulary is built once and shared by the
 * tests, while decoders are made anew so that no position carries over. The remaining tests pin
 * down which tokens are refused and with what code, when a decoder exists at all, and how lists
 * are cached, shared, guarded and cancelled.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashConstrainedDecoder.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashRequestSupport.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashVocabularySupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <system_error>
#include <thread>

namespace ploven::flashConstrainedDecoderTests {

using Decoder = PLOVENFlashConstrainedDecoder;
using flashrequest::outcome;

// The members depend on their order: the environment's callbacks hold the address of host, and the
// vocabulary is built from synthetic and environment. Initializers run in declaration order, so
// moving a member up would use another before it exists. Because of that held address the object
// must also stay where it was built.
struct Shared {
    flashhost::FakeHost host;
    PLOVENFlashHostEnvironment environment = host.environment();
    flashvocabulary::SyntheticVocabulary synthetic = withRunPieces(flashvocabulary::syntheticVocabulary(3000));
    std::shared_ptr<const PLOVENFlashVocabulary> vocabulary = synthetic.build(environment);

    // Digit runs and quoted text with what may follow them: the decoder takes such runs whole where a
    // number or a string reads them without changing, and must still refuse a leading zero's digits, a
    // literal's digits and whatever the tail leaves. They stand in for random pieces, before the control tokens.
    static flashvocabulary::SyntheticVocabulary withRunPieces(flashvocabulary::SyntheticVocabulary v) {
        // The 27 pieces take ids 1000 to 1026. That is above the single bytes and written pieces
        // at the start, and below the control tokens, which begin at 3000 - 16 = 2984. A longer
        // list or a smaller vocabulary must keep clear of both.
        std::size_t id = 1000;
        for (const char* piece : {"12a",    " 12,",       "-12.5", "-0",       "-05",      "007",           "05",
                                  "0.05e1", "9e+12",      "345}",  "1200",     " 7, \"b1", "7, \"b12\": 3", "7,\"b1",
                                  "12\": ", "2\": 34",    " 3a4",  "\"ab12\"", "\"ab\"}",  " \"ok\", \"",   "1\"x",
                                  "\"\\n1", "\"\u00e9\"", ": \"",  "\": \"v1", "\"v10\"",  "10\"}"}) {
            // Tokens are stored in the byte-level alphabet, so a raw piece has to be converted
            // first; a space, for example, is not stored as a space.
            v.tokens[id++] = flashvocabulary::byteLevelText(piece);
        }
        return v;
    }

    // Finds a token by its raw text and returns the lowest id when a text occurs twice, as "-0"
    // does here and among the written pieces. Control tokens are stored unconverted, but their
    // printable ASCII names convert to themselves.
    std::int32_t id(std::string_view text) const {
        for (std::size_t i = 0; i < synthetic.tokens.size(); ++i) {
            if (synthetic.tokens[i] == flashvocabulary::byteLevelText(text)) return static_cast<std::int32_t>(i);
        }
        // This marks the test as failed without stopping it. The -1 that follows is an id the
        // decoder refuses, so a mistyped text cannot pass for a real token.
        ADD_FAILURE() << "no token " << text;
        return -1;
    }
    // The set is ordered, so this is the lower of the two end ids, 2984, the one that carries
    // "<|im_end|>".
    std::int32_t eos() const { return static_cast<std::int32_t>(*synthetic.eosIDs.begin()); }
};

// Built on first use and handed out by reference, never copied. Initialization of a local static
// happens once even when several threads arrive together, which the concurrent test may rely on.
Shared& shared() {
    static Shared instance;
    return instance;
}

// Without a schema the request asks for "json_object", meaning an object of any shape; with one it
// asks for "json_schema" and carries the parsed schema. Tools stay unset, so the response format
// is the sole source of a constraint.
PLOVENFlashRequest withFormat(std::optional<std::string> schema, bool thinking = false) {
    PLOVENFlashRequest request;
    request.generation = PLOVENFlashGenerationOptions{};
    request.generation->enableThinking = thinking;
    request.generation->responseFormat = PLOVENFlashStructuredOutput{
        schema ? "json_schema" : "json_object", std::nullopt,
        schema ? std::optional(PLOVENFlashJSON::parse(*schema)) : std::nullopt, true};
    return request;
}

// One tool with a required string and an optional integer, closed to further properties. An unset
// strict is kept apart from false so that the selection test can show that both count as loose.
PLOVENFlashFunction forecast(std::optional<bool> strict) {
    return {"forecast", "Weather by city",
            PLOVENFlashJSON::parse(R"({"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"}},)"
                                   R"("required":["city"],"additionalProperties":false})"),
            strict};
}

// The response format stays unset here, so whether a constraint arises depends on strict and on
// the choice: "auto", "none", "required", or "function:" followed by a name.
PLOVENFlashRequest withTools(std::optional<bool> strict, std::string choice) {
    PLOVENFlashRequest request;
    request.generation = PLOVENFlashGenerationOptions{};
    request.generation->toolChoice = std::move(choice);
    request.tools = std::vector<PLOVENFlashFunction>{forecast(strict)};
    return request;
}

// For requests that must yield a constraint. An empty result becomes an exception that names the
// cause, instead of a read of an empty optional; tests that expect no decoder call make
// themselves.
Decoder decoderFor(const PLOVENFlashRequest& request) {
    auto decoder = Decoder::make(request, shared().vocabulary, shared().environment);
    if (!decoder) throw std::logic_error("no constraint");
    return std::move(*decoder);
}

// Each step: the list equals the plain scan, holds the token, and the token is taken.
void drive(Decoder& decoder, std::string_view text, const std::string& name) {
    // The text is split up front by longest match, without asking the decoder, so pieces cross the
    // borders of values. For example ' 7, "b12": 345' can be read as ' 7, "b1' followed by '2":
    // 34', which ends a number, crosses a key and starts the next number within two tokens.
    for (const std::int32_t token : flashvocabulary::greedyTokens(*shared().vocabulary, text)) {
        const auto allowed = decoder.allowedTokenIDs();
        // Comparing whole lists catches a token wrongly allowed as well as one wrongly missing.
        // The scan's result is sorted, so equality also justifies the binary search below. A
        // failed ASSERT leaves this function but not the calling test, which goes on with its next
        // statement.
        ASSERT_EQ(*allowed, flashvocabulary::fullScan(decoder)) << name;
        ASSERT_TRUE(std::binary_search(allowed->begin(), allowed->end(), token)) << name << " token " << token;
        decoder.observe(token);
    }
    // After the last token the document must be complete, so an end id has to be on offer. A text
    // that stops inside a value fails here even if each of its tokens was accepted.
    const auto last = decoder.allowedTokenIDs();
    ASSERT_EQ(*last, flashvocabulary::fullScan(decoder)) << name;
    ASSERT_TRUE(std::binary_search(last->begin(), last->end(), shared().eos())) << name;
    decoder.observe(shared().eos());
}

// A schema, a text that satisfies it, and a label for failure messages. An empty schema selects
// the any-object format.
struct Document {
    const char* name;
    std::optional<std::string> schema;
    std::string text;
};

// Other tests pick entries by position: 0 for the enum and integer, 1 for the strings with
// escapes, 2 for the numbers. New entries belong after these three, and adding or moving any also
// changes the random walks.
const std::vector<Document>& documents() {
    static const std::vector<Document> table = {
        {"enum and integer",
         R"({"type":"object","properties":{"color":{"enum":["red","green","blue"]},"size":{"type":"integer"}},)"
         R"("required":["color","size"],"additionalProperties":false})",
         R"({"color": "green", "size": 42})"},
        {"strings with escapes",
         R"({"type":"object","properties":{"name":{"type":"string"},"note":{"type":"string"}},"required":["name"],"additionalProperties":false})",
         "{\"name\":\"Ana \\\"Bo\\\" \\n \u00e9t\u00e9 \\u00e9 \u65e5\u672c\",\"note\":\"x\"}"},
        {"numbers",
         R"({"type":"object","properties":{"x":{"type":"number"},"n":{"type":"integer"}},"required":["x","n"],)"
         R"("additionalProperties":false})",
         R"({"n": 0, "x": -1.5e3})"},
        // Digits that one stack reads as literals and another as a range lead to different states.
        {"enum of codes beside an integer",
         R"({"type":"object","properties":{"code":{"enum":["v1","v2","v10",7,70]},"n":{"type":"integer"}},)"
         R"("required":["code","n"],"additionalProperties":false})",
         R"({"code": "v10", "n": 907})"},
        {"arrays",
         R"({"type":"object","properties":{"tags":{"type":"array","items":{"type":"string"}},)"
         R"("points":{"type":"array","items":{"type":"number"}}},"required":["tags"],"additionalProperties":false})",
         R"({"points":[1,2.25,-0.5],"tags":["a","b c"]})"},
        {"nested objects",
         R"({"type":"object","properties":{"user":{"type":"object","properties":{"name":{"type":"string"},)"
         R"("address":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"],)"
         R"("additionalProperties":false}},"required":["name","address"],"additionalProperties":false}},)"
         R"("required":["user"],"additionalProperties":false})",
         "{\n  \"user\": {\"address\": {\"city\": \"Oslo\"}, \"name\": \"Ola\"}\n}\n"},
        {"characters cut between tokens",
         R"({"type":"object","properties":{"name":{"type":"string"}},"required":["name"],"additionalProperties":false})",
         "{\"name\":\"x\u00e9y caf\u00e9 \U0001F600\"}"},
        // One number kind ended by a comma, a bracket and a brace.
        {"numbers under three enclosures",
         R"({"type":"object","properties":{"a":{"type":"number"},"b":{"type":"array","items":{"type":"number"}},)"
         R"("c":{"type":"number"}},"required":["a","b","c"],"additionalProperties":false})",
         R"({"a": 7, "b": [7, 70, -7.5], "c": 7})"},
        // Digits in a key that follows a number, and in a string, read by pieces that run from one into the next.
        {"digits in keys and values",
         R"({"type":"object","properties":{"a":{"type":"integer"},"b12":{"type":"integer"},"s":{"type":"string"}},)"
         R"("required":["a","b12","s"],"additionalProperties":false})",
         R"({"a": 7, "b12": 345, "s": "ab12"})"},
        // Whitespace keeps the state between tokens, ends a number and is a value's own text in an enum:
        // only the first allows every whitespace piece.
        {"whitespace between tokens and inside values",
         R"({"type":"object","properties":{"s":{"enum":["a b","a  b"]},"n":{"type":"number"}},)"
         R"("required":["s","n"],"additionalProperties":false})",
         "{\r\n\t\"n\" :\n  7 \n,    \"s\":  \"a  b\"\r\n}  \n"},
        {"any object", std::nullopt, R"({"a": [true, false, null, {"b": 1}], "c": "d"})"},
        {"root integer", R"({"type":"integer"})", "123"},
    };
    return table;
}

TEST(FlashConstrainedDecoder, DocumentsOfUserSchemasFollowTheDefinitionAtEveryStep) {
    for (const auto& document : documents()) {
        // drive finishes by observing an end id, so a decoder serves one document and the next
        // gets a new one.
        auto decoder = decoderFor(withFormat(document.schema));
        drive(decoder, document.text, document.name);
    }
}

TEST(FlashConstrainedDecoder, ToolEnvelopesFollowTheDefinitionAtEveryStep) {
    auto call = decoderFor(withTools(true, "auto"));
    // The arguments come before the name here, so the envelope's grammar must accept its members
    // in this order too.
    drive(call, R"({"tool_calls":[{"arguments":{"city":"Oslo","days":3},"name":"forecast"}]})", "call");
    auto answer = decoderFor(withTools(true, "auto"));
    drive(answer, R"({"response": "Sunny."})", "answer");
    auto required = decoderFor(withTools(true, "required"));
    // This token opens the object and its first key, the point where the two envelopes part. Under
    // "auto" both keys were usable above; under "required" a plain response must no longer be
    // reachable.
    required.observe(shared().id("{\""));
    const auto allowed = required.allowedTokenIDs();
    EXPECT_EQ(*allowed, flashvocabulary::fullScan(required));
    EXPECT_TRUE(std::binary_search(allowed->begin(), allowed->end(), shared().id("tool_calls")));
    EXPECT_FALSE(std::binary_search(allowed->begin(), allowed->end(), shared().id("response")));
}

// Seeded walks reach states no written document does (half-written keys, escapes, exponents).
TEST(FlashConstrainedDecoder, RandomWalksFollowTheDefinitionAtEveryStep) {
    std::vector<PLOVENFlashRequest> requests;
    for (const auto& document : documents()) requests.push_back(withFormat(document.schema));
    requests.push_back(withTools(true, "auto"));
    // One generator with a fixed seed runs through all the requests in turn, so a failure repeats
    // exactly. A change to an earlier request or to the vocabulary shifts the walks of the later
    // ones.
    std::mt19937 random(11);
    for (std::size_t r = 0; r < requests.size(); ++r) {
        auto decoder = decoderFor(requests[r]);
        for (int step = 0; step < 40; ++step) {
            const auto allowed = decoder.allowedTokenIDs();
            ASSERT_EQ(*allowed, flashvocabulary::fullScan(decoder)) << r << " step " << step;
            // Picking from the decoder's own list means that observe must accept whatever the list
            // offers. The remainder needs a list that is not empty, so a walk also relies on no
            // reachable state being a dead end.
            const std::int32_t token = (*allowed)[random() % allowed->size()];
            decoder.observe(token);
            // An end id closes the document, so no further list is asked for. Walks that do not
            // meet one stop after 40 steps.
            if (shared().synthetic.eosIDs.contains(token)) break;
        }
    }
}

TEST(FlashConstrainedDecoder, ThinkingIsFreeUntilItsTerminator) {
    auto decoder = decoderFor(withFormat(std::nullopt, true));
    // Thinking is on, so the position starts before the terminator. Any byte is free there, but a
    // piece that completes "</think>" and carries on must have its remaining bytes accepted by the
    // grammar from its start.
    const auto first = decoder.allowedTokenIDs();
    EXPECT_EQ(*first, flashvocabulary::fullScan(decoder));
    const auto has = [](const Decoder::TokenList& list, std::int32_t id) {
        return std::binary_search(list->begin(), list->end(), id);
    };
    EXPECT_TRUE(has(first, shared().id("x")));
    EXPECT_TRUE(has(first, shared().id("</think>")));
    EXPECT_TRUE(has(first, shared().id("</think>{")));
    // The terminator alone would be fine; the trailing "x" is what rules the piece out, since an
    // object cannot begin with it. The closing brace in the next check fails for the same reason.
    EXPECT_FALSE(has(first, shared().id("</think>x")));
    EXPECT_FALSE(has(first, shared().id("</think>}")));
    EXPECT_FALSE(has(first, shared().eos()));
    // Lists are compared here without dereferencing, so this asks for the very same list and not
    // just equal contents.
    EXPECT_EQ(decoder.allowedTokenIDs(), first) << "the same suffix length is served from the cache";
    // An end id during thinking is refused as incomplete output. The same decoder is used further
    // on, so the refusal must leave its position alone.
    EXPECT_EQ(outcome([&] { decoder.observe(shared().eos()); }), "structured_output_incomplete");

    // A partial terminator, text that breaks it, then the terminator split across tokens.
    for (const char* text : {" name", "</th", "e", " ", "</", "think", "k>"}) {
        // The matched prefix of the terminator has length 0, 4, 0, 0, 2, 7 and 0 after these
        // tokens. "think" brings it to "</think", then the second "k" breaks the match, and the
        // ">" that follows finds nothing left to complete.
        decoder.observe(shared().id(text));
        EXPECT_EQ(*decoder.allowedTokenIDs(), flashvocabulary::fullScan(decoder)) << text;
    }
    EXPECT_TRUE(decoder.thinkingSuffix().empty());
    EXPECT_TRUE(decoder.thinking()) << "\"</\" + \"think\" + \"k>\" is not the terminator";
    // One token ends the thinking and opens the object, so the text driven below starts at the
    // key, without a brace.
    decoder.observe(shared().id("</think>{"));
    EXPECT_FALSE(decoder.thinking());
    EXPECT_TRUE(decoder.thinkingSuffix().empty());
    drive(decoder, "\"a\": 1}", "after thinking");
}

TEST(FlashConstrainedDecoder, TerminatorPrefixLengths) {
    struct Case {
        std::string before;
        std::uint8_t byte;
        std::size_t after;
    };
    // The terminator has "<" only at its start. A byte that breaks the match therefore leaves a
    // prefix of 1 if it is "<" and of 0 otherwise. A result of 8 means that the whole terminator
    // has been read.
    for (const auto& c : std::vector<Case>{{"", '<', 1}, {"", 'x', 0}, {"<", '<', 1}, {"</", '<', 1}, {"</", 't', 3},
                                           {"</think", '>', 8}, {"</think", '<', 1}, {"</thin", 'x', 0}}) {
        EXPECT_EQ(Decoder::thinkingStep(c.before.size(), c.byte), c.after) << c.before << c.byte;
    }
}

TEST(FlashConstrainedDecoder, ObservingRefusesWhatTheGrammarCannotTake) {
    // The control tokens start 16 from the end, so this is the second of them, id 2985 with
    // "<think>". It lies inside the vocabulary and is not an end id, which separates this refusal
    // from the one for an id out of range.
    const std::int32_t controlWithoutPiece = static_cast<std::int32_t>(shared().synthetic.tokens.size() - 15);
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::int32_t token;
        std::string code;
    };
    // Three codes are told apart: an end id while the document is unfinished, an id that has no
    // usable piece, and a piece whose bytes the grammar rejects at this position. The id equal to
    // the vocabulary's size is the first one out of range.
    const std::vector<Case> cases = {
        {"end id in the middle of a value", {"{\"", "a"}, shared().eos(), "structured_output_incomplete"},
        {"end id before anything", {}, shared().eos(), "structured_output_incomplete"},
        {"negative id", {}, -1, "structured_output_token_unavailable"},
        {"id past the vocabulary", {}, static_cast<std::int32_t>(shared().synthetic.tokens.size()),
         "structured_output_token_unavailable"},
        {"control token without a piece", {}, controlWithoutPiece, "structured_output_token_unavailable"},
        {"byte the grammar refuses", {}, shared().id("x"), "structured_output_token_invalid"},
        {"closing a string that is a key too early", {"{\"", "a", "\""}, shared().id("}"), "structured_output_token_invalid"},
    };
    for (const auto& c : cases) {
        auto decoder = decoderFor(withFormat(std::nullopt));
        // These tokens are observed outside outcome, so a refusal during the setup surfaces as an
        // exception and is not mistaken for the expected code.
        for (const auto& text : c.before) decoder.observe(shared().id(text));
        EXPECT_EQ(outcome([&] { decoder.observe(c.token); }), c.code) << c.name;
    }
}

TEST(FlashConstrainedDecoder, CompleteDocumentAllowsTrailingSpaceAndEndIDsInOrder) {
    auto decoder = decoderFor(withFormat(std::nullopt));
    decoder.observe(shared().id("{}"));
    const auto allowed = decoder.allowedTokenIDs();
    EXPECT_EQ(*allowed, flashvocabulary::fullScan(decoder));
    // The lookups below use binary search and need this order. The end ids 2984 and 2986 lie below
    // the ordinary pieces 2988 to 2999, so adding them at the tail would not in general keep a
    // list ascending.
    EXPECT_TRUE(std::is_sorted(allowed->begin(), allowed->end()));
    for (const char* space : {" ", "\n", "\r\n", "    "}) {
        EXPECT_TRUE(std::binary_search(allowed->begin(), allowed->end(), shared().id(space))) << space;
    }
    for (const auto id : shared().synthetic.eosIDs) {
        EXPECT_TRUE(std::binary_search(allowed->begin(), allowed->end(), static_cast<std::int32_t>(id)));
    }
    EXPECT_FALSE(std::binary_search(allowed->begin(), allowed->end(), shared().id("{")));
}

TEST(FlashConstrainedDecoder, ConstraintSelectionDecidesWhetherADecoderExists) {
    // It has a strict tool but no generation options, which shows that strictness alone does not
    // create a constraint.
    PLOVENFlashRequest withoutOptions;
    withoutOptions.tools = std::vector<PLOVENFlashFunction>{forecast(true)};
    struct Case {
        const char* name;
        PLOVENFlashRequest request;
        bool decoder;
        std::string code;
    };
    auto formatBesideStrict = withTools(true, "auto");
    formatBesideStrict.generation->responseFormat = withFormat(std::nullopt).generation->responseFormat;
    auto formatBesideLoose = withTools(false, "auto");
    formatBesideLoose.generation->responseFormat = withFormat(std::nullopt).generation->responseFormat;
    // The choice names a function other than the strict one on offer, so that tool's strictness
    // has no effect.
    auto unselectedStrict = withTools(true, "function:other");
    const std::vector<Case> cases = {
        {"no options", withoutOptions, false, ""},
        {"tool choice none", withTools(true, "none"), false, ""},
        {"loose tools, auto", withTools(false, "auto"), false, ""},
        {"loose tools, required", withTools(std::nullopt, "required"), false, ""},
        {"loose tool by name", withTools(false, "function:forecast"), false, ""},
        {"strict tool by name", withTools(true, "function:forecast"), true, ""},
        {"strict tool not chosen", unselectedStrict, false, ""},
        {"format beside a strict tool", formatBesideStrict, false, "conflicting_output_constraints"},
        {"format beside loose tools", formatBesideLoose, true, ""},
    };
    for (const auto& c : cases) {
        // When make throws, this stays false. The conflicting case therefore expects both a code
        // and no decoder.
        bool made = false;
        EXPECT_EQ(outcome([&] { made = Decoder::make(c.request, shared().vocabulary, shared().environment).has_value(); }),
                  c.code)
            << c.name;
        EXPECT_EQ(made, c.decoder) << c.name;
    }
}

TEST(FlashConstrainedDecoder, FormatRulesOverLooseToolsAndJSONObjectIgnoresItsSchema) {
    auto loose = withTools(false, "auto");
    loose.generation->responseFormat = withFormat(R"({"type":"object","properties":{"n":{"type":"integer"}},"additionalProperties":false})").generation->responseFormat;
    auto decoder = decoderFor(loose);
    drive(decoder, R"({"n": 7})", "format beside loose tools");

    auto objectWithSchema = withFormat(R"({"type":"string"})");
    // The string schema stays in place while the kind changes. If it were still followed, the
    // quote below would be a valid start and the object would be refused.
    objectWithSchema.generation->responseFormat->kind = "json_object";
    auto any = decoderFor(objectWithSchema);
    EXPECT_EQ(outcome([&] { any.observe(shared().id("\"")); }), "structured_output_token_invalid");
    // The same decoder goes on after refusing the quote, so a rejected token must not have moved
    // it from the start.
    drive(any, R"({"free": [1]})", "json_object");
}

TEST(FlashConstrainedDecoder, CopiesKeepTheirOwnPosition) {
    auto original = decoderFor(withFormat(documents()[0].schema));
    original.observe(shared().id("{\""));
    // The copy is taken inside the first key. Letting it read the "c" of "color" must leave the
    // original before that letter, and both lists must match their own position.
    auto copy = original;
    copy.observe(shared().id("c"));
    EXPECT_NE(original.state(), copy.state());
    EXPECT_EQ(*original.allowedTokenIDs(), flashvocabulary::fullScan(original));
    EXPECT_EQ(*copy.allowedTokenIDs(), flashvocabulary::fullScan(copy));
}

TEST(FlashConstrainedDecoder, GuardAndCancellationStopAnUncachedList) {
    flashhost::FakeHost host;
    auto environment = host.environment();
    std::stop_source stop;
    // The token is set before make receives the environment. The host is declared first because
    // the environment's callbacks point to it and the decoder still uses them at the end.
    environment.cancellation = stop.get_token();
    auto decoder = Decoder::make(withFormat(std::nullopt, true), shared().vocabulary, environment);
    ASSERT_TRUE(decoder);
    // This is worked out while the host is calm, which puts the list in the cache for the checks
    // under thermal pressure.
    const auto thinkingList = decoder->allowedTokenIDs();
    host.thermal = true;
    EXPECT_EQ(decoder->allowedTokenIDs(), thinkingList) << "a cached thinking list needs no check";
    // Leaving the thinking part moves to a grammar position whose list has not been worked out
    // yet, so the host is consulted again.
    decoder->observe(shared().id("</think>"));
    EXPECT_EQ(outcome([&] { decoder->allowedTokenIDs(); }), "thermal_pressure");
    // The pressure is lifted first so that cancellation is the one remaining reason to stop.
    // outcome does not catch std::system_error, hence the separate check for it.
    host.thermal = false;
    stop.request_stop();
    EXPECT_THROW(decoder->allowedTokenIDs(), std::system_error);
}

TEST(FlashConstrainedDecoder, RequestsOfOneSchemaShareTheirListsThroughTheCache) {
    Decoder::SchemaCache cache;
    const auto& environment = shared().environment;
    const auto make = [&](const PLOVENFlashRequest& request,
                          std::shared_ptr<const PLOVENFlashVocabulary> vocabulary = shared().vocabulary) {
        return *Decoder::make(request, std::move(vocabulary), environment, &cache);
    };
    const std::string schema = *documents()[0].schema;
    // The decoder is a temporary and the schema is later pushed out of the cache, yet this list is
    // still read at the end. The handle must therefore keep its list alive by itself.
    const auto first = make(withFormat(schema)).allowedTokenIDs();
    EXPECT_EQ(make(withFormat(schema)).allowedTokenIDs(), first) << "the same list, not worked out again";
    // Members in another order are the same schema.
    const auto reordered = make(withFormat(
        R"({"additionalProperties":false,"required":["color","size"],"type":"object","properties":{"size":)"
        R"({"type":"integer"},"color":{"enum":["red","green","blue"]}}})"));
    // Just the members of objects changed places; the "required" and "enum" arrays kept their
    // order, so this says nothing about reordered arrays.
    EXPECT_EQ(reordered.allowedTokenIDs(), first);

    auto other = make(withFormat(documents()[2].schema));
    EXPECT_EQ(*other.allowedTokenIDs(), flashvocabulary::fullScan(other));
    // The contents are identical but the object is new. Cached lists go with the vocabulary
    // object, not with equal tokens.
    const auto rebuilt = shared().synthetic.build(environment);
    EXPECT_NE(make(withFormat(schema), rebuilt).allowedTokenIDs(), first) << "lists belong to one vocabulary";

    // Past its capacity the cache forgets the schema used longest ago.
    for (std::size_t n = 0; n < Decoder::SchemaCache::capacity; ++n) {
        const std::string key = "k" + std::to_string(n);
        make(withFormat(R"({"type":"object","properties":{")" + key + R"(":{"type":"integer"}},"required":[")" + key +
                        R"("],"additionalProperties":false})"))
            .allowedTokenIDs();
    }
    auto again = make(withFormat(schema));
    // A different list with the same contents shows that it was forgotten and worked out again,
    // not merely found.
    EXPECT_NE(again.allowedTokenIDs(), first);
    EXPECT_EQ(*again.allowedTokenIDs(), *first);
}

TEST(FlashConstrainedDecoder, ConcurrentRequestsOfOneSchemaFollowTheDefinition) {
    Decoder::SchemaCache cache;
    std::vector<std::thread> generations;
    for (int g = 0; g < 4; ++g) {
        generations.emplace_back([&cache, g] {
            // Each generation has its own host and cancellation, as each request does.
            flashhost::FakeHost host;
            // The fake host changes its script, counters and clock without a lock, so threads must
            // not share one.
            const auto environment = host.environment();
            // The index is 0, 2, 0, 2 for the four threads, so two of them compete for the lists
            // of each schema while the cache holds both.
            const Document& document = documents()[static_cast<std::size_t>(g % 2) * 2];
            for (int round = 0; round < 3; ++round) {
                auto decoder = *Decoder::make(withFormat(document.schema), shared().vocabulary, environment, &cache);
                drive(decoder, document.text, document.name);
            }
        });
    }
    // The threads refer to the cache on this stack, so they must finish before it goes out of
    // scope.
    for (auto& generation : generations) generation.join();
}

TEST(FlashConstrainedDecoder, AListRefusedPartWayLeavesTheSharedCachesWhole) {
    Decoder::SchemaCache cache;
    const Document& document = documents()[1];
    flashhost::FakeHost pressed;
    // The last entry repeats, so two readings pass and from the third on the host reports 2 GiB
    // available, below the headroom.
    pressed.samples = {flashhost::fine(), flashhost::fine(), flashhost::scarce()};
    const auto pressedEnvironment = pressed.environment();
    auto refused = *Decoder::make(withFormat(document.schema), shared().vocabulary, pressedEnvironment, &cache);
    EXPECT_NE(outcome([&] { refused.allowedTokenIDs(); }), "");
    // Same schema, vocabulary and cache, but a calm host. If the refused attempt had left a
    // partial list behind, drive would find it shorter than the scan.
    auto decoder = *Decoder::make(withFormat(document.schema), shared().vocabulary, shared().environment, &cache);
    drive(decoder, document.text, document.name);
}

}  // namespace ploven::flashConstrainedDecoderTests
