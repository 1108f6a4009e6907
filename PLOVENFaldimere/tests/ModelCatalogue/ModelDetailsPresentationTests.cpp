/*
 * Checks the texts and choices of a model's details sheet: its status badge, its links, its
 * metadata grid and the form of its consent section. Each function takes the model, with a queue
 * position or install state where it matters, and returns plain values, so no window is needed.
 * The tests start from one installable model and change single properties to see which result
 * follows.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelDetailsPresentation.hpp"
#include "PLOVENFaldimere/tests/ModelCatalogue/ModelCatalogueTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace modelDetailsPresentationTests {

using P = ModelDetailsPresentation;

class ModelDetailsPresentationTests : public catalogueViewTesting::USEnglishTest {
protected:
    // GoogleTest builds a new fixture for each test, so a test may change this model in place
    // without affecting the others.
    CuratedModel model_ = catalogueTest::installableModel("CM-DETAILS");
};

// The rules are tried in order and the first that applies gives the text. A non-commercial model
// shows "Queued 2" while it waits and "Installed" once it is installed; its red licence badge
// appears when neither applies.
TEST_F(ModelDetailsPresentationTests, TheBadgeFollowsTheQueueThenTheInstallationThenTheEligibility) {
    using E = CuratedModel::Eligibility;
    CuratedModel nonCommercial = model_;
    nonCommercial.eligibility = E::installableNonCommercialInternalCandidate;
    CuratedModel review = model_;
    review.eligibility = E::blockedPendingImmutableEvidence;
    // Copied from the blocked model, so two obstacles apply at once. The missing revision has to
    // win, giving "Manifest required" instead of "Download review".
    CuratedModel unpinned = review;
    unpinned.revision.reset();
    struct Case {
        const char* name;
        CuratedModel model;
        std::optional<int> position;
        bool installed;
        std::string text;
        ModelRowColour colour;
        // The two badges for a model that cannot be downloaded are plain text; the other cases are
        // drawn as a capsule.
        bool capsule;
        std::string identifier;
    };
    const std::vector<Case> cases{
        {"ready", model_, std::nullopt, false, "Ready to download", ModelRowColour::green, true, "status-CM-DETAILS"},
        // The sheet of an installed model says it is installed, as its actions do, not that it is ready to download.
        {"installed", model_, std::nullopt, true, "Installed", ModelRowColour::green, true, "status-CM-DETAILS"},
        {"installed non-commercial", nonCommercial, std::nullopt, true, "Installed", ModelRowColour::green, true,
         "status-CM-DETAILS"},
        {"queued non-commercial", nonCommercial, 2, false, "Queued 2", ModelRowColour::orange, true,
         "status-queued-CM-DETAILS"},
        {"non-commercial", nonCommercial, std::nullopt, false, "Ready \u00B7 Non-commercial", ModelRowColour::red, true,
         "status-CM-DETAILS"},
        {"review", review, std::nullopt, false, "Download review", ModelRowColour::orange, false, "status-CM-DETAILS"},
        {"no revision", unpinned, std::nullopt, false, "Manifest required", ModelRowColour::secondary, false,
         "status-CM-DETAILS"},
    };
    for (const Case& test : cases) {
        const P::Badge badge = P::statusBadge(test.model, test.position, test.installed);
        EXPECT_EQ(badge.text, test.text) << test.name;
        EXPECT_EQ(badge.colour, test.colour) << test.name;
        EXPECT_EQ(badge.isCapsule, test.capsule) << test.name;
        // The identifier gains "queued" while the model waits, so code that looks the badge up by
        // identifier must expect it to change with the queue.
        EXPECT_EQ(badge.identifier, test.identifier) << test.name;
    }
}

// Catalogue links are data that a click would open, so the scheme is checked first. Of the six
// entries, the malformed one and those with a script, plain http or file scheme are dropped.
TEST_F(ModelDetailsPresentationTests, OnlyHttpsLinksAreOfferedAndPositionsStay) {
    model_.termsLinks = std::vector<CuratedModelTermsLink>{{"Broken", "not a url"},
                                                           {"Licence", "https://example.org/licence"},
                                                           {"Script", "javascript:alert(1)"},
                                                           {"Plain", "http://example.org/terms"},
                                                           {"Local", "file:///etc/passwd"},
                                                           {"Terms", "https://example.org/terms"}};
    const auto links = P::links(model_);
    ASSERT_EQ(links.size(), 3u);
    // The first link is built from the model itself and comes before the terms links, whatever
    // those contain.
    EXPECT_EQ(links[0], (P::Link{"View model page on Hugging Face", "https://huggingface.co/tests/CM-DETAILS",
                                 "hugging-face-CM-DETAILS"}));
    // The number in an identifier is the position in the unfiltered list: Licence is entry 1 and
    // Terms entry 5, although they are shown next to each other. Dropping a bad link thus does not
    // rename the others.
    EXPECT_EQ(links[1], (P::Link{"Licence", "https://example.org/licence", "model-terms-CM-DETAILS-1"}));
    EXPECT_EQ(links[2].identifier, "model-terms-CM-DETAILS-5");
}

TEST_F(ModelDetailsPresentationTests, GridDownloadDetailsAndConsentSection) {
    model_.architectureSummary = "Dense transformer";
    model_.inputModalities = std::vector<PLOVENModelInputModality>{PLOVENModelInputModality::text, PLOVENModelInputModality::image};
    model_.contextWindowTokens = 32768;
    // The grid gives the context window in full with separators, not in the compact form used by
    // the catalogue rows.
    EXPECT_EQ(P::metadataGrid(model_), (std::vector<P::GridRow>{
                                           {"Architecture", "cpu", "Dense transformer"},
                                           {"Supported input", "doc.on.doc", "Text, Images"},
                                           {"Context window", "text.line.first.and.arrowtriangle.forward", "32,768 tokens"}}));
    // Accepting images is enough to change the icon; text beside it does not matter.
    EXPECT_EQ(P::headerIcon(model_), "photo.on.rectangle.angled");
    EXPECT_EQ(P::headerIcon(catalogueTest::installableModel()), "cpu") << "no modalities: text and documents";
    EXPECT_EQ(P::verifiedManifestText(model_), "2 runtime files");
    // Cuts the two files down to one to reach the singular wording.
    model_.files.resize(1);
    EXPECT_EQ(P::verifiedManifestText(model_), "1 runtime file");
    // One file is still listed, but without a revision there is nothing it could have been
    // verified against, so the text disappears.
    model_.revision.reset();
    EXPECT_EQ(P::verifiedManifestText(model_), std::nullopt);

    const CuratedModel ready = catalogueTest::installableModel();
    // The section depends on eligibility, state and the final flag together. An installable model
    // asks for consent, a paused download with the flag set shows it as already given, and an
    // installed or blocked model has nothing to ask.
    EXPECT_EQ(P::consent(ready, LocalModelState::notInstalled, false), P::Consent::checkBoxes);
    EXPECT_EQ(P::consent(ready, LocalModelState::paused(0.2), true), P::Consent::alreadyAccepted);
    EXPECT_EQ(P::consent(ready, LocalModelState::installed, false), P::Consent::hidden);
    EXPECT_EQ(P::consent(catalogueTest::blockedModel(), LocalModelState::notInstalled, false), P::Consent::hidden);
    EXPECT_EQ(P::networkConsentHelp(), "Required before PLOVEN contacts huggingface.co for this model.");
}

}  // namespace modelDetailsPresentationTests
}  // namespace ploven
