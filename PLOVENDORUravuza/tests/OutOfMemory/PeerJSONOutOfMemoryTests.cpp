#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"
#include "PLOVENDORUravuza/tests/OutOfMemory/FailedAllocation.hpp"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>

namespace ploven::peerJSONOutOfMemoryTests {

namespace {

using outOfMemoryTest::FailedAllocation;

// An array of `count` copies of `element`.
std::string arrayOf(int count, const std::string& element) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + element;
    return text + "]";
}

TEST(PeerJSONOutOfMemoryTests, AReadingThatRunsOutOfMemoryAndADocumentReadAreLetGoWithoutTakingMore) {
    // Within the values a command may hold. Once an array outgrows 16 KiB no allocation that large
    // succeeds, the library's own release of the part read among them, which ends the process.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"strings", arrayOf(20'000, '"' + std::string(240, 's') + '"')},
        {"nested arrays", arrayOf(2'000, arrayOf(1, arrayOf(2, "[[1],[2]]")))},
        {"objects", arrayOf(10'000, R"({"a":[1,2],"b":{"c":"d"}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const FailedAllocation noMemory(16 << 10, FailedAllocation::Failing::always);
            EXPECT_THROW(parsePeerJSON(c.text, RuntimeCommand::inputLimits), std::bad_alloc);
            EXPECT_THROW(parseJSON(c.text), std::bad_alloc);
        }
        std::optional<PeerJSONDocument> read(parsePeerJSON(c.text, RuntimeCommand::inputLimits));
        EXPECT_TRUE(read->value().is_array());
        const FailedAllocation noMemory(0, FailedAllocation::Failing::always);
        read.reset();
    }
}

}  // namespace

}  // namespace ploven::peerJSONOutOfMemoryTests
