#pragma once

// The items of a companion's model picker: "Choose a model" while nothing is chosen, the installed,
// enabled Local models, and the chosen model as "Unavailable · <name>" when it is none of them. Pure.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENFaldimere/Workspace/CompanionCharacter.hpp"
#endif

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct CompanionModelPickerItem {
    std::string title;
    // None: the "Choose a model" placeholder.
    std::optional<CompanionModelChoice> choice;
    // False for the placeholder and for an unavailable choice: shown as the selection, never chosen.
    bool selectable = true;
    friend bool operator==(const CompanionModelPickerItem&, const CompanionModelPickerItem&) = default;
};

struct CompanionModelPickerPresentation {
    CompanionModelPickerPresentation() = delete;

    static constexpr std::string_view placeholderTitle = "Choose a model";
    static constexpr std::string_view unavailablePrefix = "Unavailable \u00b7 ";

    // `options` are the workspace's (titled "Local · <name>"); the catalogue names an unavailable choice.
    static std::vector<CompanionModelPickerItem> items(const std::vector<CompanionModelOption>& options,
                                                       const std::optional<CompanionModelChoice>& choice,
                                                       const std::optional<CuratedModelCatalogue>& catalogue);
    // The item that shows the choice.
    static std::size_t selectedIndex(const std::vector<CompanionModelPickerItem>& items,
                                     const std::optional<CompanionModelChoice>& choice);
};

}  // namespace ploven
