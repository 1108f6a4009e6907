/*
 * Checks which installed model setup would reuse, by running reusableInstalledModel over a table
 * of model lists and preferred ids and comparing the id that comes back. The helpers build models
 * that qualify and models that lack one thing, a revision or a runtime profile. Together the rows
 * fix the order: the preferred id, then the 3B starter, then the smallest requirement, with list
 * order breaking ties.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStarterPolicy.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::setupStarterPolicyTests {
namespace {

// The requirement is given in GiB and stored in bytes. The profile is dereferenced unchecked, so
// installableModel has to supply one.
CuratedModel model(const std::string& id, std::uint64_t requiredGiB) {
    CuratedModel result = catalogueTest::installableModel(id);
    result.runtimeProfile->requiredBytes = requiredGiB * catalogueTest::gib;
    return result;
}

CuratedModel unpinned(const std::string& id) {
    CuratedModel result = model(id, 1);
    result.revision.reset();
    return result;
}

CuratedModel unprofiled(const std::string& id) {
    CuratedModel result = model(id, 1);
    result.runtimeProfile.reset();
    return result;
}

}  // namespace

TEST(SetupStarterPolicy, ReusesThePreferredThenTheRecommendedThenTheSmallestEligibleModel) {
    struct Case {
        const char* name;
        std::vector<CuratedModel> models;
        std::optional<std::string> preferred;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"nothing installed", {}, std::nullopt, std::nullopt},
        {"none pinned or profiled", {unpinned("A"), unprofiled("B")}, "A", std::nullopt},
        {"the preferred one", {model("CM-L32-3B-4B", 3), model("P", 6)}, "P", "P"},
        {"a preferred model without a profile is ignored", {unprofiled("P"), model("S", 2), model("CM-L32-3B-4B", 3)}, "P",
         "CM-L32-3B-4B"},
        {"a preferred id outside the list is ignored", {model("S", 2), model("T", 1)}, "Z", "T"},
        {"the 3B starter over the smaller 1B", {model("CM-L32-1B-4B", 1), model("CM-L32-3B-4B", 3)}, std::nullopt,
         "CM-L32-3B-4B"},
        {"the smallest requirement", {model("X", 6), model("Y", 2), model("Z", 4)}, std::nullopt, "Y"},
        {"equal requirements: the first listed", {model("X", 2), model("Y", 2)}, std::nullopt, "X"},
    };
    for (const Case& c : cases) {
        const auto result = PLOVENSetupStarterPolicy::reusableInstalledModel(c.models, c.preferred);
        // Both sides are optionals, so a row that expects no model is compared like any other.
        EXPECT_EQ(result ? std::optional(result->id) : std::nullopt, c.expected) << c.name;
    }
}

}  // namespace ploven::setupStarterPolicyTests
