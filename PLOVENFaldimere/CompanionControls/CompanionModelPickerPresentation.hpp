#pragma once

// The items of a companion's model picker: "Choose a model", which clears the choice, the installed,
// enabled Local models, and a chosen model that is none of them as "Unavailable · Local · <id>", shown
// but never chosen again. Pure.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#endif

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct CompanionModelPickerItem {
    std::string title;
    // None: "Choose a model".
    std::optional<CompanionModelChoice> choice;
    // False for an unavailable choice: shown as the selection, never chosen.
    bool selectable = true;
    friend bool operator==(const CompanionModelPickerItem&, const CompanionModelPickerItem&) = default;
};

struct CompanionModelPickerPresentation {
    CompanionModelPickerPresentation() = delete;

    static constexpr std::string_view placeholderTitle = "Choose a model";
    static constexpr std::string_view unavailablePrefix = "Unavailable \u00b7 Local \u00b7 ";

    // `options` are the workspace's, in its order.
    static std::vector<CompanionModelPickerItem> items(const std::vector<CompanionModelOption>& options,
                                                       const std::optional<CompanionModelChoice>& choice);
    // The item that shows the choice.
    static std::size_t selectedIndex(const std::vector<CompanionModelPickerItem>& items,
                                     const std::optional<CompanionModelChoice>& choice);
    // The menu's tooltip: "Choose an installed Local model for PLOVEN".
    static std::string help(CompanionCharacter character);
};

}  // namespace ploven
