/*
 * Walks every listed context strategy through its text and JSON forms and back, then checks that
 * near-miss texts are refused.
 */
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"

#include <gtest/gtest.h>

namespace ploven::plovenContextStrategyTests {

TEST(PLOVENContextStrategyTests, CasesAreListedInOrderAndReadOnlyFromTheirExactText) {
    std::vector<std::string_view> texts;
    for (const PLOVENContextStrategy strategy : allContextStrategies) texts.push_back(enumText(strategy));
    EXPECT_EQ(texts, (std::vector<std::string_view>{"noMemory", "fullContext", "recentTurns", "summaryPlusRecent"}));
    for (const PLOVENContextStrategy strategy : allContextStrategies) {
        EXPECT_EQ(enumFromText<PLOVENContextStrategy>(enumText(strategy)), strategy);
        EXPECT_EQ(decodeJSON<PLOVENContextStrategy>(encodeJSON(strategy)), strategy);
    }
    // Matching is case-sensitive and takes the whole text: one capital letter is enough to miss
    // `fullContext`, and a prefix of `summaryPlusRecent` does not count as it.
    EXPECT_EQ(enumFromText<PLOVENContextStrategy>("FullContext"), std::nullopt);
    EXPECT_EQ(enumFromText<PLOVENContextStrategy>("summary"), std::nullopt);
    EXPECT_THROW(decodeJSON<PLOVENContextStrategy>(Json("summary")), JSONDecodingError);
}

}  // namespace ploven::plovenContextStrategyTests
