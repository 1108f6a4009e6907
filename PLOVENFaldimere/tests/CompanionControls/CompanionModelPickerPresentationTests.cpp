// A companion's model picker: "Choose a model", the offered models, and a chosen model that is no
// longer offered kept visible as unavailable.
#include "PLOVENFaldimere/CompanionControls/CompanionModelPickerPresentation.hpp"

#include <gtest/gtest.h>

namespace ploven::companionModelPickerPresentationTests {
namespace {

using P = CompanionModelPickerPresentation;
using Item = CompanionModelPickerItem;

const CompanionModelChoice small{"CM-A", "rev-a"};
const CompanionModelChoice large{"CM-B", "rev-b"};
// Copies small and large, so it has to stay below them: the constants of one file are initialised
// in the order they are written.
const std::vector<CompanionModelOption> offered{{small, "Local \u00b7 Small"}, {large, "Local \u00b7 Large"}};

}  // namespace

// The prompt stands at index 0 with no choice behind it, so the offered models begin at 1 and
// large, the second, is selected at 2. A choice that equals no offered one is added at the end,
// index 3 here, with its flag false and a title made from its identifier. Identifier and revision
// both have to match: CM-A at rev-old counts as not offered although CM-A at rev-a is.
TEST(CompanionModelPickerPresentation, ListsTheOfferedModelsAroundTheChoice) {
    const CompanionModelChoice gone{"CM-GONE", "rev-g"};
    const Item choose{"Choose a model", std::nullopt, true};
    struct Case {
        const char* name;
        std::vector<CompanionModelOption> options;
        std::optional<CompanionModelChoice> choice;
        std::vector<Item> items;
        std::size_t selected;
    };
    const Case cases[] = {
        {"nothing chosen", offered, std::nullopt, {choose, {"Local \u00b7 Small", small, true}, {"Local \u00b7 Large", large, true}}, 0},
        {"an offered model", offered, large, {choose, {"Local \u00b7 Small", small, true}, {"Local \u00b7 Large", large, true}}, 2},
        {"a model no longer offered", offered, gone,
         {choose, {"Local \u00b7 Small", small, true}, {"Local \u00b7 Large", large, true},
          {"Unavailable \u00b7 Local \u00b7 CM-GONE", gone, false}},
         3},
        {"the same model at another revision", offered, CompanionModelChoice{"CM-A", "rev-old"},
         {choose, {"Local \u00b7 Small", small, true}, {"Local \u00b7 Large", large, true},
          {"Unavailable \u00b7 Local \u00b7 CM-A", CompanionModelChoice{"CM-A", "rev-old"}, false}},
         3},
        {"no models at all", {}, std::nullopt, {choose}, 0},
    };
    for (const Case& c : cases) {
        // selectedIndex searches the list built here, so both calls must be given the same choice;
        // otherwise an added unavailable item and the index could disagree.
        const auto items = P::items(c.options, c.choice);
        EXPECT_EQ(items, c.items) << c.name;
        EXPECT_EQ(P::selectedIndex(items, c.choice), c.selected) << c.name;
    }
    EXPECT_EQ(P::help(CompanionCharacter::ploven), "Choose an installed Local model for PLOVEN");
}

}  // namespace ploven::companionModelPickerPresentationTests
