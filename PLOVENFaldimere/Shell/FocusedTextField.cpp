/*
 * Reads the editing state of a Qt Quick text item through its property names and runs editing
 * commands on it through its method names. A command first passes the menu's own enablement rule,
 * fed with the item's state at that moment, and only then reaches the item.
 */
#include "PLOVENFaldimere/Shell/FocusedTextField.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QObject>
#include <QString>

namespace ploven::focusedTextField {

namespace {

bool isTextField(const QObject* item) {
    // Matches through the meta-object, so types derived from these two count as well.
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

}  // namespace

std::optional<PLOVENTextFieldState> state(const QObject* item) {
    if (!isTextField(item)) return std::nullopt;
    return PLOVENTextFieldState{
        .isReadOnly = item->property("readOnly").toBool(),
        .hasSelection = !item->property("selectedText").toString().isEmpty(),
        .canUndo = item->property("canUndo").toBool(),
        .canRedo = item->property("canRedo").toBool(),
        .canPaste = item->property("canPaste").toBool(),
    };
}

bool perform(PLOVENMenuAction action, QObject* item) {
    // The last argument is the sidebar flag, which no editing command reads. A null or non-text
    // item has no state, which disables every editing command, so the code below can use the item
    // freely.
    if (!isEditAction(action) || !isWindowActionEnabled(action, state(item), false)) return false;
    using A = PLOVENMenuAction;
    switch (action) {
    case A::undo: return QMetaObject::invokeMethod(item, "undo");
    case A::redo: return QMetaObject::invokeMethod(item, "redo");
    case A::cut: return QMetaObject::invokeMethod(item, "cut");
    case A::copy: return QMetaObject::invokeMethod(item, "copy");
    case A::paste: return QMetaObject::invokeMethod(item, "paste");
    case A::selectAll: return QMetaObject::invokeMethod(item, "selectAll");
    case A::deleteSelection: {
        // The Delete key removes the selection: the item's selection start and end can still hold
        // their values from before an undo, and would remove nothing.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(item, &press);
        QCoreApplication::sendEvent(item, &release);
        return press.isAccepted();
    }
    default: return false;
    }
}

}  // namespace ploven::focusedTextField
