// The prompt editor: plain text, Return inserts a line break and Ctrl+Return sends (as the Send
// button's shortcut); files dropped on it are attached instead of inserted.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Composer

ScrollView {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ComposerViewModel viewModel
    readonly property plovenTheme theme: root.environment.theme
    readonly property alias textArea: editor

    objectName: "message-composer-scroll"
    clip: true

    // Only a draft longer than the editor takes the wheel: a shorter one leaves it to the composer, which
    // may have to scroll to show Send.
    readonly property bool scrollable: root.contentHeight > root.availableHeight + 0.5
    wheelEnabled: root.scrollable
    Binding {
        target: root.contentItem
        property: "interactive"
        value: root.scrollable
    }

    TextArea {
        id: editor

        objectName: "message-composer"
        Accessible.name: "Message PLOVEN"
        Accessible.description: "Enter the next request or drop supported files to attach them to the selected Session"
        text: root.viewModel.draft
        readOnly: root.viewModel.isArchived
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        selectByMouse: true
        leftPadding: 11
        rightPadding: 11
        topPadding: 9
        bottomPadding: 9
        font: root.environment.typography.font("body")
        color: root.theme.primaryText
        selectionColor: root.theme.selection
        placeholderText: "Message PLOVEN…"
        placeholderTextColor: root.theme.secondaryText
        background: null

        onTextChanged: if (text !== root.viewModel.draft) root.viewModel.draft = text

        Keys.onPressed: function (event) {
            if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                return
            // Ctrl stands where Command stands on the keyboards the shortcut was made for.
            if ((event.modifiers & Qt.ControlModifier) && !(event.modifiers & (Qt.ShiftModifier | Qt.AltModifier))) {
                event.accepted = true
                if (root.viewModel.isSendEnabled)
                    root.viewModel.submitCurrentRequest()
            }
        }
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: function (drag) {
            if (drag.hasUrls) {
                root.viewModel.isDroppingAttachments = true
                drag.accepted = true
            }
        }
        onExited: root.viewModel.isDroppingAttachments = false
        onDropped: function (drop) {
            drop.accepted = root.viewModel.dropFiles(drop.urls)
        }
    }
}
