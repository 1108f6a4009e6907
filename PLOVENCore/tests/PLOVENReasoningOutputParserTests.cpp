/*
 * Runs raw model output through the parser under different presentation snapshots and compares the
 * whole projection: segments, separation flag and notice. The helpers build the two outcomes in
 * use, a separated result without a notice and a failed one that keeps the full text in a single
 * unstructured segment. Which one applies depends on the snapshot's switch first, then on its
 * contract, and last on where the delimiters stand in the text.
 */
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputParser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ploven::plovenReasoningOutputParserTests {

namespace {

using Kind = PLOVENReasoningSegmentKind;
using Format = PLOVENReasoningOutputFormat;
using Segments = std::vector<PLOVENReasoningSegment>;

// The default delimiters give a valid contract; one case overrides them with a pair whose closing
// text also occurs inside the opening.
PLOVENReasoningOutputContract tagged(std::string opening = "<r>", std::string closing = "</r>") {
    return {1, Format::taggedText, std::move(opening), std::move(closing), std::nullopt};
}

// Only the switch and the contract vary; the other display flags stay false and the thinking flag
// stays absent.
PLOVENReasoningPresentationSnapshot snapshot(std::optional<PLOVENReasoningOutputContract> contract,
                                             bool enabled = true) {
    return {enabled, false, false, false, std::move(contract), std::nullopt};
}

// The flag is true even when the result is a lone answer segment, so it means that nothing went
// wrong, not that reasoning was found.
PLOVENReasoningProjection separated(Segments segments) { return {std::move(segments), true, std::nullopt}; }

// A failure must lose no text: the raw output comes back whole, delimiters included, together with
// the notice.
PLOVENReasoningProjection failed(const std::string& text) {
    return {{{Kind::unstructured, text}}, false, std::string(PLOVENReasoningOutputParser::unsupportedNotice)};
}

struct ProjectCase {
    std::string name;
    std::string raw;
    PLOVENReasoningPresentationSnapshot snapshot;
    PLOVENReasoningProjection expected;
};

}  // namespace

TEST(PLOVENReasoningOutputParserTests, NoticeIsTheSystemText) {
    EXPECT_EQ(PLOVENReasoningOutputParser::unsupportedNotice,
              "PLOVEN could not reliably separate model reasoning from the answer. The complete model output is "
              "preserved.");
    // Pins the length as well as the wording, so an edit to the notice has to update both
    // expectations.
    EXPECT_EQ(characterCount(PLOVENReasoningOutputParser::unsupportedNotice), 107U);
}

TEST(PLOVENReasoningOutputParserTests, ProjectsUnderTheTurnsSettings) {
    const PLOVENReasoningOutputContract channels{1, Format::structuredChannels, std::nullopt, std::nullopt,
                                                 PLOVENReasoningRuntimeAdapter::gemmaThoughtChannel};
    const PLOVENReasoningOutputContract invalid{0, Format::unstructured, std::nullopt, std::nullopt, std::nullopt};
    const PLOVENReasoningOutputContract plain{1, Format::unstructured, std::nullopt, std::nullopt, std::nullopt};
    // With separation off or no contract, the text passes through as one answer, whatever tags it
    // holds. Once a tagged contract is active, only blank text may precede the opening, and a
    // repeated opening or closing makes the whole output fail. A missing closing is accepted as
    // reasoning still open. For "<think>a</think>b" with closing "think>", the search must start
    // after the opening; otherwise it would match inside "<think>" itself. It then finds the
    // closing after "a</", which leaves "b" as the answer.
    const std::vector<ProjectCase> cases{
        {"separation off keeps delimiters in the answer", "<r>x</r>y", snapshot(tagged(), false),
         separated({{Kind::answer, "<r>x</r>y"}})},
        {"no contract", "<r>x</r>y", snapshot(std::nullopt), separated({{Kind::answer, "<r>x</r>y"}})},
        {"invalid contract fails", "<r>x</r>y", snapshot(invalid), failed("<r>x</r>y")},
        {"unstructured contract", "a</r>", snapshot(plain), separated({{Kind::answer, "a</r>"}})},
        {"channel contract is left to the stream", "x", snapshot(channels), failed("x")},
        {"reasoning then answer, untrimmed", "<r> x </r> y\n", snapshot(tagged()),
         separated({{Kind::reasoning, " x "}, {Kind::answer, " y\n"}})},
        {"leading blank text belongs to no segment", " \n\t\xE2\x80\xA8<r>x</r>y", snapshot(tagged()),
         separated({{Kind::reasoning, "x"}, {Kind::answer, "y"}})},
        {"text before the opening fails", "pre<r>x</r>y", snapshot(tagged()), failed("pre<r>x</r>y")},
        {"no opening fails", "just an answer", snapshot(tagged()), failed("just an answer")},
        {"empty output fails", "", snapshot(tagged()), failed("")},
        {"open reasoning", "<r>x", snapshot(tagged()), separated({{Kind::reasoning, "x"}})},
        {"just the opening", "<r>", snapshot(tagged()), separated({{Kind::reasoning, ""}})},
        {"empty answer stays", "<r>x</r>", snapshot(tagged()), separated({{Kind::reasoning, "x"}, {Kind::answer, ""}})},
        {"second opening in open reasoning", "<r>x<r>", snapshot(tagged()), failed("<r>x<r>")},
        {"opening inside the reasoning", "<r>a<r>b</r>c", snapshot(tagged()), failed("<r>a<r>b</r>c")},
        {"closing again in the answer", "<r>a</r>b</r>", snapshot(tagged()), failed("<r>a</r>b</r>")},
        {"opening in the answer", "<r>a</r>b<r>", snapshot(tagged()), failed("<r>a</r>b<r>")},
        {"closing searched after the opening", "<think>a</think>b", snapshot(tagged("<think>", "think>")),
         separated({{Kind::reasoning, "a</"}, {Kind::answer, "b"}})},
        {"non-ASCII text is kept byte for byte", "<r>d\xC3\xA9j\xC3\xA0</r>\xF0\x9F\x98\x80", snapshot(tagged()),
         separated({{Kind::reasoning, "d\xC3\xA9j\xC3\xA0"}, {Kind::answer, "\xF0\x9F\x98\x80"}})},
    };
    // Comparing whole projections also catches an extra empty segment: "<r>x" must give reasoning
    // alone, while "<r>x</r>" must add an empty answer.
    for (const ProjectCase& test : cases) {
        EXPECT_EQ(PLOVENReasoningOutputParser::project(test.raw, test.snapshot), test.expected) << test.name;
    }
}

}  // namespace ploven::plovenReasoningOutputParserTests
