/*
 * Checks the estimate of how much of a model's context window a request would fill, made before
 * the request is built. The estimator counts the characters to be sent, turns them into tokens,
 * adds tokens for media, and derives an output reserve and a warning from the window. Its
 * character count is compared with what PLOVENContextBuilder really produces over many
 * combinations of session, attachments, policy and strategy. The remaining tests pin the
 * arithmetic with fixed numbers, so a change to the builder's layout or to the token rules shows
 * up here.
 */
#include "PLOVENCore/ContextAssembly/PLOVENInputCapacityEstimator.hpp"

#include "ContextAssemblyTestSupport.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENContextBuilder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ploven::plovenInputCapacityEstimatorTests {

namespace {

using namespace ploven::contextTest;
using Strategy = PLOVENContextStrategy;
using Format = PLOVENAttachmentFormat;
using Estimator = PLOVENInputCapacityEstimator;

// Puts the arguments most tests vary first and supplies defaults for the rest. The default window
// of 100000 is large, and a maximum output of 0 means that no explicit limit is asked for.
std::optional<PLOVENInputCapacityEstimate> estimate(
    const PLOVENSession& session, const std::string& prompt, Strategy strategy,
    const std::vector<PLOVENAcceptedAttachment>& attachments = {}, std::optional<std::int64_t> window = 100000,
    std::int64_t maxOutputTokens = 0,
    const PLOVENContextBuildPolicy& policy = PLOVENContextBuildPolicy::provisionalV1) {
    return Estimator::estimate(session, prompt, strategy, maxOutputTokens, attachments, "CM-TEST", "Test Model", window,
                               policy);
}

// Throws when there is no estimate, so a missing result fails the test instead of reading as a
// count.
std::int64_t estimatedCharacters(const PLOVENSession& session, const std::string& prompt, Strategy strategy,
                                 const std::vector<PLOVENAcceptedAttachment>& attachments = {}) {
    return estimate(session, prompt, strategy, attachments).value().estimatedTransmittedCharacters;
}

}  // namespace

TEST(PLOVENInputCapacityEstimatorTests, WithoutAContextWindowThereIsNoEstimateEvenForAnInvalidPolicy) {
    for (const std::optional<std::int64_t> window :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{-5}}) {
        // The policy {0, 0} is invalid too, yet nothing is thrown: the window is looked at before
        // the policy.
        EXPECT_EQ(estimate(session({}), "Hello", Strategy::fullContext, {}, window, 0, {0, 0}), std::nullopt);
    }
    // With a usable window, a zero in either policy field is enough to throw.
    for (const PLOVENContextBuildPolicy policy : {PLOVENContextBuildPolicy{0, 6}, PLOVENContextBuildPolicy{12000, 0}}) {
        EXPECT_THROW(estimate(session({}), "Hello", Strategy::noMemory, {}, 100, 0, policy), PLOVENContextBuildError);
    }
}

// The estimate counts the builder's layout; for text whose characters are single bytes, with
// exact stored character counts, no duplicate and no stored attachment to carry, both agree.
TEST(PLOVENInputCapacityEstimatorTests, CountsWhatTheBuilderWouldTransmit) {
    // One turn has failed, so the estimator and the builder must agree on how to treat it.
    const std::vector<PLOVENTurn> conversation{user(1, "Hello"), assistant(2, "Hi there, how can I help?"),
                                               user(3, "ignored", PLOVENTurnState::failed), user(4, "Next question"),
                                               assistant(5, "Answer")};
    std::vector<PLOVENTurn> many;
    for (std::uint8_t n = 1; n <= 12; ++n) {
        // Odd turns get 3n characters and even ones 2n, so no two of the twelve have the same
        // length and counting the wrong turn changes the total.
        many.push_back(n % 2 ? user(n, std::string(n * 3u, 'u')) : assistant(n, std::string(n * 2u, 'a')));
    }
    // The summaries differ in what they cover: the first three turns, no turn, a turn under a
    // blank summary text, and the whole conversation.
    const std::vector<PLOVENSession> sessions{
        session({}),
        session(conversation),
        session(many),
        session(many, summary("Covered the opening.", {fixedID(1), fixedID(2), fixedID(3)})),
        session(many, summary(std::string(200, 's'), {})),
        session(conversation, summary(" \n ", {fixedID(1)})),
        session({user(1, "q"), assistant(2, "a")}, summary("All of it", {fixedID(1), fixedID(2)})),
    };
    const std::vector<std::vector<PLOVENAcceptedAttachment>> attachmentLists{
        {},
        {textAttachment(1, "notes.txt", "Line one\nLine two", 'a')},
        {textAttachment(1, "notes.txt", "Line one", 'a'),
         textAttachment(2, "main.cpp", "int main() {}", 'b', Format::sourceCode),
         mediaAttachment(3, "photo.png", Format::image, 'c', PLOVENMediaMetadata{.pixelWidth = 2, .pixelHeight = 2})},
    };
    // The twelve long turns hold 192 characters together, 108 from the user and 84 from the
    // assistant. That is over the limits of 90, 60 and 45 but under 300, so both full and
    // shortened contexts are compared.
    const std::vector<PLOVENContextBuildPolicy> policies{
        PLOVENContextBuildPolicy::provisionalV1, {90, 6}, {60, 2}, {45, 1}, {300, 3}};
    // Seven sessions, three attachment lists and five policies make 105 combinations for each
    // strategy.
    for (std::size_t s = 0; s < sessions.size(); ++s) {
        for (std::size_t a = 0; a < attachmentLists.size(); ++a) {
            for (const PLOVENContextBuildPolicy& policy : policies) {
                for (const Strategy strategy : allContextStrategies) {
                    const PLOVENRequestSnapshot built = PLOVENContextBuilder::buildSnapshot(
                        fixedID(1, 0x70), Date(), "CM-TEST", "rev", sessions[s], "Prompt", strategy, 0,
                        attachmentLists[a], {}, policy, std::nullopt, std::nullopt);
                    const auto estimated =
                        estimate(sessions[s], "Prompt", strategy, attachmentLists[a], 100000, 0, policy);
                    // Stops the test here, since the next check reads through the optional.
                    ASSERT_TRUE(estimated.has_value());
                    EXPECT_EQ(estimated->estimatedTransmittedCharacters, built.budget.transmittedCharacters)
                        << "session " << s << ", attachments " << a << ", policy "
                        << policy.maximumTransmittedCharacters << "/" << policy.recentTurnLimit << ", "
                        << enumText(strategy);
                }
            }
        }
    }
}

TEST(PLOVENInputCapacityEstimatorTests, CountsTheAttachmentsGivenByTheirStoredCharacterCounts) {
    PLOVENAcceptedAttachment notes = textAttachment(1, "notes.txt", "short", 'a');
    // The text has five characters but the stored count says 1000. The total below follows the
    // stored count, so the estimator does not measure the text.
    notes.extractedCharacterCount = 1000;
    // Prompt 2 + blank line 2 + "[Attachments]\n" 14 + one block: 30 + 18 + 74 + 1000 + 23.
    EXPECT_EQ(estimatedCharacters(session({}), "Hi", Strategy::noMemory, {notes}), 2 + 2 + 14 + 1145);
    // Duplicates are not removed: each block counts, with a blank line between them.
    EXPECT_EQ(estimatedCharacters(session({}), "Hi", Strategy::noMemory, {notes, notes}), 2 + 2 + 14 + 1145 * 2 + 2);
    // Stored attachments that earlier turns carried are not added.
    const PLOVENSession carrying = session({referencing(user(1, "a"), {notes})}, {}, {notes});
    // The total is 47, far below the 1145 characters of the attachment block, though the session
    // stores that attachment and its turn refers to it.
    EXPECT_EQ(estimatedCharacters(carrying, "Hi", Strategy::fullContext), 38 + 7 + 2);
    EXPECT_EQ(
        estimatedCharacters(session({user(1, "x", PLOVENTurnState::streaming)}), "0123456789", Strategy::fullContext),
        48);
}

TEST(PLOVENInputCapacityEstimatorTests, MediaAttachmentsAddAdvisoryTokens) {
    using Metadata = PLOVENMediaMetadata;
    // Varies the duration alone, so the audio cases differ in nothing else.
    const auto audio = [](std::optional<std::int64_t> milliseconds) {
        return mediaAttachment(1, "a.wav", Format::audio, 'a', Metadata{.durationMilliseconds = milliseconds});
    };
    struct Case {
        std::string name;
        PLOVENAcceptedAttachment attachment;
        std::int64_t tokens;
    };
    // Audio costs one token for each started 40 ms, at least 1 and at most 750: 10000 / 40 = 250,
    // 41 ms rounds up to 2, and 60000 / 40 = 1500 is cut to 750. The largest duration guards
    // against overflow, which adding to it before dividing would cause. Images and video cost a
    // fixed amount, but an image without metadata adds nothing.
    const Case cases[] = {
        {"image", mediaAttachment(1, "i.png", Format::image, 'a', Metadata{.pixelWidth = 1, .pixelHeight = 1}), 1120},
        {"video", mediaAttachment(1, "v.mp4", Format::video, 'a', Metadata{}), 2432},
        {"audio of 10 s", audio(10000), 250},
        {"audio rounds up", audio(41), 2},
        {"audio of exactly one step", audio(40), 1},
        {"audio of a minute is capped", audio(60000), 750},
        {"audio of a huge duration is capped", audio(std::numeric_limits<std::int64_t>::max()), 750},
        {"audio without a duration", audio(std::nullopt), 1},
        {"audio of zero length", audio(0), 1},
        {"audio of negative length", audio(-500), 1},
        {"image without metadata", mediaAttachment(1, "i.png", Format::image, 'a', std::nullopt), 0},
        {"scanned PDF", mediaAttachment(1, "s.pdf", Format::scannedPDF, 'a', Metadata{}), 0},
    };
    for (const Case& c : cases) {
        // With an empty prompt and no memory, the input tokens come from the media alone and no
        // characters are counted.
        const auto result = estimate(session({}), "", Strategy::noMemory, {c.attachment});
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->estimatedMediaTokens, c.tokens) << c.name;
        EXPECT_EQ(result->estimatedInputTokens, c.tokens) << c.name;
        EXPECT_EQ(result->estimatedTransmittedCharacters, 0) << c.name;
    }
    const auto both = estimate(session({}), "abcde", Strategy::noMemory, {cases[0].attachment, cases[1].attachment});
    // Five characters round up to 2 tokens at four characters a token, and the media tokens are
    // added to that.
    EXPECT_EQ(both->estimatedInputTokens, 2 + 1120 + 2432);
}

TEST(PLOVENInputCapacityEstimatorTests, TokensReserveAndWarning) {
    // Ten characters make 3 tokens, rounded up from 2.5, which leaves 97 of the 100 for output.
    EXPECT_EQ(estimate(session({}), "0123456789", Strategy::noMemory, {}, 100),
              (PLOVENInputCapacityEstimate{10, 3, 0, 97, 100, false, std::nullopt}));
    EXPECT_EQ(estimate(session({}), "", Strategy::noMemory, {}, 100)->estimatedInputTokens, 0);

    struct Case {
        std::string name;
        std::size_t promptCharacters;
        std::int64_t window;
        std::int64_t maxOutput;
        std::int64_t inputTokens;
        std::int64_t reserve;
        bool warns;
    };
    // The warning starts at 90 percent of the window: 3600 characters are 900 tokens and warn,
    // 3596 are 899 and do not. Without an explicit output the reserve is what the input leaves,
    // never below 0. An explicit output is held between 0 and the window but is not reduced by the
    // input, so 5000 becomes 4096 even with 10 tokens used. In the last case 10 of 11 tokens is
    // already above 90 percent.
    const Case cases[] = {
        {"at the threshold", 3600, 1000, 0, 900, 100, true},
        {"just below the threshold", 3596, 1000, 0, 899, 101, false},
        {"over the window", 8000, 1000, 0, 2000, 0, true},
        {"explicit output within the window", 40, 4096, 100, 10, 100, false},
        {"explicit output held to the window", 40, 4096, 5000, 10, 4096, false},
        {"negative output", 40, 4096, -3, 10, 0, false},
        {"explicit output takes no part in the warning", 40, 11, 11, 10, 11, true},
    };
    for (const Case& c : cases) {
        const auto result =
            estimate(session({}), std::string(c.promptCharacters, 'x'), Strategy::noMemory, {}, c.window, c.maxOutput);
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->estimatedInputTokens, c.inputTokens) << c.name;
        EXPECT_EQ(result->outputReserveTokens, c.reserve) << c.name;
        EXPECT_EQ(result->contextWindowTokens, c.window) << c.name;
        EXPECT_EQ(result->isNearOrOverCapacity, c.warns) << c.name;
        // The warning text must be present exactly when the flag is set.
        EXPECT_EQ(result->warning.has_value(), c.warns) << c.name;
    }

    // A hundred videos cost 243,200 tokens. That is inside the window of 262,144 but above 90
    // percent of it, about 235,930, so the warning appears.
    const auto large =
        Estimator::estimate(session({}), "", Strategy::noMemory, 0,
                            std::vector<PLOVENAcceptedAttachment>(
                                100, mediaAttachment(1, "v.mp4", Format::video, 'a', PLOVENMediaMetadata{})),
                            "CM-M", "M", 262144, PLOVENContextBuildPolicy::provisionalV1);
    // The sentence uses the display name M and not the identifier CM-M.
    EXPECT_EQ(large->warning, "May exceed input capacity of current model. M has a context window of 262,144 tokens.");
}

TEST(PLOVENInputCapacityEstimatorTests, FormatsTokenCountsWithThousandsSeparators) {
    // Covers both sides of the first separator, 999 and 1,000, and zeros that must be kept within
    // a group. A negative count is shown as 0, and the largest 64-bit value needs six separators.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {262144, "262,144"},
        {1000000, "1,000,000"},
        {-5, "0"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(Estimator::formattedTokenCount(count), text) << count;
}

}  // namespace ploven::plovenInputCapacityEstimatorTests
