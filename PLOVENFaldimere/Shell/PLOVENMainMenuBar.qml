// The application's menu bar inside a window: the menus of the application's menu model, each item
// enabled, checked and titled when its menu opens, and the items' keys as window shortcuts. The window
// answers its own actions (closing, minimising, zooming, full screen, its sidebar, and the editing
// commands of the focused text field); every other command goes to the application, which acts on the
// key window's session.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Theme

MenuBar {
    id: root

    required property PLOVENMainMenuModel menuModel
    required property PLOVENThemeEnvironment environment
    required property Window window
    property bool hasSidebar: false
    signal sidebarToggleRequested()

    readonly property plovenTheme theme: root.environment.theme

    objectName: "main-menu-bar"
    font: root.environment.typography.font("body")

    function windowActionState(action) {
        return root.menuModel.isWindowActionEnabled(action, root.window.activeFocusItem, root.hasSidebar);
    }

    function performWindowAction(action) {
        switch (action) {
        case "performClose": root.window.close(); break;
        case "performMiniaturize": root.window.showMinimized(); break;
        case "performZoom":
            if (root.window.visibility === Window.Maximized) root.window.showNormal(); else root.window.showMaximized();
            break;
        case "toggleFullScreen":
            if (root.window.visibility === Window.FullScreen) root.window.showNormal(); else root.window.showFullScreen();
            break;
        case "toggleSidebar": root.sidebarToggleRequested(); break;
        default: root.menuModel.performEditAction(action, root.window.activeFocusItem); break;
        }
    }

    function activate(entry) {
        if (entry.windowAction) {
            if (root.windowActionState(entry.action)) root.performWindowAction(entry.action);
        } else {
            root.menuModel.trigger(entry.action);
        }
    }

    Component {
        id: menuComponent
        Menu {
            id: menu
            property var entry
            property var windowItems: []
            title: menu.entry.title
            font: root.font
            // Escape or a press elsewhere closes the menu but leaves the bar in its open mode while the
            // pointer rests on the title: the next title the pointer reached opened, and the click on
            // it closed it again. The bar leaves that mode as when the title is clicked, which is the
            // close that gives the title the focus.
            onClosed: Qt.callLater(() => { // qmllint disable type
                const title = root.titleOf(menu);
                if (title && title.highlighted && !title.activeFocus && !root.hasOpenMenu()) title.triggered();
            })
            objectName: "menu-" + menu.entry.title.toLowerCase()
            onAboutToShow: {
                for (let i = 0; i < menu.count; ++i) {
                    const item = menu.itemAt(i);
                    if (item && item.entry !== undefined) item.refresh();
                }
                if (menu.entry.listsWindows) menu.listWindows();
                // The menu is as wide as its widest item, titles and keys included.
                let widest = 0;
                for (let i = 0; i < menu.count; ++i) widest = Math.max(widest, menu.itemAt(i).implicitWidth);
                menu.width = widest + menu.leftPadding + menu.rightPadding;
            }
            function listWindows() {
                for (const old of menu.windowItems) menu.removeItem(old);
                const created = [];
                const titles = root.menuModel.openWindowTitles();
                if (titles.length > 0) {
                    const line = separatorComponent.createObject(menu.contentItem);
                    menu.addItem(line);
                    created.push(line);
                }
                for (let i = 0; i < titles.length; ++i) {
                    const windowItem = windowItemComponent.createObject(menu.contentItem, { text: titles[i], index: i });
                    menu.addItem(windowItem);
                    created.push(windowItem);
                }
                menu.windowItems = created;
            }
            // The items belong to the menu's list (adding them places them in it): made without a
            // parent, nothing held them, and a garbage collection after the menu first opened took
            // them all.
            Component.onCompleted: {
                for (const item of menu.entry.items) {
                    menu.addItem(item.separator ? separatorComponent.createObject(menu.contentItem)
                                                : itemComponent.createObject(menu.contentItem, { entry: item }));
                    // The application holds the keys that work in every window.
                    if (!item.separator && item.shortcut.length > 0 && !item.editAction && !item.applicationKey)
                        shortcutComponent.createObject(root, { entry: item });
                }
            }
        }
    }

    function titleOf(menu) {
        for (let i = 0; i < root.count; ++i) {
            if (root.menuAt(i) === menu) return root.itemAt(i);
        }
        return null;
    }

    function hasOpenMenu() {
        for (let i = 0; i < root.count; ++i) {
            if (root.menuAt(i).opened) return true;
        }
        return false;
    }

    Component {
        id: itemComponent
        MenuItem {
            id: menuItem
            property var entry
            objectName: "menu-item-" + menuItem.entry.action
            text: menuItem.entry.title
            function refresh() {
                if (menuItem.entry.windowAction) {
                    menuItem.enabled = root.windowActionState(menuItem.entry.action);
                    return;
                }
                const state = root.menuModel.validate(menuItem.entry.action);
                menuItem.enabled = state.enabled;
                menuItem.checkable = state.checkable;
                menuItem.checked = state.checked;
                menuItem.text = state.title !== undefined ? state.title : menuItem.entry.title;
            }
            onTriggered: root.activate(menuItem.entry)
            // The title after the check mark's column where the item can carry one, the keys (a shortcut
            // or a desktop-wide hot key) in the column at the end.
            contentItem: Item {
                readonly property real checkColumn: menuItem.checkable && menuItem.indicator
                                                    ? menuItem.indicator.width + menuItem.spacing : 0
                implicitWidth: checkColumn + label.implicitWidth + keys.implicitWidth + 3 * root.theme.contentSpacing
                implicitHeight: label.implicitHeight
                Label {
                    id: label
                    anchors.left: parent.left
                    anchors.leftMargin: parent.checkColumn
                    anchors.verticalCenter: parent.verticalCenter
                    text: menuItem.text
                    textFormat: Text.PlainText
                    font: menuItem.font
                    color: menuItem.highlighted ? root.theme.raisedSurface : root.theme.primaryText
                    opacity: menuItem.enabled ? 1 : 0.45
                }
                Label {
                    id: keys
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: menuItem.entry.keysText
                    textFormat: Text.PlainText
                    font: menuItem.font
                    color: menuItem.highlighted ? root.theme.raisedSurface : root.theme.secondaryText
                    opacity: menuItem.enabled ? 1 : 0.45
                }
            }
        }
    }

    Component {
        id: windowItemComponent
        MenuItem {
            property int index
            onTriggered: root.menuModel.raiseWindow(index)
        }
    }

    Component {
        id: separatorComponent
        MenuSeparator {}
    }

    Component {
        id: shortcutComponent
        Shortcut {
            property var entry
            sequence: entry.shortcut
            context: Qt.WindowShortcut
            onActivated: root.activate(entry)
        }
    }

    Component.onCompleted: {
        for (const entry of root.menuModel.menus)
            root.addMenu(menuComponent.createObject(root, { entry: entry }));
    }
}
