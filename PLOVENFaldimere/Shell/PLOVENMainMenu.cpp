/*
 * Defines the main menu as data, together with the rules that enable, check and title its items.
 * Actions convert to and from text through one table. Editing and window commands are judged by
 * the focused text field and the sidebar, while session and application commands are judged from a
 * validation input. The functions keep no state besides the menu list, which is built once, so
 * callers must ask again whenever the inputs change.
 */
#include "PLOVENFaldimere/Shell/PLOVENMainMenu.hpp"

#include <array>
#include <utility>

namespace ploven {

namespace {

using A = PLOVENMenuAction;

// Both conversions below search this table, so a new action needs a row here to have a text form.
// The text repeats the enumerator's name except for deleteSelection, which is "delete", a reserved
// word in C++. Raise the size only together with a new row: a spare element would hold an empty
// text, and looking up an empty string would then find an action.
constexpr std::array<std::pair<A, std::string_view>, 31> rawValues{{
    {A::showAboutPLOVEN, "showAboutPLOVEN"},
    {A::showSettings, "showSettings"},
    {A::terminate, "terminate"},
    {A::createSession, "createSession"},
    {A::createIndependentSessionWindow, "createIndependentSessionWindow"},
    {A::detachSelectedSession, "detachSelectedSession"},
    {A::attachFilesToSelectedSession, "attachFilesToSelectedSession"},
    {A::togglePinnedSelectedSession, "togglePinnedSelectedSession"},
    {A::toggleArchivedSelectedSession, "toggleArchivedSelectedSession"},
    {A::exportSelectedSession, "exportSelectedSession"},
    {A::performClose, "performClose"},
    {A::undo, "undo"},
    {A::redo, "redo"},
    {A::cut, "cut"},
    {A::copy, "copy"},
    {A::paste, "paste"},
    {A::deleteSelection, "delete"},
    {A::selectAll, "selectAll"},
    {A::toggleCompanionFromViewMenu, "toggleCompanionFromViewMenu"},
    {A::toggleSessionWindowFromViewMenu, "toggleSessionWindowFromViewMenu"},
    {A::toggleSidebar, "toggleSidebar"},
    {A::toggleFullScreen, "toggleFullScreen"},
    {A::performMiniaturize, "performMiniaturize"},
    {A::performZoom, "performZoom"},
    {A::showSetupAssistant, "showSetupAssistant"},
    {A::showAboutInstalledModels, "showAboutInstalledModels"},
    {A::showAnnouncements, "showAnnouncements"},
    {A::showEndUserLicenceAgreement, "showEndUserLicenceAgreement"},
    {A::showPrivacyNotice, "showPrivacyNotice"},
    {A::showThirdPartyNotices, "showThirdPartyNotices"},
    {A::exportRedactedDiagnostics, "exportRedactedDiagnostics"},
}};

PLOVENMenuItem item(A action, std::string title, std::string shortcut = {}) {
    return {action, std::move(title), std::move(shortcut), {}};
}

// The key combination goes into the fourth member and the shortcut stays empty, so these items
// stay distinct from those with an ordinary shortcut.
PLOVENMenuItem hotKeyItem(A action, std::string title, std::string hotKey) {
    return {action, std::move(title), {}, std::move(hotKey)};
}

PLOVENMenuItem separator() { return {}; }

}  // namespace

// An action without a row gives an empty view. Other results point to string literals and stay
// valid for the whole run.
std::string_view rawValue(PLOVENMenuAction action) {
    for (const auto& [candidate, raw] : rawValues) {
        if (candidate == action) return raw;
    }
    return {};
}

// The match is exact, including case: "delete" gives deleteSelection, while "deleteSelection"
// gives none.
std::optional<PLOVENMenuAction> menuActionFromRawValue(std::string_view raw) {
    for (const auto& [action, candidate] : rawValues) {
        if (candidate == raw) return action;
    }
    return std::nullopt;
}

bool isApplicationKeyAction(PLOVENMenuAction action) { return action == A::terminate; }

// Follows the command rather than the menu it stands in: Settings is placed under Edit but is not
// an editing command. The text field's perform relies on this to turn away everything else.
bool isEditAction(PLOVENMenuAction action) {
    switch (action) {
    case A::undo:
    case A::redo:
    case A::cut:
    case A::copy:
    case A::paste:
    case A::deleteSelection:
    case A::selectAll:
        return true;
    default:
        return false;
    }
}

// The editing commands count as window actions too, in addition to the five listed here.
bool isWindowAction(PLOVENMenuAction action) {
    if (isEditAction(action)) return true;
    switch (action) {
    case A::performClose:
    case A::toggleSidebar:
    case A::toggleFullScreen:
    case A::performMiniaturize:
    case A::performZoom:
        return true;
    default:
        return false;
    }
}

// Answers true for any action that is neither the sidebar toggle nor an editing command, even one
// such as createSession that is no window action. It therefore does not tell whether an action
// belongs to a window; isWindowAction does.
bool isWindowActionEnabled(PLOVENMenuAction action, const std::optional<PLOVENTextFieldState>& textField,
                           bool hasSidebar) {
    if (action == A::toggleSidebar) return hasSidebar;
    if (!isEditAction(action)) return true;
    // From here on the action is an editing command, which needs a text field to act on.
    if (!textField) return false;
    switch (action) {
    case A::undo: return textField->canUndo;
    case A::redo: return textField->canRedo;
    case A::cut:
    // A read-only field with selected text allows copying but neither cutting nor deleting.
    case A::deleteSelection: return !textField->isReadOnly && textField->hasSelection;
    case A::copy: return textField->hasSelection;
    case A::paste: return textField->canPaste;
    // Only selectAll gets here, and it is enabled in any text field, even an empty one.
    default: return true;
    }
}

// The list is built on the first call and shared by later ones, so the reference stays valid.
// Titles here are the starting ones; validateMenuItem supplies those that depend on the current
// state.
const std::vector<PLOVENMenu>& plovenMainMenu() {
    static const std::vector<PLOVENMenu> menus{
        {"File",
         {item(A::createSession, "New Session", "Ctrl+Shift+N"),
          item(A::createIndependentSessionWindow, "New Independent Session Window"), separator(),
          item(A::detachSelectedSession, "Detach This Session"),
          item(A::attachFilesToSelectedSession, "Attach Files\u2026", "Ctrl+Shift+A"), separator(),
          item(A::togglePinnedSelectedSession, "Pin Session"), item(A::toggleArchivedSelectedSession, "Archive Session"),
          separator(), item(A::exportSelectedSession, "Export Session\u2026", "Ctrl+Shift+E"), separator(),
          item(A::performClose, "Close Window", "Ctrl+W"), separator(), item(A::terminate, "Quit PLOVEN", "Ctrl+Q")}},
        {"Edit",
         {item(A::undo, "Undo", "Ctrl+Z"), item(A::redo, "Redo", "Ctrl+Shift+Z"), separator(), item(A::cut, "Cut", "Ctrl+X"),
          item(A::copy, "Copy", "Ctrl+C"), item(A::paste, "Paste", "Ctrl+V"), item(A::deleteSelection, "Delete"), separator(),
          item(A::selectAll, "Select All", "Ctrl+A"), separator(), item(A::showSettings, "Settings\u2026", "Ctrl+,")}},
        {"View",
         {hotKeyItem(A::toggleCompanionFromViewMenu, "Show PLOVEN Companion", "Ctrl+Alt+C"),
          hotKeyItem(A::toggleSessionWindowFromViewMenu, "Show Session Window", "Ctrl+Alt+S"), separator(),
          item(A::toggleSidebar, "Toggle Sidebar", "F9"), separator(),
          item(A::toggleFullScreen, "Enter Full Screen", "F11")}},
        {"Window",
         {item(A::performMiniaturize, "Minimize", "Ctrl+M"), item(A::performZoom, "Maximize")},
         true},
        {"Help",
         {item(A::showSetupAssistant, "PLOVEN Setup Assistant\u2026"),
          item(A::showAboutInstalledModels, "About Installed Models\u2026"),
          item(A::showAnnouncements, "News & Announcements\u2026"), separator(),
          item(A::showEndUserLicenceAgreement, "End User Licence Agreement\u2026"),
          item(A::showPrivacyNotice, "Privacy Notice\u2026"), item(A::showThirdPartyNotices, "Third-Party Notices\u2026"),
          separator(), item(A::exportRedactedDiagnostics, "Export Redacted Diagnostics\u2026"), separator(),
          item(A::showAboutPLOVEN, "About PLOVEN")}},
    };
    return menus;
}

// Each case sets only the fields that its action affects; the rest keep the defaults of
// PLOVENMenuItemState.
PLOVENMenuItemState validateMenuItem(PLOVENMenuAction action, const PLOVENMenuValidationInput& input) {
    PLOVENMenuItemState state;
    const auto& session = input.selectedSession;
    switch (action) {
    case A::toggleCompanionFromViewMenu:
        // The check mark and the enabling are independent: an enabled companion whose feature is
        // off shows as checked but cannot be chosen.
        state.checked = input.companionEnabled;
        state.enabled = input.companionFeatureEnabled && !input.isTerminating;
        break;
    case A::toggleSessionWindowFromViewMenu:
        state.enabled = !input.isTerminating;
        break;
    case A::togglePinnedSelectedSession:
        // The condition groups as (session && isPinned), so having no session gives "Pin Session",
        // disabled by the next line. An archived pinned session reads "Unpin Session" and is
        // disabled as well.
        state.title = session && session->isPinned ? "Unpin Session" : "Pin Session";
        state.enabled = session && !session->isArchived;
        break;
    case A::toggleArchivedSelectedSession:
        state.title = session && session->isArchived ? "Restore Session" : "Archive Session";
        // An archived session must stay enabled here, since this same item restores it.
        state.enabled = session.has_value();
        break;
    case A::showAnnouncements:
        state.title = announcementsMenuTitle(input.unreadAnnouncements);
        break;
    case A::attachFilesToSelectedSession:
        state.enabled = session && !session->isArchived;
        break;
    case A::detachSelectedSession:
    case A::exportSelectedSession:
        state.enabled = session.has_value();
        break;
    default:
        // Editing and window commands come here too; their enabling is decided by
        // isWindowActionEnabled.
        break;
    }
    return state;
}

// Zero or a negative count gives the plain title; 3 adds " (3)" after it.
std::string announcementsMenuTitle(int unreadCount) {
    if (unreadCount < 1) return "News & Announcements\u2026";
    return "News & Announcements\u2026 (" + std::to_string(unreadCount) + ")";
}

}  // namespace ploven
