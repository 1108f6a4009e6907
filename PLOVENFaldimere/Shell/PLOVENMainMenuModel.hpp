#pragma once

// The menu bar's side of the application object: the menus to lay out, each item's state when its menu
// opens or its key is pressed, and the commands. Items of window actions are answered by the window's
// QML; every other command is validated again before it runs, so a key press of a disabled item does
// nothing. It holds the keys that work in every window of the application itself. Main thread only.

#include "PLOVENFaldimere/Shell/PLOVENMainMenu.hpp"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <functional>

namespace ploven {

class PLOVENMainMenuModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's menu is handed to its windows.")
    Q_PROPERTY(QVariantList menus READ menus CONSTANT)

public:
    struct Handler {
        std::function<PLOVENMenuItemState(PLOVENMenuAction)> validate;
        std::function<void(PLOVENMenuAction)> perform;
    };

    explicit PLOVENMainMenuModel(Handler handler, QObject* parent = nullptr);

    // [{title, listsWindows, items: [{action, title, shortcut, separator, windowAction, editAction}]}]
    QVariantList menus() const;
    // Whether a window action applies in a window whose focused item is `focusItem`.
    Q_INVOKABLE bool isWindowActionEnabled(const QString& action, QObject* focusItem, bool hasSidebar) const;
    // Runs an editing command on the focused item when it is a text field the command applies to.
    Q_INVOKABLE void performEditAction(const QString& action, QObject* focusItem);
    // {enabled, checkable, checked, title}
    Q_INVOKABLE QVariantMap validate(const QString& action) const;
    // Runs the command when its validation enables it.
    Q_INVOKABLE void trigger(const QString& action);
    // The visible windows' titles, in the order of the application's windows, for the Window menu.
    Q_INVOKABLE QStringList openWindowTitles() const;
    Q_INVOKABLE void raiseWindow(int index);

private:
    Handler handler_;
};

}  // namespace ploven
