/*
 * Builds the picker's rows and finds the row of the current choice, with the clearing row first,
 * at index 0.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionModelPickerPresentation.hpp"

#include <algorithm>

namespace ploven {

std::vector<CompanionModelPickerItem> CompanionModelPickerPresentation::items(const std::vector<CompanionModelOption>& options,
                                                                             const std::optional<CompanionModelChoice>& choice) {
    std::vector<CompanionModelPickerItem> items{{std::string(placeholderTitle), std::nullopt, true}};
    for (const CompanionModelOption& option : options) items.push_back({option.title, option.choice, true});
    // With two options and a stored choice of id "m3" that matches neither, the list has four
    // rows; the last is "Unavailable · Local · m3", not selectable, and selectedIndex returns 3.
    const bool offered = std::ranges::any_of(options, [&](const CompanionModelOption& o) { return o.choice == choice; });
    if (choice && !offered) items.push_back({std::string(unavailablePrefix) + choice->id, choice, false});
    return items;
}

std::size_t CompanionModelPickerPresentation::selectedIndex(const std::vector<CompanionModelPickerItem>& items,
                                                            const std::optional<CompanionModelChoice>& choice) {
    // No choice equals the empty choice of the first row, which gives 0. A choice without a row
    // also falls back to 0.
    const auto found = std::find_if(items.begin(), items.end(), [&](const CompanionModelPickerItem& item) { return item.choice == choice; });
    return found == items.end() ? 0 : static_cast<std::size_t>(found - items.begin());
}

std::string CompanionModelPickerPresentation::help(CompanionCharacter character) {
    return "Choose an installed Local model for " + std::string(displayName(character));
}

}  // namespace ploven
