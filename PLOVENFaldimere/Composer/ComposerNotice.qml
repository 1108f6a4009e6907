// A composer notice: a warning line whose text can be selected.
import QtQuick
import PLOVEN.Faldimere.Theme

TextEdit {
    required property PLOVENThemeEnvironment environment

    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font: environment.typography.font("caption")
    color: environment.theme.warningText
}
