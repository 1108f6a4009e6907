/*
 * Tests one segment of projected output, a kind with its text, as a JSON value and as a
 * comparable, hashable value. Encoding writes the kind first, and decoding demands both keys with
 * exact types.
 */
#include "PLOVENCore/OutputFormats/PLOVENReasoningSegment.hpp"

#include <gtest/gtest.h>

namespace ploven::plovenReasoningSegmentTests {

TEST(PLOVENReasoningSegmentTests, EncodesKindThenTextAndAcceptsEmptyText) {
    // Quotes and a newline in the text make the expected string prove that they are escaped when
    // written.
    const PLOVENReasoningSegment segment{PLOVENReasoningSegmentKind::unstructured, "a \"b\"\n"};
    EXPECT_EQ(plainText(segment.toJSON()), R"({"kind":"unstructured","text":"a \"b\"\n"})");
    EXPECT_EQ(PLOVENReasoningSegment::fromJSON(segment.toJSON()), segment);

    // Empty text is legal: the parser produces such a segment when nothing follows a delimiter.
    const auto empty = PLOVENReasoningSegment::fromJSON(parseJSON(R"({"kind":"reasoning","text":""})"));
    EXPECT_EQ(empty, (PLOVENReasoningSegment{PLOVENReasoningSegmentKind::reasoning, ""}));
}

TEST(PLOVENReasoningSegmentTests, DecodingFailsForMissingKeysAndUnknownKinds) {
    // Unlike the contract's optional delimiters, a null text is refused here, as is an unknown
    // kind.
    for (const char* text : {R"({"kind":"answer"})", R"({"text":"x"})", R"({"kind":"thought","text":"x"})",
                             R"({"kind":"answer","text":null})", R"({"kind":"answer","text":1})"}) {
        EXPECT_THROW(PLOVENReasoningSegment::fromJSON(parseJSON(text)), JSONDecodingError) << text;
    }
}

TEST(PLOVENReasoningSegmentTests, KindAndTextTakePartInEqualityAndHashing) {
    const PLOVENReasoningSegment base{PLOVENReasoningSegmentKind::answer, "x"};
    const PLOVENReasoningSegment otherKind{PLOVENReasoningSegmentKind::reasoning, "x"};
    const PLOVENReasoningSegment otherText{PLOVENReasoningSegmentKind::answer, "y"};
    const std::hash<PLOVENReasoningSegment> hash;
    EXPECT_NE(base, otherKind);
    EXPECT_NE(base, otherText);
    // Each comparison changes one field, so a hash built from the kind or the text alone would
    // fail one of them.
    EXPECT_NE(hash(base), hash(otherKind));
    EXPECT_NE(hash(base), hash(otherText));
    EXPECT_EQ(hash(base), hash(PLOVENReasoningSegment{PLOVENReasoningSegmentKind::answer, "x"}));
}

}  // namespace ploven::plovenReasoningSegmentTests
