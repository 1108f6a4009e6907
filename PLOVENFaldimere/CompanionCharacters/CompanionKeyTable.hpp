#pragma once

// The keys a global shortcut can name. Stored shortcuts number keys as the original key codes (A is 0,
// S is 1, C is 8, Return is 36, F5 is 96 ...), so that stored values and backups stay readable on every
// system; this table maps each code to the Qt key that the recorder sees and to the X11 key symbol that
// a key grab needs.

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

struct CompanionKey {
    std::uint32_t keyCode = 0;
    int qtKey = 0;
    std::uint32_t keysym = 0;
    // The label of keys without a character of their own ("Return", "F5", "←"); empty for character keys.
    const char* specialLabel = "";
    // The key's character without modifiers; 0 for special keys.
    char character = 0;
};

// The key of a stored key code; none for a code no key here has.
std::optional<CompanionKey> companionKey(std::uint32_t keyCode);
// The key the recorder sees; a shifted symbol of the US layout ("!", "+") names its unshifted key.
std::optional<CompanionKey> companionKeyForQtKey(int qtKey);
// "Return" for special keys, the upper-cased character for the others.
std::string companionKeyLabel(const CompanionKey& key);

}  // namespace ploven
