/*
 * Checks what a session row shows beside its title: the icon, the notebook suffix and the
 * accessibility value. The icon depends on three flags alone, while the texts come from looking up
 * the session's notebook in a list.
 */
#include "PLOVENFaldimere/Sidebar/SidebarSessionLabel.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ploven::sidebarSessionLabelTests {

TEST(SidebarSessionLabel, TheIconShowsArchiveBeforePinAndThePinOnlyWhereItIsShown) {
    struct Case {
        bool archived, pinned, showsPinIcon;
        const char* symbol;
    };
    // The fourth case is a pinned session in a place that does not show the pin, so it gets the
    // ordinary bubble icon. An archived session has the archive icon whatever the other two flags
    // say.
    for (const Case& c : std::vector<Case>{{true, true, true, "archivebox"},
                                           {true, false, false, "archivebox"},
                                           {false, true, true, "pin.fill"},
                                           {false, true, false, "bubble.left.and.bubble.right"},
                                           {false, false, true, "bubble.left.and.bubble.right"}}) {
        EXPECT_EQ(SidebarSessionLabel::symbolFor(c.archived, c.pinned, c.showsPinIcon), c.symbol)
            << c.archived << c.pinned << c.showsPinIcon;
    }
}

TEST(SidebarSessionLabel, NamesTheFirstMatchingNotebookInTheSuffixAndTheAccessibilityValue) {
    const UUID work = UUID::random();
    const UUID unnamed = UUID::random();
    const Date at = Date::fromSecondsSinceReferenceDate(1);
    // Two entries share the identifier work, so the lookup has to stop at the first and give
    // "Work", never "Shadowed".
    const std::vector<PLOVENProject> projects{{work, "Work", at, at}, {unnamed, "", at, at}, {work, "Shadowed", at, at}};
    const auto label = [&](std::optional<UUID> project) {
        return SidebarSessionLabel::make(SidebarSession{UUID::random(), "Plans", false, false, project, std::nullopt, at}, projects,
                                         false);
    };

    const SidebarSessionLabel filed = label(work);
    EXPECT_EQ(filed.projectName, "Work");
    EXPECT_EQ(filed.projectSuffix(), "  \u00B7  Work");
    EXPECT_EQ(filed.accessibilityValue(), "Notebook Work");

    // An empty name still counts as a notebook that was found. The suffix disappears, but the
    // accessibility value keeps its leading word and the space after it.
    const SidebarSessionLabel emptyName = label(unnamed);
    EXPECT_EQ(emptyName.projectSuffix(), "") << "no suffix for an empty name";
    EXPECT_EQ(emptyName.accessibilityValue(), "Notebook ");

    // No notebook at all and an identifier missing from the list must look the same: no name and
    // two empty texts.
    for (const auto& project : {std::optional<UUID>(), std::optional<UUID>(UUID::random())}) {
        const SidebarSessionLabel alone = label(project);
        EXPECT_FALSE(alone.projectName);
        EXPECT_EQ(alone.projectSuffix(), "");
        EXPECT_EQ(alone.accessibilityValue(), "");
    }
}

}  // namespace ploven::sidebarSessionLabelTests
