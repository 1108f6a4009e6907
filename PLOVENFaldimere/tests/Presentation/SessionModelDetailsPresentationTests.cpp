/*
 * Checks how audit records of the models used in a session turn into display rows with texts,
 * accessibility identifiers and links. Two helpers build the input, one a record and the other its
 * optional catalogue metadata; the tests pass the result to SessionModelDetailsPresentation::of
 * and compare the strings that come out. The second test also calls the link and repository checks
 * directly, so that each rule is tried apart from the rows.
 */
#include "PLOVENFaldimere/Presentation/SessionModelDetailsPresentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::sessionModelDetailsPresentationTests {
namespace {

SessionModelAuditRecord recordOf(std::string modelID, std::string revision, std::int64_t requests,
                                 std::optional<LocalModelAuditMetadata> metadata = std::nullopt) {
    return {std::move(modelID), std::move(revision), requests, std::move(metadata)};
}

// The repository and the terms links are the parameters because they decide which links a row
// gets. The model and revision are fixed, so the tests pair this with a record of CM-A at rev1.
LocalModelAuditMetadata metadataOf(std::string repository, std::vector<CuratedModelTermsLink> links = {}) {
    return {.modelID = "CM-A",
            .displayName = "Alpha 1B",
            .publisher = "Example Labs",
            .repository = std::move(repository),
            .revision = "rev1",
            .licence = "Apache-2.0",
            .commercialUse = "Commercial use allowed.",
            .termsLinks = std::move(links)};
}

}  // namespace

TEST(SessionModelDetailsPresentation, RowsCarryTheCatalogueFactsOrTheUnavailableNotice) {
    // Without records there is no title at all, not one that counts zero models.
    EXPECT_TRUE(SessionModelDetailsPresentation::of({}).title.empty());
    EXPECT_TRUE(SessionModelDetailsPresentation::of({}).rows.empty());

    // The title counts records, not distinct models: CM-A comes with two revisions, so two models
    // give three rows. The first alone has metadata.
    const auto presentation = SessionModelDetailsPresentation::of(
        {recordOf("CM-A", "rev1", 1, metadataOf("example/alpha-1b")), recordOf("CM-A", "rev2", 0),
         recordOf("CM-B", "r", 3)});
    EXPECT_EQ(presentation.title, "Models used in this Session (3)");
    ASSERT_EQ(presentation.rows.size(), 3u);
    const auto& first = presentation.rows[0];
    EXPECT_EQ(first.accessibilityID, "session-model-CM-A-rev1");
    EXPECT_TRUE(first.hasMetadata);
    EXPECT_EQ(first.publisherLine, "Third-party model \u00b7 Publisher: Example Labs");
    EXPECT_EQ(first.repositoryLine, "Repository: example/alpha-1b");
    EXPECT_EQ(first.revisionLine, "Immutable revision: rev1");
    EXPECT_EQ(first.licenceLine, "Licence: Apache-2.0");
    EXPECT_EQ(first.requestCountText, "1 saved request");
    // Ends the test here if the link is missing, since the next lines dereference it.
    ASSERT_TRUE(first.modelPage);
    EXPECT_EQ(first.modelPage->url, "https://huggingface.co/example/alpha-1b");
    EXPECT_EQ(first.modelPage->accessibilityID, "session-model-page-CM-A");
    EXPECT_EQ(first.modelPage->title, "View model page on Hugging Face");

    const auto& second = presentation.rows[1];
    EXPECT_EQ(second.accessibilityID, "session-model-CM-A-rev2");
    EXPECT_FALSE(second.hasMetadata);
    EXPECT_EQ(second.identity, "CM-A @ rev2");
    EXPECT_FALSE(second.modelPage);
    EXPECT_TRUE(second.termsLinks.empty());
    // Zero takes the plural, as three does below; one alone is singular.
    EXPECT_EQ(second.requestCountText, "0 saved requests");
    EXPECT_EQ(presentation.rows[2].requestCountText, "3 saved requests");
}

TEST(SessionModelDetailsPresentation, OnlyHttpsLinksAndAValidRepositoryMakeLinks) {
    struct Case {
        const char* repository;
        bool valid;
    };
    const std::vector<Case> repositories{
        {"example/alpha-1b", true},      {"Org_1/Model.v2", true},        {"", false},
        {"alpha", false},                {"a/b/c", false},                {"../etc", false},
        {"example/..", false},           {"example/a..b", false},         {"example/-x", false},
        {"exa mple/x", false},           {"example/x?y=1", false},        {"example/x#frag", false},
        {"https://evil.example/x", false}, {"example/a--b", false},
    };
    for (const Case& testCase : repositories) {
        EXPECT_EQ(SessionModelDetailsPresentation::modelPageURL(testCase.repository).has_value(), testCase.valid)
            << testCase.repository;
    }
    // 99 characters, all of them allowed ones in the right form, so it is the length that is
    // refused.
    EXPECT_FALSE(SessionModelDetailsPresentation::isValidRepositoryID("a/" + std::string(97, 'b')));

    const auto presentation = SessionModelDetailsPresentation::of({recordOf(
        "CM-A", "rev1", 2,
        metadataOf("bad repo", {{"Licence", "https://example.com/licence"},
                                {"Broken", "not a url"},
                                {"Script", "javascript:alert(1)"},
                                {"Plain", "http://example.com/terms"},
                                {"Use policy", "https://example.com/policy"}}))});
    const auto& row = presentation.rows.at(0);
    EXPECT_FALSE(row.modelPage);
    // Of the five links, positions 0 and 4 are https addresses; 1 is no address, 2 is a script and
    // 3 is plain http. The size is asserted because both entries are indexed next.
    ASSERT_EQ(row.termsLinks.size(), 2u);
    EXPECT_EQ(row.termsLinks[0].accessibilityID, "session-model-terms-CM-A-0");
    // Skipped entries keep the positions of the others.
    EXPECT_EQ(row.termsLinks[1].accessibilityID, "session-model-terms-CM-A-4");
    EXPECT_EQ(row.termsLinks[1].title, "Use policy");
}

}  // namespace ploven::sessionModelDetailsPresentationTests
