/*
 * Tests the projector that splits streamed model output into reasoning, answer and unstructured
 * segments. append returns an update that either extends what the receiver holds or replaces it,
 * or nothing when there is no change to report, and finalize settles the text still held back. One
 * test pins the exact updates for chosen streams, another feeds the same text in many chunkings
 * and compares what the receiver ends up with. Between appends the projector keeps both the raw
 * output and its progress, so a copy can go on independently.
 */
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/OutputFormats/PLOVENRuntimeReasoningProjector.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ploven::plovenRuntimeReasoningProjectorTests {

namespace {

using Kind = PLOVENReasoningSegmentKind;
using Format = PLOVENReasoningOutputFormat;
using Adapter = PLOVENReasoningRuntimeAdapter;
using Segments = std::vector<PLOVENReasoningSegment>;
using Update = std::optional<RuntimeReasoningOutputUpdate>;

const std::string harmonyOpen = "<|channel|>analysis<|message|>";
const std::string harmonyClose = "<|end|><|start|>assistant<|channel|>final<|message|>";
const std::string gemmaOpen = "<|channel>thought\n";
const std::string gemmaClose = "<channel|>";

// A valid channel contract names an adapter and no tags; the refused contracts below each break
// some part of this shape.
PLOVENReasoningOutputContract channels(Adapter adapter) {
    return {2, Format::structuredChannels, std::nullopt, std::nullopt, adapter};
}

PLOVENRuntimeReasoningProjector projector(Adapter adapter, bool thinking = true) {
    auto made = PLOVENRuntimeReasoningProjector::make(channels(adapter), thinking);
    EXPECT_TRUE(made.has_value());
    return *made;
}

// An extending update carries only the new text, and the receiver adds it to what it holds.
Update extending(Segments segments) { return RuntimeReasoningOutputUpdate{false, std::move(segments)}; }
// A replacing update carries the full list of segments, because earlier text turned out to be
// classed wrongly; an empty list clears the receiver.
Update replacing(Segments segments) { return RuntimeReasoningOutputUpdate{true, std::move(segments)}; }

struct StreamCase {
    std::string name;
    Adapter adapter;
    bool thinking;
    std::vector<std::string> chunks;
    // One per chunk, then the answer of `finalize`.
    std::vector<Update> expected;
};

// What the receiver holds after every update of the stream, and every update's texts.
struct Received {
    // Applying updates must join text of the same kind into one segment, or a stream sent byte by
    // byte could never equal one sent whole.
    Segments held;
    bool everyTextWellFormed = true;
};

// Takes the projector by value, so the caller's copy stays fresh and can be used again for the
// next chunking.
Received receive(PLOVENRuntimeReasoningProjector streaming, const std::vector<std::string>& chunks) {
    Received received;
    const auto take = [&](const Update& update) {
        if (!update) return;
        for (const auto& segment : update->segments) {
            // Once false it stays false, so a single broken text anywhere in the stream is enough
            // to fail.
            received.everyTextWellFormed = received.everyTextWellFormed && isValidUTF8(segment.text);
        }
        update->apply(received.held);
    };
    for (const std::string& chunk : chunks) take(streaming.append(chunk));
    // Without this last step a held-back tail, such as a possible start of a closing tag, would be
    // missing from the result.
    take(streaming.finalize());
    return received;
}

}  // namespace

TEST(PLOVENRuntimeReasoningProjectorTests, OnlyValidChannelContractsMakeAProjector) {
    EXPECT_TRUE(PLOVENRuntimeReasoningProjector::make(channels(Adapter::gptOSSHarmony), false));
    // Refused are contracts of another format, a version of 0, and a channel contract with a tag.
    // The tag there is empty but set, and that already counts.
    const std::vector<PLOVENReasoningOutputContract> refused{
        {1, Format::taggedText, "<r>", "</r>", std::nullopt},
        {1, Format::unstructured, std::nullopt, std::nullopt, std::nullopt},
        {0, Format::structuredChannels, std::nullopt, std::nullopt, Adapter::nemotronThinking},
        {1, Format::structuredChannels, "", std::nullopt, Adapter::nemotronThinking},
        {1, Format::unstructured, std::nullopt, std::nullopt, Adapter::nemotronThinking},
    };
    for (const auto& contract : refused) EXPECT_FALSE(PLOVENRuntimeReasoningProjector::make(contract, true));

    const auto fresh = projector(Adapter::qwenFlashThinking, true);
    EXPECT_EQ(fresh.contract(), channels(Adapter::qwenFlashThinking));
    EXPECT_TRUE(fresh.rawOutput().empty());
    EXPECT_TRUE(fresh.projectedSegments().empty());
    EXPECT_TRUE(fresh.modelThinkingEnabled());
}

// The order of updates matters here, not only the final segments: each case lists what every
// append returns and then what finalize returns, with nullopt where the receiver has nothing to
// do.
TEST(PLOVENRuntimeReasoningProjectorTests, StreamsExtendingAndReplacingUpdates) {
    // In the first case the partial marker <chan goes out as reasoning at once; when nel|>
    // completes it, a replacing update takes it back. The think-tag adapters instead hold back
    // </th until the next chunk decides. With thinking on, their text is reasoning up to the
    // closing tag; with thinking off it is an answer from the start. A tag that does not fit, such
    // as a second closing one, turns the whole raw output into one unstructured segment. A cut
    // character also waits, and finalize releases its bytes as they are.
    const std::vector<StreamCase> cases{
        {"gemma thought channel with a split closing marker", Adapter::gemmaThoughtChannel, false,
         {"<|chan", "nel>thought\n", "Let me see", "<chan", "nel|>", "Hi"},
         {std::nullopt, std::nullopt, extending({{Kind::reasoning, "Let me see"}}),
          extending({{Kind::reasoning, "<chan"}}), replacing({{Kind::reasoning, "Let me see"}}),
          extending({{Kind::answer, "Hi"}}), std::nullopt}},
        {"gemma without a thought channel", Adapter::gemmaThoughtChannel, false, {"Hello"},
         {extending({{Kind::unstructured, "Hello"}}), std::nullopt}},
        {"a proper part of the opening at the end", Adapter::gemmaThoughtChannel, false, {"<|", "chan"},
         {std::nullopt, std::nullopt, extending({{Kind::unstructured, "<|chan"}})}},
        {"the complete opening alone", Adapter::gptOSSHarmony, false, {harmonyOpen},
         {std::nullopt, std::nullopt}},
        {"empty output", Adapter::gptOSSHarmony, false, {}, {std::nullopt}},
        {"an empty chunk", Adapter::gptOSSHarmony, false, {"", "x", ""},
         {std::nullopt, extending({{Kind::unstructured, "x"}}), std::nullopt, std::nullopt}},
        {"harmony after leading white space", Adapter::gptOSSHarmony, false,
         {"  \n", harmonyOpen + "think", harmonyClose + "answer"},
         {extending({{Kind::unstructured, "  \n"}}), replacing({{Kind::reasoning, "think"}}),
          extending({{Kind::answer, "answer"}}), std::nullopt}},
        // The receiver holds the white space; emptying it keeps it in step with the projection.
        {"the opening completes with nothing after it", Adapter::gptOSSHarmony, false,
         {"\n", harmonyOpen, "think"},
         {extending({{Kind::unstructured, "\n"}}), replacing({}), extending({{Kind::reasoning, "think"}}),
          std::nullopt}},
        {"nemotron holds back a possible closing tag", Adapter::nemotronThinking, true, {"abc", "</th", "ink>ok"},
         {extending({{Kind::reasoning, "abc"}}), std::nullopt, extending({{Kind::answer, "ok"}}), std::nullopt}},
        {"a held-back tail that is text after all", Adapter::nemotronThinking, true, {"a<", "b"},
         {extending({{Kind::reasoning, "a"}}), extending({{Kind::reasoning, "<b"}}), std::nullopt}},
        {"finalize releases the held-back tail", Adapter::qwenFlashThinking, true, {"abc</th"},
         {extending({{Kind::reasoning, "abc"}}), extending({{Kind::reasoning, "</th"}})}},
        {"a second closing tag breaks the split", Adapter::nemotronThinking, true, {"x</think>y", "</think>z"},
         {extending({{Kind::reasoning, "x"}, {Kind::answer, "y"}}),
          replacing({{Kind::unstructured, "x</think>y</think>z"}}), std::nullopt}},
        {"an opening tag with thinking on", Adapter::qwenFlashThinking, true, {"<think>a"},
         {extending({{Kind::unstructured, "<think>a"}}), std::nullopt}},
        {"thinking off answers", Adapter::nemotronThinking, false, {"Sure", "."},
         {extending({{Kind::answer, "Sure"}}), extending({{Kind::answer, "."}}), std::nullopt}},
        {"thinking off with a tag", Adapter::nemotronThinking, false, {"a", "<think>b"},
         {extending({{Kind::answer, "a"}}), replacing({{Kind::unstructured, "a<think>b"}}), std::nullopt}},
        {"a character cut between chunks waits for its end", Adapter::nemotronThinking, false,
         {"caf\xC3", "\xA9"}, {extending({{Kind::answer, "caf"}}), extending({{Kind::answer, "\xC3\xA9"}}), std::nullopt}},
        {"a cut character at the very end is kept", Adapter::nemotronThinking, false, {"a\xE2\x82"},
         {extending({{Kind::answer, "a"}}), extending({{Kind::answer, "\xE2\x82"}})}},
    };
    for (const StreamCase& test : cases) {
        auto streaming = projector(test.adapter, test.thinking);
        std::vector<Update> updates;
        for (const std::string& chunk : test.chunks) updates.push_back(streaming.append(chunk));
        // finalize adds one entry more than there are chunks, so even an empty stream has one
        // expected update.
        updates.push_back(streaming.finalize());
        EXPECT_EQ(updates, test.expected) << test.name;
    }
}

TEST(PLOVENRuntimeReasoningProjectorTests, CopiesCarryTheirProgress) {
    auto first = projector(Adapter::nemotronThinking, true);
    first.append("ab");
    // The copy is taken in the middle of a stream. Each side must then report only its own new
    // letter, which shows that the record of what was already sent is copied too and not shared.
    auto second = first;
    EXPECT_EQ(second.append("c"), extending({{Kind::reasoning, "c"}}));
    EXPECT_EQ(first.append("d"), extending({{Kind::reasoning, "d"}}));
    EXPECT_EQ(first.rawOutput(), "abd");
    EXPECT_EQ(second.projectedSegments(), (Segments{{Kind::reasoning, "abc"}}));
}

// Whatever the chunking, the receiver ends with what one whole append would have given, and no
// update carries half a character.
TEST(PLOVENRuntimeReasoningProjectorTests, ChunkingAtEveryByteGivesTheSameSegments) {
    struct Output {
        Adapter adapter;
        bool thinking;
        std::string text;
    };
    // The texts mix multi-byte characters with near misses of the markers, such as <chan, </th and
    // a lone <, so cuts fall inside both. Every text is complete UTF-8; a stream ending in
    // mid-character would have its broken bytes released by finalize and fail the check for
    // well-formed text.
    const std::vector<Output> outputs{
        {Adapter::gptOSSHarmony, false, " \n" + harmonyOpen + "d\xC3\xA9j\xC3\xA0 vu" + harmonyClose + "\xF0\x9F\x98\x80 ok"},
        {Adapter::gptOSSHarmony, false, harmonyOpen + "a<|end|>b" + harmonyClose + "c" + harmonyClose},
        {Adapter::gemmaThoughtChannel, false, gemmaOpen + "\xE2\x82\xAC<chan" + gemmaClose + "Hi \xE4\xB8\xAD"},
        {Adapter::gemmaThoughtChannel, false, "<|chan\xC3\xA9"},
        {Adapter::nemotronThinking, true, "pens\xC3\xA9<e </th</think>r\xC3\xA9ponse <"},
        {Adapter::qwenFlashThinking, true, "x</think>y</think>z"},
        {Adapter::qwenFlashThinking, false, "\xF0\x9F\x98\x80</thin"},
    };
    for (const Output& output : outputs) {
        const auto streaming = projector(output.adapter, output.thinking);
        const Received whole = receive(streaming, {output.text});
        // Must stop the test here: if the whole run gave nothing, the comparisons below could pass
        // without showing anything.
        ASSERT_FALSE(whole.held.empty()) << output.text;
        const std::size_t size = output.text.size();
        // Runs from 0 to size inclusive, so an empty first chunk and an empty last chunk are tried
        // too.
        for (std::size_t cut = 0; cut <= size; ++cut) {
            const Received split = receive(streaming, {output.text.substr(0, cut), output.text.substr(cut)});
            EXPECT_EQ(split.held, whole.held) << output.text << " cut at " << cut;
            // A cut may fall between the two bytes of an é; the projector then has to hold back
            // the first byte until the second arrives.
            EXPECT_TRUE(split.everyTextWellFormed) << output.text << " cut at " << cut;
            // Starts at cut, so the middle chunk can be empty. The step of 3 samples the second
            // cut and keeps the number of runs down.
            for (std::size_t second = cut; second <= size; second += 3) {
                const Received three = receive(streaming, {output.text.substr(0, cut),
                                                           output.text.substr(cut, second - cut),
                                                           output.text.substr(second)});
                EXPECT_EQ(three.held, whole.held) << output.text << " cut at " << cut << " and " << second;
            }
        }
        // One byte per chunk is the finest split: every marker and every multi-byte character
        // arrives in pieces, so held-back text builds up over several appends.
        std::vector<std::string> bytes;
        for (const char byte : output.text) bytes.emplace_back(1, byte);
        const Received byByte = receive(streaming, bytes);
        EXPECT_EQ(byByte.held, whole.held) << output.text << " byte by byte";
        EXPECT_TRUE(byByte.everyTextWellFormed) << output.text << " byte by byte";
    }
}

}  // namespace ploven::plovenRuntimeReasoningProjectorTests
