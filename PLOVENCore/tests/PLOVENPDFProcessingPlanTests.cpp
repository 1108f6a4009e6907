/*
 * Pins the rules for splitting a PDF's pages between a text list and an image list: which splits
 * validate() accepts in each mode, how coverageDescription() words them, and how a plan is
 * encoded, decoded and compared. A plan is an aggregate of mode, page count, text pages and image
 * pages, in that order. It can be built or decoded in an invalid state, so its validity is known
 * only after calling validate().
 */
#include "PLOVENCore/RequestAssembly/PLOVENPDFProcessingPlan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::plovenPDFProcessingPlanTests {

namespace {

using Mode = PLOVENPDFProcessingMode;
using Pages = std::vector<std::int64_t>;

}  // namespace

// Auto needs each page from 1 to pageCount in exactly one of the lists, in ascending order. Text
// needs at least one text page and no images, and may leave pages out: page 2 of 4 is enough.
// Visual needs images of all pages and takes text pages as an extra, so {2} with {1, 2} passes for
// two pages.
TEST(PLOVENPDFProcessingPlanTests, ValidationByMode) {
    struct Case {
        std::string name;
        PLOVENPDFProcessingPlan plan;
        bool valid;
    };
    const Case cases[] = {
        {"auto split", {Mode::auto_, 3, {1, 3}, {2}}, true},
        {"auto all images", {Mode::auto_, 2, {}, {1, 2}}, true},
        {"auto page in both", {Mode::auto_, 3, {1, 3}, {2, 3}}, false},
        {"auto page missing", {Mode::auto_, 3, {1}, {2}}, false},
        {"auto not ascending", {Mode::auto_, 3, {3, 1}, {2}}, false},
        {"auto duplicate", {Mode::auto_, 3, {1, 1, 3}, {}}, false},
        {"text one page", {Mode::text, 4, {2}, {}}, true},
        {"text nothing", {Mode::text, 4, {}, {}}, false},
        {"text with image", {Mode::text, 4, {1}, {2}}, false},
        {"visual all images", {Mode::visual, 2, {}, {1, 2}}, true},
        {"visual with text", {Mode::visual, 2, {2}, {1, 2}}, true},
        {"visual missing image", {Mode::visual, 2, {}, {1}}, false},
        {"zero pages", {Mode::visual, 0, {}, {}}, false},
        {"negative pages", {Mode::auto_, -1, {}, {}}, false},
        {"page zero", {Mode::auto_, 2, {0, 1}, {2}}, false},
        {"page past end", {Mode::text, 2, {3}, {}}, false},
        {"negative page", {Mode::text, 2, {-1}, {}}, false},
        {"more pages than document", {Mode::text, 2, {1, 2, 2}, {}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.plan.validate(), c.valid) << c.name;
}

TEST(PLOVENPDFProcessingPlanTests, CoverageDescriptions) {
    struct Case {
        PLOVENPDFProcessingPlan plan;
        std::string description;
    };
    // Counts come from the list sizes: 3 text pages out of 5 leave 2 without searchable text, and
    // that sentence goes when the number is 0. Pages(12000) holds 12000 zeros, which are not valid
    // page numbers, so the description has to work without validating. The same case shows that
    // auto mode drops its warning when there are no text pages.
    const Case cases[] = {
        {{Mode::text, 5, {1, 2, 4}, {}},
         "Text \u00B7 Text: 3/5 pages \u00B7 Images: 0/5 pages. All page images, figures and layout are excluded. 2 "
         "page(s) have no searchable text and contribute no page content."},
        {{Mode::text, 2, {1, 2}, {}},
         "Text \u00B7 Text: 2/2 pages \u00B7 Images: 0/2 pages. All page images, figures and layout are excluded."},
        {{Mode::auto_, 3, {1, 3}, {2}},
         "Auto \u00B7 Text: 2/3 pages \u00B7 Images: 1/3 pages. Figures and layout on text pages are excluded; choose "
         "Visual to include them."},
        {{Mode::auto_, 12000, {}, Pages(12000)}, "Auto \u00B7 Text: 0/12000 pages \u00B7 Images: 12000/12000 pages."},
        {{Mode::visual, 2, {2}, {1, 2}},
         "Visual \u00B7 Text: 1/2 pages \u00B7 Images: 2/2 pages. All page images and available searchable text are "
         "included."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.plan.coverageDescription(), c.description);
}

TEST(PLOVENPDFProcessingPlanTests, SearchableText) {
    EXPECT_FALSE(PLOVENPDFProcessingPlan::hasSearchableText(std::nullopt));
    EXPECT_FALSE(PLOVENPDFProcessingPlan::hasSearchableText(""));
    // The no-break space U+00A0 counts as blank along with ASCII whitespace.
    EXPECT_FALSE(PLOVENPDFProcessingPlan::hasSearchableText(" \n\t\r\n\u00A0 "));
    EXPECT_TRUE(PLOVENPDFProcessingPlan::hasSearchableText("a"));
    EXPECT_TRUE(PLOVENPDFProcessingPlan::hasSearchableText("\n 1 \n"));
}

TEST(PLOVENPDFProcessingPlanTests, ModesHaveTextFormsAndDisplayNames) {
    const std::vector<std::pair<std::string_view, std::string_view>> expected{
        {"auto", "Auto"}, {"text", "Text"}, {"visual", "Visual"}};
    // ASSERT rather than EXPECT, because the loop indexes both sequences up to expected.size() and
    // must not run past a shorter one.
    ASSERT_EQ(allPDFProcessingModes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(enumText(allPDFProcessingModes[i]), expected[i].first);
        EXPECT_EQ(displayName(allPDFProcessingModes[i]), expected[i].second);
        EXPECT_EQ(enumFromText<PLOVENPDFProcessingMode>(expected[i].first), allPDFProcessingModes[i]);
    }
    // Lookup is case-sensitive, and an unknown text gives an empty result, not an exception.
    EXPECT_FALSE(enumFromText<PLOVENPDFProcessingMode>("Auto"));
}

TEST(PLOVENPDFProcessingPlanTests, JSONRequiresAllFourKeys) {
    const PLOVENPDFProcessingPlan plan{Mode::auto_, 3, {1, 3}, {2}};
    EXPECT_EQ(plainText(plan.toJSON()), R"({"mode":"auto","pageCount":3,"textPageNumbers":[1,3],"imagePageNumbers":[2]})");
    EXPECT_EQ(decodeJSON<PLOVENPDFProcessingPlan>(plan.toJSON()), plan);

    for (const char* key : {"mode", "pageCount", "textPageNumbers", "imagePageNumbers"}) {
        Json missing = plan.toJSON();
        missing.erase(key);
        EXPECT_THROW(decodeJSON<PLOVENPDFProcessingPlan>(missing), JSONDecodingError) << key;
    }
    // Refused in turn: a mode without an enumerator, a page number given as a string, and a page
    // count that is not a whole number.
    for (const char* text : {R"({"mode":"ocr","pageCount":1,"textPageNumbers":[1],"imagePageNumbers":[]})",
                             R"({"mode":"text","pageCount":1,"textPageNumbers":["1"],"imagePageNumbers":[]})",
                             R"({"mode":"text","pageCount":1.5,"textPageNumbers":[1],"imagePageNumbers":[]})"}) {
        EXPECT_THROW(decodeJSON<PLOVENPDFProcessingPlan>(parseJSON(text)), JSONDecodingError) << text;
    }
    // Decoding does not validate.
    const auto invalid = decodeJSON<PLOVENPDFProcessingPlan>(
        parseJSON(R"({"mode":"text","pageCount":0,"textPageNumbers":[],"imagePageNumbers":[]})"));
    // Code that decodes a plan has to make this call itself before it relies on the page lists.
    EXPECT_FALSE(invalid.validate());
}

TEST(PLOVENPDFProcessingPlanTests, EqualityAndHashCoverEveryField) {
    const PLOVENPDFProcessingPlan plan{Mode::auto_, 3, {1, 3}, {2}};
    const std::hash<PLOVENPDFProcessingPlan> hash;
    // The same pages moved between the lists must not look alike.
    const PLOVENPDFProcessingPlan moved{Mode::auto_, 3, {1}, {3, 2}};
    // Joined end to end, {1, 3} with {2} and {1} with {3, 2} both read 1, 3, 2. The hash therefore
    // has to take in where one list ends, or moved would collide with plan.
    for (const PLOVENPDFProcessingPlan& other :
         {PLOVENPDFProcessingPlan{Mode::visual, 3, {1, 3}, {2}}, PLOVENPDFProcessingPlan{Mode::auto_, 4, {1, 3}, {2}},
          PLOVENPDFProcessingPlan{Mode::auto_, 3, {1, 3}, {}}, moved}) {
        EXPECT_NE(other, plan);
        EXPECT_NE(hash(other), hash(plan));
    }
    EXPECT_EQ(hash(PLOVENPDFProcessingPlan{Mode::auto_, 3, {1, 3}, {2}}), hash(plan));
}

}  // namespace ploven::plovenPDFProcessingPlanTests
