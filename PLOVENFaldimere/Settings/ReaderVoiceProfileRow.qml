// One saved voice profile: its name (marked "Current" while it equals the reader settings), its voice,
// its numbers, "Apply" and a menu to rename or delete it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

RowLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ReaderSettingsModel reader
    required property string profileID
    required property string name
    required property bool isCurrent
    required property string voiceDescription
    required property bool voiceMissing
    required property string valuesText

    readonly property plovenTheme theme: root.environment.theme

    objectName: "reader-profile-" + root.profileID
    Layout.fillWidth: true
    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 4
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Label {
                width: Math.min(implicitWidth, parent.width)
                text: root.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("headline")
                color: root.theme.primaryText
            }
            Label {
                objectName: "reader-profile-current-" + root.profileID
                visible: root.isCurrent
                text: "\u2713 " + qsTr("Current")
                textFormat: Text.PlainText
                font: root.environment.typography.font("caption")
                color: root.theme.positive
            }
        }
        Label {
            Layout.fillWidth: true
            text: root.voiceDescription
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.voiceMissing ? root.theme.warningText : root.theme.secondaryText
        }
        SettingsNote {
            environment: root.environment
            text: root.valuesText
        }
    }
    PLOVENButton {
        objectName: "reader-profile-apply-" + root.profileID
        Layout.alignment: Qt.AlignTop
        environment: root.environment
        text: qsTr("Apply")
        onClicked: root.reader.applyProfile(root.profileID)
    }
    PLOVENButton {
        id: manage
        objectName: "reader-profile-manage-" + root.profileID
        Layout.alignment: Qt.AlignTop
        environment: root.environment
        text: "\u22ef"
        Accessible.name: qsTr("Manage ") + root.name
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Manage ") + root.name
        onClicked: menu.popup(manage, 0, manage.height)
        Menu {
            id: menu
            MenuItem {
                objectName: "reader-profile-rename-" + root.profileID
                text: qsTr("Rename\u2026")
                font: root.environment.typography.font("body")
                onTriggered: root.reader.beginRenamingProfile(root.profileID)
            }
            MenuItem {
                objectName: "reader-profile-delete-" + root.profileID
                text: qsTr("Delete")
                font: root.environment.typography.font("body")
                onTriggered: root.reader.deleteProfile(root.profileID)
            }
        }
    }
}
