/*
 * Turns every listed reasoning choice into a runtime configuration and back, and checks how
 * missing, inexact or foreign input is read.
 */
#include "PLOVENFaldimere/Workspace/Qwen4ReasoningChoice.hpp"

#include <gtest/gtest.h>

namespace ploven {

TEST(Qwen4ReasoningChoice, EachChoiceReadsBackFromItsConfigurationAndForeignOnesReadSafely) {
    EXPECT_EQ(runtimeConfiguration(Qwen4ReasoningChoice::off).configurationJSON, R"({"enableThinking":false})");
    for (const auto choice : allQwen4ReasoningChoices) {
        EXPECT_EQ(qwen4ReasoningChoice(runtimeConfiguration(choice)), choice) << rawValue(choice);
    }
    // No request at all reads as off, whereas the unknown text "High" below yields no choice.
    EXPECT_EQ(qwen4ReasoningChoice(std::optional<RuntimeZuvozEvorRequest>()), Qwen4ReasoningChoice::off);
    EXPECT_EQ(qwen4ReasoningChoice("xhigh"), Qwen4ReasoningChoice::xhigh);
    EXPECT_FALSE(qwen4ReasoningChoice("High")) << "raw values are exact";
    EXPECT_EQ(qwen4ReasoningChoice(RuntimeZuvozEvorRequest(R"({"enableThinking":true})", true)), Qwen4ReasoningChoice::high)
        << "thinking without an effort";
}

}  // namespace ploven
