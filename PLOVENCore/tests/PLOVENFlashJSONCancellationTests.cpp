#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarBuilder.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <system_error>

namespace ploven::PLOVENFlashJSONCancellationTests {

using flashtest::allowAll;
using Object = PLOVENFlashJSON::Object;
using Array = PLOVENFlashJSON::Array;

// Whether `action` ends with the cancellation error.
bool endsCancelled(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::system_error& error) {
        return error.code() == std::errc::operation_canceled;
    }
    return false;
}

std::stop_token stopped() {
    std::stop_source source;
    source.request_stop();
    return source.get_token();
}

// An allocation hook that counts its calls and requests a stop at call number `stopAt`, so that a
// run is cancelled from inside, after its checks on entry have passed.
struct StoppingHook {
    std::stop_source source;
    int calls = 0;
    int stopAt = 0;

    PLOVENFlashAllocationHook hook() {
        return [this](std::uint64_t) {
            if (++calls == stopAt) source.request_stop();
        };
    }
};

// A schema of `count` + 3 values: the object, its "type" text, the "default" array and its elements.
PLOVENFlashJSON schemaWithValues(std::size_t count) {
    return Object{{"type", "string"}, {"default", Array(count - 3, PLOVENFlashJSON(0))}};
}

PLOVENFlashJSON enumOf(int members) {
    Array values;
    for (int i = 0; i < members; ++i) values.emplace_back("member-" + std::to_string(i));
    return Object{{"enum", std::move(values)}};
}

TEST(PLOVENFlashJSONCancellationTests, CompilationStopsAtItsStartOnEvery64thInputValueAndAtEachWorkBlock) {
    StoppingHook counting;
    EXPECT_TRUE(endsCancelled([&] { PLOVENFlashJSONGrammar(std::nullopt, counting.hook(), stopped()); }));
    EXPECT_EQ(counting.calls, 0);  // before the first announcement

    EXPECT_FALSE(endsCancelled([] { PLOVENFlashJSONGrammarBuilder::checkInput(schemaWithValues(63), stopped()); }));
    EXPECT_TRUE(endsCancelled([] { PLOVENFlashJSONGrammarBuilder::checkInput(schemaWithValues(64), stopped()); }));

    PLOVENFlashJSONGrammarBuilder builder(counting.hook(), stopped());
    builder.chargeWork(4095);
    EXPECT_TRUE(endsCancelled([&] { builder.chargeWork(1); }));
    EXPECT_EQ(counting.calls, 0);  // the check comes before the block's announcement

    // Stopped at the first block's announcement, the compilation of the schema's constructs ends
    // at the next block.
    StoppingHook stopping{.stopAt = 3};
    EXPECT_TRUE(endsCancelled([&] { PLOVENFlashJSONGrammar(enumOf(1000), stopping.hook(), stopping.source.get_token()); }));
    EXPECT_EQ(stopping.calls, 3);
}

TEST(PLOVENFlashJSONCancellationTests, GrammarRunsStopOnEntryAndOnEvery64thClosurePop) {
    const auto grammar = flashtest::anyObjectGrammar();
    EXPECT_TRUE(endsCancelled([&] { grammar.initial(stopped()); }));
    const auto state = grammar.initial();
    EXPECT_TRUE(endsCancelled([&] { grammar.advance(state, '{', stopped()); }));
    EXPECT_TRUE(endsCancelled([&] { grammar.advance(state, 'x', stopped()); }));  // a refused byte too
    EXPECT_TRUE(grammar.advance(state, '{'));

    // A closure over a thousand members announces its symbols long before its last pop.
    StoppingHook stopping;
    const PLOVENFlashJSONGrammar members(enumOf(1000), stopping.hook());
    stopping.stopAt = stopping.calls + 1;
    EXPECT_TRUE(endsCancelled([&] { members.initial(stopping.source.get_token()); }));
    EXPECT_NO_THROW(members.initial());  // unstopped, the same closure completes
}

TEST(PLOVENFlashJSONCancellationTests, SchemaOperationsStopBeforeTheirWorkAndWhileRebasing) {
    const std::vector<PLOVENFlashFunction> point{
        {"f", "", PLOVENFlashJSON::parse(R"({"type":"object","properties":{},"additionalProperties":false})"),
         std::nullopt}};
    StoppingHook counting;
    EXPECT_TRUE(endsCancelled(
        [&] { PLOVENFlashJSONSchema::toolEnvelope(point, "auto", false, counting.hook(), stopped()); }));
    EXPECT_EQ(counting.calls, 0);  // before the envelope's announcement

    // Stopped at the first announcement of rebasing (node 64), rebasing ends at node 128.
    Object properties;
    for (int i = 0; i < 200; ++i) properties.emplace("p" + std::to_string(i), Object{{"type", "null"}});
    const std::vector<PLOVENFlashFunction> wide{
        {"f", "", Object{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}},
         std::nullopt}};
    StoppingHook stopping{.stopAt = 2};
    EXPECT_TRUE(endsCancelled([&] {
        PLOVENFlashJSONSchema::toolEnvelope(wide, "auto", false, stopping.hook(), stopping.source.get_token());
    }));
    EXPECT_EQ(stopping.calls, 2);

    const PLOVENFlashJSON schema = PLOVENFlashJSON::parse(R"({"type":"integer"})");
    EXPECT_TRUE(endsCancelled([&] { PLOVENFlashJSONSchema::validateSchema(schema, allowAll, stopped()); }));
    EXPECT_TRUE(endsCancelled([&] { PLOVENFlashJSONSchema::validate(PLOVENFlashJSON(1), schema, allowAll, stopped()); }));
}

}  // namespace ploven::PLOVENFlashJSONCancellationTests
