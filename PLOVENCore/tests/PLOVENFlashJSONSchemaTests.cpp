/*
 * Checks the schema layer above the grammar: validating finished values, wrapping tool functions
 * into one envelope schema, and refusing work when host memory is short. Envelopes are inspected
 * as JSON and also compiled into grammars, to show that the wrapped schemas and their rewritten
 * references work together. The memory tests put a scripted probe behind a sampler, so that
 * availability, pressure and the age of a reading are fixed by the test. The last one swaps the
 * process-wide sampler and has to put the system's own back.
 */
#include "PLOVENCore/HostMemory/LocalHostMemoryFakeProbe.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySampler.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ploven::plovenFlashJSONSchemaTests {

using flashtest::accepts;
using flashtest::allowAll;
using flashtest::flashCode;
using Object = PLOVENFlashJSON::Object;
using Array = PLOVENFlashJSON::Array;

namespace {

PLOVENFlashJSON parsed(const char* text) { return PLOVENFlashJSON::parse(text); }

// The parameters are parsed here, so a malformed schema text fails in the helper and not in the
// call under test. The fourth member is left unset.
PLOVENFlashFunction function(std::string name, const char* parameters) {
    return {std::move(name), "Does it.", parsed(parameters), std::nullopt};
}

// A closed object with one required integer, so that an argument list of another shape cannot
// match it by accident.
const char* pointParameters = R"({"type":"object","properties":{"x":{"type":"integer"}},"required":["x"],
    "additionalProperties":false})";

// Takes both steps in turn: the functions become one envelope schema, which is then compiled like
// any other schema.
PLOVENFlashJSONGrammar envelopeGrammar(const std::vector<PLOVENFlashFunction>& functions, const char* choice,
                                       bool parallel) {
    return PLOVENFlashJSONGrammar(PLOVENFlashJSONSchema::toolEnvelope(functions, choice, parallel, allowAll), allowAll);
}

// A probe whose clock moves on by `step` seconds at every reading of the uptime.
class SteppingProbe final : public LocalHostMemoryProbe {
public:
    // Public, so a test can change single answers before the probe goes to a sampler. Apart from
    // the uptime, each reading is passed on to it unchanged.
    LocalHostMemoryFakeProbe answers;
    double step = 0;

    double uptimeSeconds() const override {
        // The counter is read before it goes up, so the first reading is uptimeAnswer itself. With
        // a step of 2 the readings are 0, 2 and 4 seconds past it.
        const double now = answers.uptimeAnswer + step * static_cast<double>(readings_++);
        return now;
    }
    std::uint64_t physicalMemoryBytes() const override { return answers.physicalMemoryBytes(); }
    Answer<std::int32_t> pressureLevel() const override { return answers.pressureLevel(); }
    Answer<std::uint64_t> pageSize() const override { return answers.pageSize(); }
    Answer<PageStatistics> pageStatistics(std::uint64_t size) const override { return answers.pageStatistics(size); }

private:
    // Mutable because reading the uptime is const, and atomic so that readings from several
    // threads still get different numbers.
    mutable std::atomic<int> readings_{0};
};

// 16 GiB with 16 KiB pages: 8496349184 bytes available, 4201381888 of them above the 4 GiB kept free.
std::shared_ptr<SteppingProbe> roomyProbe() {
    // The figure above can be traced in pages: 16 GiB is 1048576 pages, less 300000 - 10000
    // internal pages that are not purgeable, 200000 wired and 40000 in the compressor. That leaves
    // 518576 pages of 16384 bytes, or 8496349184 bytes. The free and inactive counts do not enter
    // this sum.
    auto probe = std::make_shared<SteppingProbe>();
    probe->answers.statisticsAnswer = LocalHostMemoryProbe::PageStatistics{
        .returnedCount = 38,
        .pages = LocalHostMemoryPageCounts{
            .free = 500000, .inactive = 50000, .internalPages = 300000, .purgeable = 10000, .wired = 200000,
            .compressor = 40000}};
    return probe;
}

// The sampler is new for each call, but the count of clock readings lives in the probe and carries
// on if the same probe is used again.
std::string memoryCode(const std::shared_ptr<SteppingProbe>& probe, std::uint64_t bytes) {
    const LocalHostMemorySampler sampler(probe);
    return flashCode([&] { PLOVENFlashJSONSchema::requireAvailableMemoryFrom(sampler, bytes); });
}

}  // namespace

TEST(PLOVENFlashJSONSchemaTests, ValidateChecksTheSortedCompactText) {
    const auto numbers = parsed(R"({"type":"object","properties":{"a":{"type":"number"},"b":{"type":"number"}},
        "additionalProperties":false})");
    // The value is written with b before a. Its sorted text is what gets checked, so the order of
    // the input does not matter.
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONSchema::validate(parsed(R"({"b":1,"a":2})"), numbers, allowAll); }), "");
    const auto onlyA = parsed(R"({"type":"object","properties":{"a":{"type":"number"}},"additionalProperties":false})");
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONSchema::validate(parsed(R"({"a":1,"x":true})"), onlyA, allowAll); }),
              "schema_output_mismatch");
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONSchema::validate(1.5, parsed(R"({"type":"integer"})"), allowAll); }),
              "schema_output_mismatch");
    // The integer rule refuses a fraction even when it is zero, so this passes only because 3.0 is
    // written out as 3.
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONSchema::validate(3.0, parsed(R"({"type":"integer"})"), allowAll); }), "");
    // The value would match the pattern, but a keyword that is not supported fails the schema
    // itself, with a code different from a mismatch.
    EXPECT_EQ(flashCode([&] {
                  PLOVENFlashJSONSchema::validate("x", parsed(R"({"type":"string","pattern":"x"})"), allowAll);
              }),
              "unsupported_json_schema");
    // Written constants and enumerations match their own members, whatever the text escapes.
    const PLOVENFlashJSON awkward = std::string("a/\x7F\"\n\xC3\xA9");
    // The string rule takes no raw 0x7F, quote or newline, so the written text has to escape them.
    // The enum must spell its member the same way, or the value would not match itself.
    EXPECT_EQ(flashCode([&] {
                  PLOVENFlashJSONSchema::validate(awkward, Object{{"enum", Array{1, awkward}}}, allowAll);
                  PLOVENFlashJSONSchema::validate(awkward, Object{{"type", "string"}}, allowAll);
              }),
              "");
}

TEST(PLOVENFlashJSONSchemaTests, ValidateSchemaCompilesWithTheGivenHook) {
    EXPECT_EQ(flashCode([] { PLOVENFlashJSONSchema::validateSchema(parsed(R"({"type":"boolean"})"), allowAll); }), "");
    // An object schema that neither lists properties nor closes additionalProperties has its own
    // error code.
    EXPECT_EQ(flashCode([] { PLOVENFlashJSONSchema::validateSchema(parsed(R"({"type":"object"})"), allowAll); }),
              "unsupported_json_schema_object");
    // The schema is valid, so the code can only come from the hook, whose error passes through
    // unchanged.
    EXPECT_EQ(flashCode([] {
                  PLOVENFlashJSONSchema::validateSchema(parsed(R"({"type":"null"})"),
                                                        [](std::uint64_t) { throw PLOVENFlashError("x_refused"); });
              }),
              "x_refused");
}

TEST(PLOVENFlashJSONSchemaTests, EnvelopeSelectsFunctionsByChoice) {
    const std::vector<PLOVENFlashFunction> functions{function("first", pointParameters),
                                                     function("second", R"({"type":"string"})")};
    const auto required = PLOVENFlashJSONSchema::toolEnvelope(functions, "required", true, allowAll);
    // A required call leaves no alternative answer, so the envelope needs no choice at its top.
    EXPECT_EQ(required.object()->count("anyOf"), 0U);
    const auto& definitions = *required.object()->at("$defs").object();
    ASSERT_EQ(definitions.size(), 2U);
    // Definitions are named by position in the selected list, not by function name.
    EXPECT_EQ(definitions.at("ploven_tool_0"), functions[0].parameters);
    EXPECT_EQ(definitions.at("ploven_tool_1"), functions[1].parameters);
    EXPECT_EQ(required.object()->at("required"), PLOVENFlashJSON(Array{"tool_calls"}));

    const auto chosen = PLOVENFlashJSONSchema::toolEnvelope(functions, "function:second", false, allowAll);
    const auto& chosenDefinitions = *chosen.object()->at("$defs").object();
    ASSERT_EQ(chosenDefinitions.size(), 1U);
    // Numbering starts over after the selection: the second function becomes tool 0 when it is the
    // only one chosen.
    EXPECT_EQ(chosenDefinitions.at("ploven_tool_0"), functions[1].parameters);

    const auto automatic = PLOVENFlashJSONSchema::toolEnvelope(functions, "auto", false, allowAll);
    // One branch is for a plain response and the other for tool calls.
    EXPECT_EQ(automatic.object()->at("anyOf").array()->size(), 2U);
    EXPECT_EQ(automatic.object()->count("$defs"), 1U);

    // One function more than the 128 that are allowed.
    std::vector<PLOVENFlashFunction> many(129, function("f", R"({"type":"null"})"));
    // The refused cases are an unknown function, a choice that is not supported, an empty function
    // name, an empty list and a list that is too long.
    for (const auto& [list, choice] : std::vector<std::pair<std::vector<PLOVENFlashFunction>, std::string>>{
             {functions, "function:third"}, {functions, "none"}, {functions, "function:"}, {{}, "auto"}, {many, "auto"}}) {
        EXPECT_EQ(flashCode([&] { PLOVENFlashJSONSchema::toolEnvelope(list, choice, true, allowAll); }), "invalid_tools")
            << choice;
    }
    many.pop_back();
    // All 128 entries share the name f, so repeated names are not refused here.
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONSchema::toolEnvelope(many, "auto", true, allowAll); }), "");
}

TEST(PLOVENFlashJSONSchemaTests, EnvelopeGrammarAcceptsCallsArgumentsFirst) {
    const std::vector<PLOVENFlashFunction> functions{function("f", pointParameters),
                                                     function("g", R"({"type":"array","items":{"type":"null"}})")};
    const auto single = envelopeGrammar(functions, "auto", false);
    EXPECT_TRUE(accepts(single, R"({"tool_calls":[{"arguments":{"x":1},"name":"f"}]})"));
    EXPECT_TRUE(accepts(single, R"({"response":"Hello"})"));
    // Whitespace between tokens is free, as in any JSON text.
    EXPECT_TRUE(accepts(single, "{ \"tool_calls\" : [ { \"arguments\" : [null] , \"name\" : \"g\" } ] }"));
    // Arguments and name are tied together: a null list fits g, so it is refused under the name f.
    EXPECT_FALSE(accepts(single, R"({"tool_calls":[{"arguments":[null],"name":"f"}]})"));
    // Member order is fixed. The same call with its name first is refused, though it is equal as
    // JSON.
    EXPECT_FALSE(accepts(single, R"({"tool_calls":[{"name":"f","arguments":{"x":1}}]})"));
    EXPECT_FALSE(accepts(single, R"({"tool_calls":[]})"));
    // Each call is valid by itself; without parallel calls the list holds exactly one.
    EXPECT_FALSE(accepts(single, R"({"tool_calls":[{"arguments":{"x":1},"name":"f"},{"arguments":{"x":2},"name":"f"}]})"));

    const auto parallel = envelopeGrammar(functions, "required", true);
    EXPECT_TRUE(accepts(parallel, R"({"tool_calls":[{"arguments":{"x":1},"name":"f"},{"arguments":[],"name":"g"}]})"));
    // Parallel calls lift the upper bound only, so an empty list is still refused.
    EXPECT_FALSE(accepts(parallel, R"({"tool_calls":[]})"));
    EXPECT_FALSE(accepts(parallel, R"({"response":"Hello"})"));
}

TEST(PLOVENFlashJSONSchemaTests, EnvelopeRebasesReferencesIntoItsDefinitions) {
    // The reference is relative to the root of the parameters. Inside the envelope that root moves
    // to #/$defs/ploven_tool_0, so an unchanged pointer would look for place among the envelope's
    // own definitions.
    const auto parameters = parsed(R"({"type":"object","properties":{"home":{"$ref":"#/$defs/place"}},
        "required":["home"],"additionalProperties":false,"$defs":{"place":{"type":"string"}}})");
    const auto envelope =
        PLOVENFlashJSONSchema::toolEnvelope({{"where", "Finds.", parameters, true}}, "required", false, allowAll);
    const auto& rebased = envelope.object()->at("$defs").object()->at("ploven_tool_0");
    EXPECT_EQ(rebased.object()->at("properties").object()->at("home"),
              PLOVENFlashJSON(Object{{"$ref", "#/$defs/ploven_tool_0/$defs/place"}}));
    // The inner definitions move along with their schema and contain no reference, so they stay as
    // they were.
    EXPECT_EQ(rebased.object()->at("$defs"), parameters.object()->at("$defs"));
    // Compiling shows that the rewritten pointer really leads to the nested definition.
    const PLOVENFlashJSONGrammar grammar(envelope, allowAll);
    EXPECT_TRUE(accepts(grammar, R"({"tool_calls":[{"arguments":{"home":"Oslo"},"name":"where"}]})"));

    // References must be text and must point into the same document. The second case also shows
    // that schemas nested under items are searched.
    for (const char* reference : {R"({"$ref":"other.json#/a"})", R"({"type":"array","items":{"$ref":1}})"}) {
        EXPECT_EQ(flashCode([&] {
                      PLOVENFlashJSONSchema::toolEnvelope({function("f", reference)}, "auto", false, allowAll);
                  }),
                  "unsupported_json_schema_reference")
            << reference;
    }
    // A bare true in place of a schema object is reported under the complexity code, not the
    // reference one.
    EXPECT_EQ(flashCode([] {
                  PLOVENFlashJSONSchema::toolEnvelope({function("f", R"({"anyOf":[true]})")}, "auto", false, allowAll);
              }),
              "schema_complexity_exceeded");
}

TEST(PLOVENFlashJSONSchemaTests, EnvelopeSharesOneInputBudgetAndAnnouncesItsWork) {
    // Each parameter schema starts one level down in the shared input check.
    PLOVENFlashJSON deep = Array{};
    // The loop wraps 95 times, giving 96 nested arrays. Checked alone, with the default at depth
    // 1, the deepest would sit at 96 and just pass; one level further down in the envelope it
    // reaches 97 and fails.
    for (int level = 2; level < 97; ++level) deep = Array{std::move(deep)};
    const PLOVENFlashJSON deepParameters = Object{{"type", "null"}, {"default", deep}};
    EXPECT_EQ(flashCode([&] {
                  PLOVENFlashJSONSchema::toolEnvelope({{"f", "", deepParameters, std::nullopt}}, "auto", false, allowAll);
              }),
              "schema_complexity_exceeded");

    std::vector<std::uint64_t> calls;
    Object properties;
    for (int i = 0; i < 200; ++i) properties.emplace("p" + std::to_string(i), Object{{"type", "null"}});
    // The 200 property schemas and the object around them are the nodes that get rebased.
    const PLOVENFlashJSON wide = Object{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    PLOVENFlashJSONSchema::toolEnvelope({{"f", "", wide, std::nullopt}}, "auto", false,
                                        [&](std::uint64_t bytes) { calls.push_back(bytes); });
    // 201 nodes rebased: one call up front and one per 64 nodes.
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{16777216, 1048576, 1048576, 1048576}));
}

TEST(PLOVENFlashJSONSchemaTests, StandardHookNeedsAFreshCalmReadingWithRoomAbove4GiB) {
    // The request may use up the room above the reserve to the last byte; one byte more is
    // refused.
    EXPECT_EQ(memoryCode(roomyProbe(), 4201381888), "");
    EXPECT_EQ(memoryCode(roomyProbe(), 4201381889), "schema_memory_unavailable");

    auto pressed = roomyProbe();
    pressed->answers.pressureAnswer = 2;
    // Asking for a single byte rules out lack of room, so the pressure level alone causes the
    // refusal.
    EXPECT_EQ(memoryCode(pressed, 1), "schema_memory_unavailable");

    auto unreadable = roomyProbe();
    // A physical memory of 0 makes the reading unusable, which is refused in the same way as a
    // shortage.
    unreadable->answers.physicalMemoryAnswer = 0;
    EXPECT_EQ(memoryCode(unreadable, 1), "schema_memory_unavailable");

    auto tight = std::make_shared<SteppingProbe>();  // about 2.3 GiB available
    // Availability is already below the 4 GiB reserve, so even a request for 0 bytes fails.
    EXPECT_EQ(memoryCode(tight, 0), "schema_memory_unavailable");

    // The reading reads the clock once and the check once more.
    auto aged = roomyProbe();
    // With one clock reading on each side, the step is the age of the sample: 2 seconds is still
    // fresh and 2.5 is too old.
    aged->step = 2;
    EXPECT_EQ(memoryCode(aged, 1), "");
    aged = roomyProbe();
    aged->step = 2.5;
    EXPECT_EQ(memoryCode(aged, 1), "schema_memory_unavailable");
    aged = roomyProbe();
    // The clock runs backwards, which gives a negative age. That is refused and not taken as very
    // fresh.
    aged->step = -1;
    EXPECT_EQ(memoryCode(aged, 1), "schema_memory_unavailable");
    aged = roomyProbe();
    // Infinity minus infinity is not a number, so no usable age can come from such a clock.
    aged->answers.uptimeAnswer = std::numeric_limits<double>::infinity();
    EXPECT_EQ(memoryCode(aged, 1), "schema_memory_unavailable");
}

TEST(PLOVENFlashJSONSchemaTests, TheStandardHookReadsTheSamplerPutInPlace) {
    auto pressed = roomyProbe();
    pressed->answers.pressureAnswer = 2;
    // The sampler set here is shared state that outlives the call, and requireAvailableMemory
    // reads it without being handed one.
    PLOVENFlashJSONSchema::readHostMemoryWith(std::make_shared<const LocalHostMemorySampler>(pressed));
    EXPECT_EQ(flashCode([] { PLOVENFlashJSONSchema::requireAvailableMemory(1); }), "schema_memory_unavailable");
    PLOVENFlashJSONSchema::readHostMemoryWith(std::make_shared<const LocalHostMemorySampler>(roomyProbe()));
    EXPECT_EQ(flashCode([] { PLOVENFlashJSONSchema::requireAvailableMemory(4201381888); }), "");
    // A null pointer brings back the system's sampler. Without this step, later tests in the same
    // process would go on reading the fake probe.
    PLOVENFlashJSONSchema::readHostMemoryWith(nullptr);
    // The running system's again: no machine has 2^63 bytes free.
    EXPECT_EQ(flashCode([] { PLOVENFlashJSONSchema::requireAvailableMemory(std::uint64_t{1} << 63); }),
              "schema_memory_unavailable");
}

}  // namespace ploven::plovenFlashJSONSchemaTests
