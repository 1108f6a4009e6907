// The catalogue's colour names (a status tone or a label colour) in the theme.
import QtQuick
import PLOVEN.Faldimere.Theme

QtObject {
    id: root

    required property PLOVENThemeEnvironment environment

    readonly property plovenTheme theme: root.environment.theme

    // "standard", "secondary", "orange", "green" or "red".
    function colour(name) {
        switch (name) {
        case "secondary": return root.theme.secondaryText
        case "orange": return root.theme.warningText
        case "green": return root.theme.positive
        case "red": return root.theme.warningText
        default: return root.theme.primaryText
        }
    }

    // A status tone of the table.
    function tone(name) {
        switch (name) {
        case "success": return root.theme.positive
        case "warning": return root.theme.warningText
        case "error": return root.theme.warningText
        case "activity": return root.theme.accent
        default: return root.theme.secondaryText
        }
    }

    function tinted(colour, opacity) { return Qt.rgba(colour.r, colour.g, colour.b, opacity) }
}
