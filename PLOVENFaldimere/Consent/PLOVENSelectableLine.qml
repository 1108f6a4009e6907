// One line of monospaced, selectable text (a repository, a revision) that the user can copy.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

TextEdit {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string textStyle

    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.WrapAnywhere
    color: root.environment.theme.primaryText
    selectionColor: root.environment.theme.selection
    font: root.environment.typography.font(root.textStyle, -1, "monospaced")
    Layout.fillWidth: true
}
