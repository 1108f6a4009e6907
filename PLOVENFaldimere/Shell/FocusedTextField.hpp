#pragma once

// The focused item of a window as the target of the editing commands: a Qt Quick text input or text
// edit (a text field, a text area, a spin box's text), known by its type rather than by the methods it
// happens to have. Main thread.

#include "PLOVENFaldimere/Shell/PLOVENMainMenu.hpp"

#include <optional>

class QObject;

namespace ploven::focusedTextField {

// None when `item` is no text input or text edit (or is none).
std::optional<PLOVENTextFieldState> state(const QObject* item);
// Runs an editing command on `item` when the command applies to it; false when it does not.
bool perform(PLOVENMenuAction action, QObject* item);

}  // namespace ploven::focusedTextField
