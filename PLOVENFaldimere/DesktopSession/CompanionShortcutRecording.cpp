// The shortcut a key press types: the one part of the shortcut value that needs the window system's
// key events, so it stays with the desktop session while the value itself is plain.

#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"

#include "PLOVENFaldimere/CompanionCharacters/CompanionKeyTable.hpp"

#include <QKeyEvent>

namespace ploven {

std::optional<CompanionShortcut> CompanionShortcut::recording(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return std::nullopt;
    const auto key = companionKeyForQtKey(event.key());
    if (!key) return std::nullopt;
    const Qt::KeyboardModifiers flags = event.modifiers();
    std::uint32_t bits = 0;
    if (flags & Qt::MetaModifier) bits |= command;
    if (flags & Qt::AltModifier) bits |= option;
    if (flags & Qt::ControlModifier) bits |= control;
    if (flags & Qt::ShiftModifier) bits |= shift;
    CompanionShortcut shortcut{key->keyCode, bits, companionKeyLabel(*key)};
    if (!shortcut.isValid()) return std::nullopt;
    return shortcut;
}

}  // namespace ploven
