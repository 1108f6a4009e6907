#pragma once

// The menu bar of the application's windows: every menu, item, key and action, and the rules that enable
// and retitle the items from the key window's session. The original application menu's three items sit
// where a desktop user looks for them: "Quit PLOVEN" at the end of File, "Settings…" at the end of Edit,
// "About PLOVEN" at the end of Help. Command is Ctrl here; the sidebar and full-screen toggles take the
// desktop's usual F9 and F11. The Window menu offers what a desktop window manager does (Minimize,
// Maximize, which restores a maximised window); raising every window at once is left to the desktop.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

enum class PLOVENMenuAction {
    showAboutPLOVEN,
    showSettings,
    terminate,
    createSession,
    createIndependentSessionWindow,
    detachSelectedSession,
    attachFilesToSelectedSession,
    togglePinnedSelectedSession,
    toggleArchivedSelectedSession,
    exportSelectedSession,
    performClose,
    undo,
    redo,
    cut,
    copy,
    paste,
    deleteSelection,
    selectAll,
    toggleCompanionFromViewMenu,
    toggleSessionWindowFromViewMenu,
    toggleSidebar,
    toggleFullScreen,
    performMiniaturize,
    performZoom,
    showSetupAssistant,
    showAboutInstalledModels,
    showAnnouncements,
    showEndUserLicenceAgreement,
    showPrivacyNotice,
    showThirdPartyNotices,
    exportRedactedDiagnostics,
};

std::string_view rawValue(PLOVENMenuAction action);
std::optional<PLOVENMenuAction> menuActionFromRawValue(std::string_view raw);
// Actions the window answers itself (the focused text field, the window's frame, its sidebar); the
// application object never sees them.
bool isWindowAction(PLOVENMenuAction action);
// The editing commands, Undo to Select All: they act on the window's focused text field.
bool isEditAction(PLOVENMenuAction action);
// Quit: its key works in every window of the application and over their alerts, as on a desktop whose
// menu bar is the application's own. The application holds the key once; no window's bar does.
bool isApplicationKeyAction(PLOVENMenuAction action);

// The window's focused text field, as the editing commands read it.
struct PLOVENTextFieldState {
    bool isReadOnly = false;
    bool hasSelection = false;
    bool canUndo = false;
    bool canRedo = false;
    bool canPaste = false;
};

// Whether a window action applies: an editing command to the focused text field (none when no text
// field has the focus), the sidebar toggle to a window with a sidebar, the frame's actions always.
bool isWindowActionEnabled(PLOVENMenuAction action, const std::optional<PLOVENTextFieldState>& textField,
                           bool hasSidebar);

struct PLOVENMenuItem {
    // None: a separator.
    std::optional<PLOVENMenuAction> action;
    std::string title;
    // A Qt key sequence ("Ctrl+Shift+N"), empty for none.
    std::string shortcut;
    // The desktop-wide hot key that also runs the action, shown in the keys column like a shortcut
    // but never made a key of the window; empty for none.
    std::string hotKey;
};

struct PLOVENMenu {
    std::string title;
    std::vector<PLOVENMenuItem> items;
    // The Window menu lists the open windows after its items.
    bool listsWindows = false;
};

const std::vector<PLOVENMenu>& plovenMainMenu();

// What the validation of one item reads.
struct PLOVENMenuValidationInput {
    struct Session {
        bool isPinned = false;
        bool isArchived = false;
    };
    // The key window's selected session, when it exists.
    std::optional<Session> selectedSession;
    bool companionFeatureEnabled = false;
    bool companionEnabled = false;
    bool isTerminating = false;
    int unreadAnnouncements = 0;
};

struct PLOVENMenuItemState {
    bool enabled = true;
    std::optional<bool> checked;
    std::optional<std::string> title;

    friend bool operator==(const PLOVENMenuItemState&, const PLOVENMenuItemState&) = default;
};

PLOVENMenuItemState validateMenuItem(PLOVENMenuAction action, const PLOVENMenuValidationInput& input);
// "News & Announcements…", with " (N)" for N unread.
std::string announcementsMenuTitle(int unreadCount);

}  // namespace ploven
