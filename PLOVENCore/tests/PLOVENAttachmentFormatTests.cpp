/*
 * Checks the fixed tables and small value types that attachment handling builds on: the mapping
 * from format to modality and media kind, the reason codes, the limits, the extension registry and
 * the raw input. Validity and decoding of limits are tested apart, because decoding accepts limits
 * that isValid refuses. The registry tests cover both the shared textual table and registries
 * built by hand, including one whose keys collide.
 */
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentFormat.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentInput.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentLimits.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentReason.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentTypeRegistry.hpp"

#include <gtest/gtest.h>

namespace ploven::plovenAttachmentFormatTests {

// Both PDF formats count as documents, but scannedPDF has a media kind and searchablePDF has none.
// The textual formats have no media kind either.
TEST(PLOVENAttachmentFormatTests, FormatsMapToModalitiesAndMediaKinds) {
    using enum PLOVENAttachmentFormat;
    EXPECT_EQ(mediaKind(scannedPDF), PLOVENMediaKind::pdf);
    EXPECT_EQ(mediaKind(searchablePDF), std::nullopt);
    EXPECT_EQ(inputModality(scannedPDF), PLOVENModelInputModality::document);
    EXPECT_EQ(inputModality(searchablePDF), PLOVENModelInputModality::document);
    for (const auto format : {plainText, sourceCode, markdown, json, yaml, xml, csv}) {
        EXPECT_EQ(inputModality(format), PLOVENModelInputModality::text) << enumText(format);
        EXPECT_EQ(mediaKind(format), std::nullopt) << enumText(format);
    }
    EXPECT_EQ(mediaKind(image), PLOVENMediaKind::image);
    EXPECT_EQ(inputModality(audio), PLOVENModelInputModality::audio);
    EXPECT_EQ(mediaKind(video), PLOVENMediaKind::video);
    EXPECT_EQ(enumFromText<PLOVENAttachmentFormat>("pdf"), std::nullopt);
    EXPECT_EQ(enumFromText<PLOVENAttachmentFormat>("scannedPDF"), scannedPDF);
}

TEST(PLOVENAttachmentFormatTests, ReasonsAreUpperCaseCodes) {
    EXPECT_EQ(encodeJSON(PLOVENAttachmentReason::noSearchablePDFText), Json("NO_SEARCHABLE_PDF_TEXT"));
    EXPECT_EQ(decodeJSON<PLOVENAttachmentReason>(Json("NO_SEARCHABLE_PDF_TEXT")),
              PLOVENAttachmentReason::noSearchablePDFText);
    // Matching is case-sensitive, so the lower-case form of a known code throws.
    EXPECT_THROW(decodeJSON<PLOVENAttachmentReason>(Json("no_searchable_pdf_text")), JSONDecodingError);
    EXPECT_EQ(enumText(PLOVENAttachmentReason::unsupportedType), "UNSUPPORTED_TYPE");
    EXPECT_EQ(enumText(PLOVENAttachmentReason::mediaIntegrityMismatch), "MEDIA_INTEGRITY_MISMATCH");
    EXPECT_EQ(enumText(PLOVENAttachmentReason::modelModalityUnsupported), "MODEL_MODALITY_UNSUPPORTED");
}

TEST(PLOVENAttachmentFormatTests, LimitsValidity) {
    // The four numbers are, in order, maximumCount, maximumPerFileBytes, maximumAggregateBytes and
    // maximumExtractedCharacters.
    struct Case {
        PLOVENAttachmentLimits limits;
        bool valid;
    };
    // Each limit must be at least 1, and the per-file limit may equal the aggregate but not exceed
    // it: {1, 1, 1, 1} passes, while {1, 2, 1, 1} fails because 2 > 1. In {1, -1, -1, 1} the two
    // byte limits agree with each other, so their sign is what makes it invalid.
    const Case cases[] = {
        {{1, 1, 1, 1}, true},   {{10, 100, 1000, 5}, true}, {{1, 2, 1, 1}, false}, {{0, 1, 1, 1}, false},
        {{1, 0, 1, 1}, false},  {{1, 1, 1, 0}, false},      {{-1, 1, 1, 1}, false}, {{1, -1, -1, 1}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.limits.isValid(), c.valid) << plainText(c.limits.toJSON());
}

TEST(PLOVENAttachmentFormatTests, LimitsDecodeWithoutCheckingAndNeedEveryKey) {
    // Invalid twice over, with 2 bytes per file against an aggregate of 1 and no characters
    // allowed, yet it must round-trip. Code that decodes limits has to call isValid itself or rely
    // on a consumer that does.
    const PLOVENAttachmentLimits invalid{1, 2, 1, 0};
    EXPECT_EQ(PLOVENAttachmentLimits::fromJSON(invalid.toJSON()), invalid);
    for (const char* key : {"maximumCount", "maximumPerFileBytes", "maximumAggregateBytes", "maximumExtractedCharacters"}) {
        Json missing = invalid.toJSON();
        missing.erase(key);
        EXPECT_THROW(PLOVENAttachmentLimits::fromJSON(missing), JSONDecodingError) << key;
        Json text = invalid.toJSON();
        // A number inside a string is not converted; it throws just as a missing key does.
        text[key] = "1";
        EXPECT_THROW(PLOVENAttachmentLimits::fromJSON(text), JSONDecodingError) << key;
    }
}

TEST(PLOVENAttachmentFormatTests, TextualRegistryHoldsTheTwentyNineTextualExtensions) {
    const auto& table = PLOVENAttachmentTypeRegistry::textualV1().formatsByExtension();
    EXPECT_EQ(table.size(), 29u);
    EXPECT_EQ(table.at("yml"), PLOVENAttachmentFormat::yaml);
    EXPECT_EQ(table.at("html"), PLOVENAttachmentFormat::sourceCode);
    EXPECT_EQ(table.at("text"), PLOVENAttachmentFormat::plainText);
    // An extension absent here is refused by ingestion as an unsupported type, so adding one
    // widens what is admitted.
    for (const char* absent : {"htm", "jsx", "tsx", "pdf", "png"}) EXPECT_FALSE(table.contains(absent)) << absent;
    for (const auto& [extension, format] : table) EXPECT_EQ(inputModality(format), PLOVENModelInputModality::text);
    // Comparing addresses shows that repeated calls hand out one shared object, not equal copies.
    EXPECT_EQ(&PLOVENAttachmentTypeRegistry::textualV1(), &PLOVENAttachmentTypeRegistry::textualV1());
}

TEST(PLOVENAttachmentFormatTests, RegistryKeysAreLowerCased) {
    const PLOVENAttachmentTypeRegistry registry({{"TXT", PLOVENAttachmentFormat::plainText}, {"Md", PLOVENAttachmentFormat::markdown}});
    EXPECT_EQ(registry.formatsByExtension(),
              (std::map<std::string, PLOVENAttachmentFormat>{{"md", PLOVENAttachmentFormat::markdown},
                                                             {"txt", PLOVENAttachmentFormat::plainText}}));
    // Entry order and letter case do not affect equality, since the keys are lower-cased into a
    // sorted map.
    EXPECT_EQ(registry, PLOVENAttachmentTypeRegistry({{"txt", PLOVENAttachmentFormat::plainText},
                                                      {"md", PLOVENAttachmentFormat::markdown}}));
}

TEST(PLOVENAttachmentFormatTests, KeysEqualAfterLowerCasingStopTheProgram) {
    // The threadsafe style runs the death test in a freshly started copy of the test program
    // instead of continuing directly from a fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "txt" and "TXT" become the same key with two different formats. Construction ends the
    // process instead of choosing one, so callers must not pass such keys. The empty pattern
    // accepts whatever is printed to stderr.
    EXPECT_DEATH(PLOVENAttachmentTypeRegistry({{"txt", PLOVENAttachmentFormat::plainText},
                                               {"TXT", PLOVENAttachmentFormat::markdown}}),
                 "");
}

TEST(PLOVENAttachmentFormatTests, InputsCompareTheirBytes) {
    const PLOVENAttachmentInput input{UUID::random(), "a.txt", std::nullopt, bytesFromText("abc")};
    PLOVENAttachmentInput other = input;
    // Turns "abc" into "abd" and keeps the ID, name and length, so equality and hash must both
    // look at the content.
    other.data.back() = 'd';
    EXPECT_NE(other, input);
    EXPECT_NE(std::hash<PLOVENAttachmentInput>{}(other), std::hash<PLOVENAttachmentInput>{}(input));
}

}  // namespace ploven::plovenAttachmentFormatTests
