// Read-only text of the inspector that the user can select and copy; it wraps at its width.
import QtQuick

TextEdit {
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    activeFocusOnPress: false
}
