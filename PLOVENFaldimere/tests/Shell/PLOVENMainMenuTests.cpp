/*
 * Pins down the contents of the menus and the rules that enable, tick and retitle their items. Two
 * paths are checked: validateMenuItem turns a snapshot of application state into an item's state,
 * while isWindowActionEnabled answers from the focused text field and whether there is a sidebar.
 * Text that changes, such as Unpin Session or an unread count, comes from validation and not from
 * the menu list. Requests for a settings category are checked here as well.
 */
#include "PLOVENFaldimere/Settings/SettingsCategory.hpp"
#include "PLOVENFaldimere/Shell/PLOVENMainMenu.hpp"

#include <gtest/gtest.h>

namespace ploven::plovenMainMenuTests {
namespace {

using A = PLOVENMenuAction;
using Session = PLOVENMenuValidationInput::Session;

// An item without an action becomes "-", so one comparison covers the titles, their order and the
// places of the separators.
std::vector<std::string> titles(const PLOVENMenu& menu) {
    std::vector<std::string> all;
    for (const auto& item : menu.items) all.push_back(item.action ? item.title : "-");
    return all;
}

}  // namespace

TEST(PLOVENMainMenu, EveryMenuHoldsItsItemsInOrder) {
    const auto& menus = plovenMainMenu();
    // Has to stop the test on failure, since the lines below index menus 0 to 4 and would read
    // past the end of a shorter list.
    ASSERT_EQ(menus.size(), 5u);
    EXPECT_EQ(titles(menus[0]), (std::vector<std::string>{"New Session", "New Independent Session Window", "-",
                                                          "Detach This Session", "Attach Files\u2026", "-", "Pin Session",
                                                          "Archive Session", "-", "Export Session\u2026", "-",
                                                          "Close Window", "-", "Quit PLOVEN"}));
    EXPECT_EQ(titles(menus[1]), (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Delete", "-",
                                                          "Select All", "-", "Settings\u2026"}));
    EXPECT_EQ(titles(menus[2]), (std::vector<std::string>{"Show PLOVEN Companion", "Show Session Window", "-",
                                                          "Toggle Sidebar", "-", "Enter Full Screen"}));
    // The two desktop-wide hot keys are shown in the keys column, and are no keys of the window.
    EXPECT_EQ(menus[2].items[0].hotKey, "Ctrl+Alt+C");
    EXPECT_EQ(menus[2].items[1].hotKey, "Ctrl+Alt+S");
    EXPECT_TRUE(menus[2].items[0].shortcut.empty() && menus[2].items[1].shortcut.empty());
    EXPECT_EQ(titles(menus[3]), (std::vector<std::string>{"Minimize", "Maximize"}));
    // The titles cover just the fixed items; this flag marks the menu as one that lists windows
    // too.
    EXPECT_TRUE(menus[3].listsWindows);
    EXPECT_EQ(titles(menus[4]), (std::vector<std::string>{"PLOVEN Setup Assistant\u2026", "About Installed Models\u2026",
                                                          "News & Announcements\u2026", "-",
                                                          "End User Licence Agreement\u2026", "Privacy Notice\u2026",
                                                          "Third-Party Notices\u2026", "-", "Export Redacted Diagnostics\u2026",
                                                          "-", "About PLOVEN"}));
    // No two items share a key, and every action's raw value reads back.
    std::set<std::string> keys;
    for (const auto& menu : menus) {
        for (const auto& item : menu.items) {
            if (!item.action) continue;
            // Two menu actions sharing a raw value would make at least one of them read back as
            // the other and fail here.
            EXPECT_EQ(menuActionFromRawValue(rawValue(*item.action)), item.action);
            if (!item.shortcut.empty()) {
                // The second member of insert's result is false when the key is already in the
                // set, and the message then names the shared key.
                EXPECT_TRUE(keys.insert(item.shortcut).second) << item.shortcut;
            }
        }
    }
    // The uniqueness check above would also pass if no item had a shortcut; these three show that
    // the set was really filled.
    EXPECT_TRUE(keys.count("Ctrl+Q") && keys.count("Ctrl+,") && keys.count("Ctrl+Shift+N"));
}

TEST(PLOVENMainMenu, ValidationFollowsTheKeyWindowsSession) {
    struct Case {
        const char* name;
        std::optional<Session> session;
        A action;
        PLOVENMenuItemState expected;
    };
    const std::optional<Session> none;
    // The first flag is pinned, the second archived.
    const Session plain{false, false};
    const Session pinned{true, false};
    const Session archived{false, true};
    const Session pinnedArchived{true, true};
    // An expected state holds enabled, tick and title, in that order. Only the pin and archive
    // rows expect a title, because those items switch between two texts, and without a session
    // they fall back to the plain one. Pinning needs a session that is not archived. For the
    // pinned archived session the item is disabled yet reads Unpin Session, so the text follows
    // the pinned flag while the enabled state also depends on the archived one.
    const Case cases[] = {
        {"no session: detach", none, A::detachSelectedSession, {false, {}, {}}},
        {"no session: attach", none, A::attachFilesToSelectedSession, {false, {}, {}}},
        {"no session: pin", none, A::togglePinnedSelectedSession, {false, {}, "Pin Session"}},
        {"no session: archive", none, A::toggleArchivedSelectedSession, {false, {}, "Archive Session"}},
        {"no session: export", none, A::exportSelectedSession, {false, {}, {}}},
        {"no session: new session", none, A::createSession, {true, {}, {}}},
        {"plain: pin", plain, A::togglePinnedSelectedSession, {true, {}, "Pin Session"}},
        {"pinned: pin", pinned, A::togglePinnedSelectedSession, {true, {}, "Unpin Session"}},
        {"plain: attach", plain, A::attachFilesToSelectedSession, {true, {}, {}}},
        {"archived: archive", archived, A::toggleArchivedSelectedSession, {true, {}, "Restore Session"}},
        {"archived: pin", archived, A::togglePinnedSelectedSession, {false, {}, "Pin Session"}},
        {"archived: attach", archived, A::attachFilesToSelectedSession, {false, {}, {}}},
        {"archived: export", archived, A::exportSelectedSession, {true, {}, {}}},
        {"archived: detach", archived, A::detachSelectedSession, {true, {}, {}}},
        {"pinned archived: pin", pinnedArchived, A::togglePinnedSelectedSession, {false, {}, "Unpin Session"}},
    };
    for (const auto& c : cases) {
        // A fresh input for each row keeps the other fields at their defaults, so only the session
        // varies.
        PLOVENMenuValidationInput input;
        input.selectedSession = c.session;
        EXPECT_EQ(validateMenuItem(c.action, input), c.expected) << c.name;
    }
}

TEST(PLOVENMainMenu, ViewTogglesFollowTheCompanionFeatureAndQuitting) {
    PLOVENMenuValidationInput input;
    input.companionEnabled = true;
    // The companion is on while its feature is off: the item is disabled but keeps its tick, so
    // the two come from different fields.
    input.companionFeatureEnabled = false;
    EXPECT_EQ(validateMenuItem(A::toggleCompanionFromViewMenu, input), (PLOVENMenuItemState{false, true, {}}));
    input.companionFeatureEnabled = true;
    EXPECT_EQ(validateMenuItem(A::toggleCompanionFromViewMenu, input), (PLOVENMenuItemState{true, true, {}}));
    EXPECT_TRUE(validateMenuItem(A::toggleSessionWindowFromViewMenu, input).enabled);
    // The feature is still enabled at this point, so it is quitting alone that disables both
    // toggles. Settings stay available.
    input.isTerminating = true;
    EXPECT_FALSE(validateMenuItem(A::toggleCompanionFromViewMenu, input).enabled);
    EXPECT_FALSE(validateMenuItem(A::toggleSessionWindowFromViewMenu, input).enabled);
    EXPECT_TRUE(validateMenuItem(A::showSettings, input).enabled);
}

TEST(PLOVENMainMenu, TheAnnouncementsItemCountsUnreadItems) {
    EXPECT_EQ(announcementsMenuTitle(0), "News & Announcements\u2026");
    // A negative count is treated like zero and adds no number to the title.
    EXPECT_EQ(announcementsMenuTitle(-2), "News & Announcements\u2026");
    EXPECT_EQ(announcementsMenuTitle(3), "News & Announcements\u2026 (3)");
    PLOVENMenuValidationInput input;
    input.unreadAnnouncements = 12;
    EXPECT_EQ(validateMenuItem(A::showAnnouncements, input).title, "News & Announcements\u2026 (12)");
}

// The editing commands read the focused text field; with none focused every one is disabled. The
// frame's actions always apply, the sidebar toggle where there is a sidebar.
TEST(PLOVENMainMenu, WindowActionsFollowTheFocusedTextFieldAndTheSidebar) {
    using Field = PLOVENTextFieldState;
    // Members left out keep their defaults, so each state lacks something: the editable field has
    // nothing to redo, the read-only one has a selection but cannot be changed, and the last has
    // no selection and nothing to undo.
    const Field editable{.hasSelection = true, .canUndo = true, .canPaste = true};
    const Field readOnly{.isReadOnly = true, .hasSelection = true};
    const Field unselected{.canRedo = true, .canPaste = true};
    struct Case {
        A action;
        bool editable, readOnly, unselected, none;
    };
    // The four columns are the three fields above and no field at all. Cut needs a selection in a
    // field that can be edited, while copy needs just the selection, so the read-only field allows
    // copy and refuses cut. Select All works in all three fields, with or without a selection.
    const Case cases[] = {
        {A::undo, true, false, false, false},
        {A::redo, false, false, true, false},
        {A::cut, true, false, false, false},
        {A::copy, true, true, false, false},
        {A::paste, true, false, true, false},
        {A::deleteSelection, true, false, false, false},
        {A::selectAll, true, true, true, false},
        {A::performClose, true, true, true, true},
        {A::toggleFullScreen, true, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isWindowAction(c.action)) << rawValue(c.action);
        EXPECT_EQ(isWindowActionEnabled(c.action, editable, false), c.editable) << rawValue(c.action) << " editable";
        EXPECT_EQ(isWindowActionEnabled(c.action, readOnly, false), c.readOnly) << rawValue(c.action) << " read-only";
        EXPECT_EQ(isWindowActionEnabled(c.action, unselected, false), c.unselected) << rawValue(c.action) << " unselected";
        EXPECT_EQ(isWindowActionEnabled(c.action, std::nullopt, false), c.none) << rawValue(c.action) << " no text field";
    }
    // The toggle depends on the last argument: an editable field does not enable it without a
    // sidebar, and with a sidebar no field is needed.
    EXPECT_FALSE(isWindowActionEnabled(A::toggleSidebar, editable, false));
    EXPECT_TRUE(isWindowActionEnabled(A::toggleSidebar, std::nullopt, true));
    // Closing counts as a window action in the table above but not as an editing one, so the two
    // predicates cannot stand in for each other.
    EXPECT_FALSE(isEditAction(A::performClose));
    EXPECT_FALSE(isEditAction(A::createSession));
}

TEST(SettingsCategory, RequestsOpenTheirCategoryBackupOpensMaintenanceAndUnknownOpensGeneral) {
    EXPECT_EQ(requestedSettingsCategory("info"), SettingsCategory::info);
    EXPECT_EQ(requestedSettingsCategory("companion"), SettingsCategory::companion);
    EXPECT_EQ(requestedSettingsCategory("backup"), SettingsCategory::maintenance);
    // Matching is case sensitive, so "Info" falls back to general although "info" is a category.
    EXPECT_EQ(requestedSettingsCategory("Info"), SettingsCategory::general);
    EXPECT_EQ(requestedSettingsCategory(""), SettingsCategory::general);
    ASSERT_EQ(settingsCategories().size(), 8u);
    EXPECT_EQ(settingsCategories().front().rawValue, "general");
    EXPECT_EQ(settingsCategories().back().rawValue, "info");
}

}  // namespace ploven::plovenMainMenuTests
