/*
 * Holds one constant table of keys and finds entries in it by stored key code or by Qt key. A
 * second table maps the Qt keys of shifted symbols to key codes, which are then looked up in the
 * first. Both searches return a copy of the entry, whose label points to a string literal and so
 * outlives the copy. Within the table every key code and every Qt key occurs once, which makes the
 * first match the only one; a new entry must keep that.
 */
#include "PLOVENFaldimere/CompanionCharacters/CompanionKeyTable.hpp"

#include <Qt>

#include <array>
#include <cctype>
#include <utility>

namespace ploven {

namespace {

// Derives the Qt key and the X11 symbol from one character, which works because both number
// printable ASCII by its character codes. They differ for letters: Qt uses the upper-case code,
// X11 the lower-case one for the unshifted key. So 'c' with code 8 gets the Qt key 0x43 and the
// symbol 0x63.
constexpr CompanionKey characterKey(std::uint32_t code, char character) {
    // Digits and punctuation pass unchanged, since Qt's value for them is the character itself.
    const int qtKey = character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character;
    return {code, qtKey, static_cast<std::uint32_t>(static_cast<unsigned char>(character)), "", character};
}

// The character 0 marks the entry as special and makes companionKeyLabel() use the label. Space is
// entered this way too, although it types a character, so that it shows as "Space" and not as a
// blank.
constexpr CompanionKey specialKey(std::uint32_t code, int qtKey, std::uint32_t keysym, const char* label) {
    return {code, qtKey, keysym, label, 0};
}

// Modifier keys and Escape are here so that the recorder can tell them from keys it does not know;
// a shortcut on them is never valid.
const std::array keys{
    characterKey(0, 'a'), characterKey(1, 's'), characterKey(2, 'd'), characterKey(3, 'f'), characterKey(4, 'h'),
    characterKey(5, 'g'), characterKey(6, 'z'), characterKey(7, 'x'), characterKey(8, 'c'), characterKey(9, 'v'),
    characterKey(11, 'b'), characterKey(12, 'q'), characterKey(13, 'w'), characterKey(14, 'e'), characterKey(15, 'r'),
    characterKey(16, 'y'), characterKey(17, 't'), characterKey(18, '1'), characterKey(19, '2'), characterKey(20, '3'),
    characterKey(21, '4'), characterKey(22, '6'), characterKey(23, '5'), characterKey(24, '='), characterKey(25, '9'),
    characterKey(26, '7'), characterKey(27, '-'), characterKey(28, '8'), characterKey(29, '0'), characterKey(30, ']'),
    characterKey(31, 'o'), characterKey(32, 'u'), characterKey(33, '['), characterKey(34, 'i'), characterKey(35, 'p'),
    characterKey(37, 'l'), characterKey(38, 'j'), characterKey(39, '\''), characterKey(40, 'k'), characterKey(41, ';'),
    characterKey(42, '\\'), characterKey(43, ','), characterKey(44, '/'), characterKey(45, 'n'), characterKey(46, 'm'),
    characterKey(47, '.'), characterKey(50, '`'),
    specialKey(36, Qt::Key_Return, 0xff0d, "Return"), specialKey(76, Qt::Key_Enter, 0xff8d, "Enter"),
    specialKey(48, Qt::Key_Tab, 0xff09, "Tab"), specialKey(49, Qt::Key_Space, 0x20, "Space"),
    specialKey(51, Qt::Key_Backspace, 0xff08, "Delete"), specialKey(117, Qt::Key_Delete, 0xffff, "Forward Delete"),
    specialKey(123, Qt::Key_Left, 0xff51, "\u2190"), specialKey(124, Qt::Key_Right, 0xff53, "\u2192"),
    specialKey(125, Qt::Key_Down, 0xff54, "\u2193"), specialKey(126, Qt::Key_Up, 0xff52, "\u2191"),
    specialKey(115, Qt::Key_Home, 0xff50, "Home"), specialKey(119, Qt::Key_End, 0xff57, "End"),
    specialKey(116, Qt::Key_PageUp, 0xff55, "Page Up"), specialKey(121, Qt::Key_PageDown, 0xff56, "Page Down"),
    specialKey(122, Qt::Key_F1, 0xffbe, "F1"), specialKey(120, Qt::Key_F2, 0xffbf, "F2"),
    specialKey(99, Qt::Key_F3, 0xffc0, "F3"), specialKey(118, Qt::Key_F4, 0xffc1, "F4"),
    specialKey(96, Qt::Key_F5, 0xffc2, "F5"), specialKey(97, Qt::Key_F6, 0xffc3, "F6"),
    specialKey(98, Qt::Key_F7, 0xffc4, "F7"), specialKey(100, Qt::Key_F8, 0xffc5, "F8"),
    specialKey(101, Qt::Key_F9, 0xffc6, "F9"), specialKey(109, Qt::Key_F10, 0xffc7, "F10"),
    specialKey(103, Qt::Key_F11, 0xffc8, "F11"), specialKey(111, Qt::Key_F12, 0xffc9, "F12"),
    specialKey(105, Qt::Key_F13, 0xffca, "F13"), specialKey(107, Qt::Key_F14, 0xffcb, "F14"),
    specialKey(113, Qt::Key_F15, 0xffcc, "F15"), specialKey(106, Qt::Key_F16, 0xffcd, "F16"),
    specialKey(64, Qt::Key_F17, 0xffce, "F17"), specialKey(79, Qt::Key_F18, 0xffcf, "F18"),
    specialKey(80, Qt::Key_F19, 0xffd0, "F19"), specialKey(90, Qt::Key_F20, 0xffd1, "F20"),
    specialKey(53, Qt::Key_Escape, 0xff1b, "Escape"), specialKey(55, Qt::Key_Meta, 0xffeb, "Super"),
    specialKey(56, Qt::Key_Shift, 0xffe1, "Shift"), specialKey(57, Qt::Key_CapsLock, 0xffe5, "Caps Lock"),
    specialKey(58, Qt::Key_Alt, 0xffe9, "Alt"), specialKey(59, Qt::Key_Control, 0xffe3, "Control"),
};

// Qt names the symbol a shifted key types; the shortcut names the key.
const std::array<std::pair<int, std::uint32_t>, 22> shiftedSymbols{{
    {Qt::Key_Exclam, 18}, {Qt::Key_At, 19}, {Qt::Key_NumberSign, 20}, {Qt::Key_Dollar, 21},
    {Qt::Key_Percent, 23}, {Qt::Key_AsciiCircum, 22}, {Qt::Key_Ampersand, 26}, {Qt::Key_Asterisk, 28},
    {Qt::Key_ParenLeft, 25}, {Qt::Key_ParenRight, 29}, {Qt::Key_Underscore, 27}, {Qt::Key_Plus, 24},
    {Qt::Key_BraceLeft, 33}, {Qt::Key_BraceRight, 30}, {Qt::Key_Bar, 42}, {Qt::Key_Colon, 41},
    {Qt::Key_QuoteDbl, 39}, {Qt::Key_Less, 43}, {Qt::Key_Greater, 47}, {Qt::Key_Question, 44},
    {Qt::Key_AsciiTilde, 50}, {Qt::Key_Backtab, 48},
}};

}  // namespace

// Code 0 is a real key, 'a', so a missing key has to be an empty optional and cannot be told by a
// zero. Codes may have gaps: 10, for example, has no entry.
std::optional<CompanionKey> companionKey(std::uint32_t keyCode) {
    for (const auto& key : keys) {
        if (key.keyCode == keyCode) return key;
    }
    return std::nullopt;
}

// Tries the keys' own Qt values first, which settles letters whether or not Shift is held, as Qt
// reports the same key for both.
std::optional<CompanionKey> companionKeyForQtKey(int qtKey) {
    for (const auto& key : keys) {
        if (key.qtKey == qtKey) return key;
    }
    // "!" is not in the key table; it maps to code 18 and so returns the key '1'. Backtab, which
    // Qt reports for Shift and Tab, returns Tab in the same way. The symbol table's declared size
    // must match its entries: a spare slot would be {0, 0} and turn Qt key 0 into the key 'a'.
    for (const auto& [symbol, keyCode] : shiftedSymbols) {
        if (symbol == qtKey) return companionKey(keyCode);
    }
    return std::nullopt;
}

// The label is meant for display and differs from `character`: 'c' becomes "C", while '1' and '/'
// stay as they are.
std::string companionKeyLabel(const CompanionKey& key) {
    if (key.character == 0) return key.specialLabel;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key.character))));
}

}  // namespace ploven
