// An explanatory note under a control: the caption style in the secondary colour, wrapped.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Label {
    id: root

    required property PLOVENThemeEnvironment environment
    // Draws the note in the warning colour instead.
    property bool warns: false

    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: root.environment.typography.font("caption")
    color: root.warns ? root.environment.theme.warningText : root.environment.theme.secondaryText
}
