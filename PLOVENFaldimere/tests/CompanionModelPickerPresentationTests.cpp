// A companion's model picker: the placeholder while nothing is chosen, the offered models, and a
// chosen model that is no longer offered kept visible as unavailable.
#include "PLOVENFaldimere/SessionView/CompanionModelPickerPresentation.hpp"

#include <gtest/gtest.h>

namespace ploven::companionModelPickerPresentationTests {
namespace {

using P = CompanionModelPickerPresentation;
using Item = CompanionModelPickerItem;

const CompanionModelChoice small{"CM-A", "rev-a"};
const CompanionModelChoice large{"CM-B", "rev-b"};
const std::vector<CompanionModelOption> offered{{small, "Local \u00b7 Small"}, {large, "Local \u00b7 Large"}};

// Builds a catalogue of one model with just its id and display name set. The id has to equal the
// first field of the choice, or the picker finds no name for it.
CuratedModelCatalogue catalogueNaming(std::string id, std::string name) {
    CuratedModel model;
    model.id = std::move(id);
    model.displayName = std::move(name);
    CuratedModelCatalogue catalogue;
    catalogue.models.push_back(std::move(model));
    return catalogue;
}

}  // namespace

TEST(CompanionModelPickerPresentation, ListsTheOfferedModelsAroundTheChoice) {
    const CompanionModelChoice gone{"CM-GONE", "rev-g"};
    struct Case {
        const char* name;
        std::vector<CompanionModelOption> options;
        std::optional<CompanionModelChoice> choice;
        std::optional<CuratedModelCatalogue> catalogue;
        std::vector<Item> items;
        std::size_t selected;
    };
    // The placeholder takes row 0 while nothing is chosen and moves the offered models down by
    // one. With `large` chosen there is no placeholder, so `large` is row 1. A choice that is gone
    // comes after the two offered rows as row 2, or is row 0 when nothing is offered, and shows
    // its id when no catalogue names it.
    const Case cases[] = {
        {"nothing chosen", offered, std::nullopt, std::nullopt,
         {{"Choose a model", std::nullopt, false}, {"Local \u00b7 Small", small, true}, {"Local \u00b7 Large", large, true}}, 0},
        {"an offered model", offered, large, std::nullopt, {{"Local \u00b7 Small", small, true}, {"Local \u00b7 Large", large, true}}, 1},
        {"a model no longer offered", offered, gone, catalogueNaming("CM-GONE", "Gone Model"),
         {{"Local \u00b7 Small", small, true}, {"Local \u00b7 Large", large, true}, {"Unavailable \u00b7 Gone Model", gone, false}}, 2},
        {"one the catalogue does not name", {}, gone, std::nullopt, {{"Unavailable \u00b7 CM-GONE", gone, false}}, 0},
        {"no models at all", {}, std::nullopt, std::nullopt, {{"Choose a model", std::nullopt, false}}, 0},
    };
    for (const Case& c : cases) {
        const auto items = P::items(c.options, c.choice, c.catalogue);
        EXPECT_EQ(items, c.items) << c.name;
        // The index is looked up in the rows just built, so a wrong list can fail this check as
        // well as the one before it.
        EXPECT_EQ(P::selectedIndex(items, c.choice), c.selected) << c.name;
    }
}

}  // namespace ploven::companionModelPickerPresentationTests
