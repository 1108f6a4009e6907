/*
 * Feeds the menu bar's QML with plain variants built from plovenMainMenu() and carries its choices
 * back to C++. Actions cross the boundary as raw strings; the methods that receive one parse it
 * with menuActionFromRawValue, and an unknown string does nothing. Commands go through trigger to
 * the handler, while window actions are checked and edit actions performed against the focused
 * item that QML passes in.
 */
#include "PLOVENFaldimere/Shell/PLOVENMainMenuModel.hpp"

#include "PLOVENFaldimere/Shell/FocusedTextField.hpp"

#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWindow>

namespace ploven {

namespace {

// A string_view need not end in a null character, so the length is passed along.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The Window menu's titles and the index given to raiseWindow both come from this one filter. A
// change here must keep serving both, or a click would raise a different window from the one
// named.
QList<QWindow*> openWindows() {
    QList<QWindow*> windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && !window->title().isEmpty()) windows.append(window);
    }
    return windows;
}

}  // namespace

PLOVENMainMenuModel::PLOVENMainMenuModel(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
    // A window's own shortcuts give way to its alerts, and some windows have no menu bar.
    for (const auto& menu : plovenMainMenu()) {
        for (const auto& item : menu.items) {
            if (!item.action || !isApplicationKeyAction(*item.action) || item.shortcut.empty()) continue;
            // The shortcut belongs to this model and ends with it. It calls trigger rather than
            // the handler, so the key passes the same validation as a click on the item.
            new QShortcut(QKeySequence(qt(item.shortcut)), this, [this, action = qt(rawValue(*item.action))] {
                trigger(action);
            }, Qt::ApplicationShortcut);
        }
    }
}

QVariantList PLOVENMainMenuModel::menus() const {
    QVariantList menus;
    for (const auto& menu : plovenMainMenu()) {
        QVariantList items;
        for (const auto& item : menu.items) {
            // A separator is sent with an empty action and "separator" true. An item that has only
            // a hot key keeps "shortcut" empty and shows the hot key in "keysText", so QML has
            // text to display but no key to bind.
            items.append(QVariantMap{{"action", item.action ? qt(rawValue(*item.action)) : QString()},
                                     {"title", qt(item.title)},
                                     {"shortcut", qt(item.shortcut)},
                                     {"keysText", qt(item.shortcut.empty() ? item.hotKey : item.shortcut)},
                                     {"separator", !item.action.has_value()},
                                     {"windowAction", item.action && isWindowAction(*item.action)},
                                     {"editAction", item.action && isEditAction(*item.action)},
                                     {"applicationKey", item.action && isApplicationKeyAction(*item.action)}});
        }
        menus.append(QVariantMap{{"title", qt(menu.title)}, {"listsWindows", menu.listsWindows}, {"items", items}});
    }
    return menus;
}

// An unknown action, or a handler without a validate function, yields the default state: enabled
// and not checkable. A state whose "checked" is set to false gives checkable true and checked
// false; one left unset gives false for both.
QVariantMap PLOVENMainMenuModel::validate(const QString& action) const {
    const auto parsed = menuActionFromRawValue(action.toStdString());
    PLOVENMenuItemState state;
    if (parsed && handler_.validate) state = handler_.validate(*parsed);
    QVariantMap result{{"enabled", state.enabled}, {"checkable", state.checked.has_value()},
                       {"checked", state.checked.value_or(false)}};
    // The key is present only when validation retitles the item; without it the title from menus()
    // stands.
    if (state.title) result.insert("title", qt(*state.title));
    return result;
}

bool PLOVENMainMenuModel::isWindowActionEnabled(const QString& action, QObject* focusItem, bool hasSidebar) const {
    const auto parsed = menuActionFromRawValue(action.toStdString());
    return parsed && isWindowAction(*parsed) &&
           ploven::isWindowActionEnabled(*parsed, focusedTextField::state(focusItem), hasSidebar);
}

void PLOVENMainMenuModel::performEditAction(const QString& action, QObject* focusItem) {
    if (const auto parsed = menuActionFromRawValue(action.toStdString())) focusedTextField::perform(*parsed, focusItem);
}

void PLOVENMainMenuModel::trigger(const QString& action) {
    const auto parsed = menuActionFromRawValue(action.toStdString());
    // A window action is refused here even if QML sends it, since the handler is not meant to
    // receive one.
    if (!parsed || isWindowAction(*parsed) || !handler_.perform) return;
    if (handler_.validate && !handler_.validate(*parsed).enabled) return;
    handler_.perform(*parsed);
}

QStringList PLOVENMainMenuModel::openWindowTitles() const {
    QStringList titles;
    for (const QWindow* window : openWindows()) titles.append(window->title());
    return titles;
}

// The list is built anew, so the index counts among the windows open now; one that is out of range
// is ignored.
void PLOVENMainMenuModel::raiseWindow(int index) {
    const QList<QWindow*> windows = openWindows();
    if (index < 0 || index >= windows.size()) return;
    windows[index]->show();
    windows[index]->raise();
    windows[index]->requestActivate();
}

}  // namespace ploven
