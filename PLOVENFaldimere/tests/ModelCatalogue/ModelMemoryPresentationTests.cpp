/*
 * Pins the texts and verdicts that ModelMemoryPresentation derives from a model's runtime profile
 * and a Local budget. Tests build records with withProfile, which takes bytes, or modelNeeding,
 * which takes GiB, and hand them to static functions. Two rules must be kept apart:
 * capacitySummary counts a model whose bare allowance is at most the budget, whereas the fit line
 * and passesInstallGate add the transient allowance and need a budget strictly above the result.
 * The baseline names the smallest budget that passes the second rule.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelMemoryPresentation.hpp"
#include "PLOVENFaldimere/tests/ModelCatalogue/ModelCatalogueTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace modelMemoryPresentationTests {

using catalogueTest::gib;
using catalogueViewTesting::modelNeeding;
using P = ModelMemoryPresentation;

class ModelMemoryPresentationTests : public catalogueViewTesting::USEnglishTest {
protected:
    // The transient argument is assigned even when it is nullopt; the presentation then counts 2
    // GiB for it, as the baselines below show. The profile is dereferenced here, so
    // installableModel has to supply one.
    static CuratedModel withProfile(std::uint64_t required, std::optional<std::uint64_t> transient = std::nullopt,
                                    std::optional<std::uint64_t> reservation = std::nullopt) {
        CuratedModel model = catalogueTest::installableModel("CM-MEM");
        model.runtimeProfile->requiredBytes = required;
        model.runtimeProfile->transientRequestAllowanceBytes = transient;
        model.runtimeProfile->recommendationRequestReservationBytes = reservation;
        return model;
    }
    static std::vector<std::string> titles(const std::vector<P::Figure>& figures) {
        std::vector<std::string> titles;
        for (const auto& figure : figures) titles.push_back(figure.title + ": " + figure.value);
        return titles;
    }
};

TEST_F(ModelMemoryPresentationTests, CapacitySummaryCountsTheEnvelopesWithinTheBudget) {
    CuratedModel noProfile = catalogueTest::installableModel("CM-NONE");
    noProfile.runtimeProfile.reset();
    EXPECT_EQ(P::capacitySummary({noProfile}, 8), (P::CapacitySummary{8, 0, 0}));
    // One byte over 8 GiB misses a budget of 8, so three profiles are counted and two fit. The
    // record without a profile enters neither count.
    const std::vector<CuratedModel> models{withProfile(8 * gib), withProfile(8 * gib + 1), withProfile(1), noProfile};
    EXPECT_EQ(P::capacitySummary(models, 8), (P::CapacitySummary{8, 3, 2})) << "exactly the budget fits";
    EXPECT_EQ(P::capacitySummary(models, 0), (P::CapacitySummary{0, 3, 0}));
    EXPECT_EQ(P::capacitySummary(models, -3), (P::CapacitySummary{0, 3, 0})) << "a negative budget counts as 0";
}

TEST_F(ModelMemoryPresentationTests, BaselinesFollowTheDerivedRecommendation) {
    const CuratedModelMemoryRecommendation recommendation{16, 5, 3 * gib, "basis"};
    // 3 GiB of allowance plus 2 GiB transient is 5, and the budget must exceed that, hence 6. The
    // 5 held in the recommendation record is not what gets printed.
    const auto three = P::capacityBlock(withProfile(3 * gib), recommendation, 16, 12);
    EXPECT_EQ(titles(three.baseline), (std::vector<std::string>{"Baseline system recommendation: 16 GiB or more",
                                                                 "Baseline Local recommendation: 6 GiB or more",
                                                                 "Additional transient allowance: 2 GiB"}));
    EXPECT_EQ(titles(three.figures), (std::vector<std::string>{"Exact installed manifest size: 3.0 GiB",
                                                                "Model memory allowance: 3 GiB"}));
    EXPECT_FALSE(three.baselineNote);

    // The machine is the one whose largest budget admits the model: an 8 GiB machine allows 4 GiB.
    const auto small = P::capacityBlock(withProfile(gib, gib), recommendation, 16, 12);
    EXPECT_EQ(small.baseline[0].value, "16 GiB or more");
    // 1 GiB plus 1 GiB is 2, yet the expected requirement is 4, so a small model meets a minimum
    // above its own sum.
    EXPECT_EQ(small.baseline[1].value, "5 GiB or more") << "a requirement of 4 GiB admits a budget of 5";
    EXPECT_EQ(P::capacityBlock(withProfile(9 * gib), recommendation, 16, 12).baseline[0].value, "16 GiB or more") << "a budget of 12";
    // 9 GiB plus 2 is 11, so a budget of 12 is enough and a 16 GiB machine permits it. One byte
    // more rounds up to 12, needs 13 and moves to the next tier.
    EXPECT_EQ(P::capacityBlock(withProfile(9 * gib + 1), recommendation, 16, 12).baseline[0].value, "24 GiB or more");

    // 186 plus 2 is 188, which still yields a Local figure of 189 but no system line, so the Local
    // line moves to index 0.
    const auto largest = P::capacityBlock(withProfile(186 * gib), recommendation, 16, 12);
    EXPECT_EQ(titles(largest.baseline), (std::vector<std::string>{"Baseline Local recommendation: 189 GiB or more",
                                                                   "Additional transient allowance: 2 GiB"}))
        << "no machine tier allows a budget of 189 GiB";
    const auto huge = P::capacityBlock(withProfile(187 * gib), recommendation, 16, 12);
    EXPECT_TRUE(huge.baseline.empty()) << "189 GiB has no tier";
    EXPECT_TRUE(huge.fitLine);

    CuratedModel nemotron = withProfile(3 * gib);
    nemotron.id = "CM-NEMOTRON35-30B-A3B-4B";
    nemotron.upstreamFootprintEstimate = CuratedModelUpstreamFootprintEstimate{17.26, 18.0, "basis"};
    const auto noted = P::capacityBlock(nemotron, recommendation, 16, 12);
    ASSERT_TRUE(noted.baselineNote);
    // The budget it names is the one the baseline names.
    EXPECT_EQ(*noted.baselineNote,
              "Set the Local memory budget to at least 6 GiB to enable installation. Longer context and additional "
              "loaded models may require more capacity.");
    EXPECT_EQ(noted.baseline[1].value, "6 GiB or more");
    EXPECT_EQ(noted.figures[1].title + ": " + noted.figures[1].value, "Upstream Q4 memory reference: 17.3 GB");

    CuratedModel noProfile = withProfile(gib);
    noProfile.runtimeProfile.reset();
    // The manifest size does not come from the profile and stays; the allowance, the baseline and
    // the fit line all go with the profile.
    const auto bare = P::capacityBlock(noProfile, recommendation, 16, 12);
    EXPECT_TRUE(bare.baseline.empty());
    EXPECT_EQ(titles(bare.figures), std::vector<std::string>{"Exact installed manifest size: 3.0 GiB"});
    EXPECT_FALSE(bare.fitLine);
}

// The fit line says what the install button does: a model fits only when its derived Local budget is
// below the configured one, not when its bare allowance is. It asks for a raise only where this machine
// permits one.
TEST_F(ModelMemoryPresentationTests, TheFitLineUsesTheInstallGate) {
    const CuratedModel model = modelNeeding("CM-FIT", 6);  // 6 GiB allowance, derived Local budget 8
    struct Case {
        std::int64_t budget;
        std::int64_t maximum;
        bool fits;
        std::string text;
    };
    const std::string way = " or more in Settings \u2192 Models \u2192 Memory";
    // The minimum is 8 + 1 = 9 and the shortfall is 9 minus the budget: 3 for 6, 1 for 8, 9 for 0.
    // A machine maximum of exactly 9 still gets the advice to raise; with 8 the advice turns to
    // more system memory.
    const std::vector<Case> cases{
        {6, 12, false, "Needs 3 GiB more Local model budget: raise it to 9 GiB" + way},  // the allowance alone would fit
        {8, 12, false, "Needs 1 GiB more Local model budget: raise it to 9 GiB" + way},
        {9, 12, true, "Fits this computer's configured Local model budget"},
        {0, 9, false, "Needs 9 GiB more Local model budget: raise it to 9 GiB" + way},
        {4, 8, false,
         "Needs a Local model budget of 9 GiB, and this computer permits at most 8 GiB: a system with more system memory "
         "is required"},
    };
    for (const Case& test : cases) {
        const auto line = P::capacityStatus(model, test.budget, test.maximum);
        EXPECT_EQ(line.fits, test.fits) << test.budget;
        EXPECT_EQ(line.text, test.text) << test.budget;
        // Ties the displayed verdict to the gate itself, so that the line and the install decision
        // cannot drift apart unnoticed.
        EXPECT_EQ(line.fits, P::passesInstallGate(model, test.budget)) << test.budget;
        EXPECT_EQ(line.identifier, std::string(test.fits ? "envelope-fit-" : "envelope-insufficient-") + "CM-FIT");
    }
}

}  // namespace modelMemoryPresentationTests
}  // namespace ploven
