/*
 * Builds the rows of the model picker and finds the row for the current choice. items adds at most
 * one row to the options, a placeholder in front or an unavailable choice at the end, so
 * selectedIndex finds a match when given the same choice and that list.
 */
#include "PLOVENFaldimere/SessionView/CompanionModelPickerPresentation.hpp"

#include <algorithm>

namespace ploven {

std::vector<CompanionModelPickerItem> CompanionModelPickerPresentation::items(const std::vector<CompanionModelOption>& options,
                                                                             const std::optional<CompanionModelChoice>& choice,
                                                                             const std::optional<CuratedModelCatalogue>& catalogue) {
    std::vector<CompanionModelPickerItem> items;
    if (!choice) items.push_back({std::string(placeholderTitle), std::nullopt, false});
    for (const CompanionModelOption& option : options) items.push_back({option.title, option.choice, true});
    const bool offered = std::any_of(options.begin(), options.end(), [&](const CompanionModelOption& o) { return o.choice == choice; });
    // With no choice offered is false as well, so the choice has to be tested too.
    if (choice && !offered) {
        // The id stands in as the name when there is no catalogue or it does not list the model.
        std::string name = choice->id;
        if (catalogue) {
            const auto found = std::find_if(catalogue->models.begin(), catalogue->models.end(),
                                            [&](const CuratedModel& model) { return model.id == choice->id; });
            if (found != catalogue->models.end()) name = found->displayName;
        }
        items.push_back({std::string(unavailablePrefix) + name, choice, false});
    }
    return items;
}

std::size_t CompanionModelPickerPresentation::selectedIndex(const std::vector<CompanionModelPickerItem>& items,
                                                            const std::optional<CompanionModelChoice>& choice) {
    const auto found = std::find_if(items.begin(), items.end(), [&](const CompanionModelPickerItem& item) { return item.choice == choice; });
    // The fallback is also the answer for an empty list, where index 0 names no item.
    return found == items.end() ? 0 : static_cast<std::size_t>(found - items.begin());
}

}  // namespace ploven
