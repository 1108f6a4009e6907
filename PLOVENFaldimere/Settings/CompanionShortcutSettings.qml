// The settings section of one global shortcut: its title, the fixed shortcut or the direct shortcut's
// record, clear and restore controls, the status line, the description and the footnote. Everything it
// shows and does goes through the shortcut manager.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Settings
import PLOVEN.Faldimere.Theme

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionShortcutManager manager
    // "general" or "ploven".
    required property string target

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    spacing: 8
    Component.onDestruction: section.cancelRecording()

    CompanionShortcutSettingsModel {
        id: section
        manager: root.manager
        target: root.target
    }

    Label {
        Layout.fillWidth: true
        text: section.title
        textFormat: Text.PlainText
        font: root.typography.font("headline")
        color: root.theme.primaryText
    }

    Label {
        objectName: "companion-shortcut-fixed"
        visible: section.isFixed
        text: section.shortcutText
        textFormat: Text.PlainText
        font: root.typography.font("body")
        color: root.theme.primaryText
    }

    RowLayout {
        visible: !section.isFixed
        spacing: root.theme.contentSpacing

        Item {
            visible: section.showsRecorder
            implicitWidth: 220
            implicitHeight: 30

            Loader {
                anchors.fill: parent
                active: section.showsRecorder
                // qmllint disable unqualified
                sourceComponent: CompanionShortcutRecorder {
                    objectName: "companion-shortcut-recorder"
                    manager: root.manager
                    Accessible.role: Accessible.EditableText
                    Accessible.name: qsTr("Record Companion shortcut")
                    Accessible.description: qsTr("Press a key with Alt, Ctrl or Super. Escape cancels recording.")
                }
                // qmllint enable unqualified
            }
            Label {
                anchors.centerIn: parent
                text: qsTr("Press shortcut\u2026")
                textFormat: Text.PlainText
                color: root.theme.primaryText
            }
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: "transparent"
                border.color: root.theme.accent
                border.width: 2
            }
        }

        PLOVENButton {
            objectName: "companion-shortcut-record"
            visible: !section.showsRecorder
            environment: root.environment
            text: section.shortcutText
            enabled: section.recordEnabled
            Accessible.name: section.recordAccessibilityLabel
            onClicked: section.record()
        }
        PLOVENButton {
            objectName: "companion-shortcut-clear"
            environment: root.environment
            text: qsTr("Clear")
            enabled: section.clearEnabled
            onClicked: section.clear()
        }
        PLOVENButton {
            objectName: "companion-shortcut-restore-default"
            environment: root.environment
            text: qsTr("Restore Default")
            enabled: section.restoreDefaultEnabled
            onClicked: section.restoreDefault()
        }
    }

    Label {
        objectName: section.statusIdentifier
        Layout.fillWidth: true
        text: section.statusText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("caption")
        color: root.theme.secondaryText
    }
    Label {
        Layout.fillWidth: true
        text: section.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("caption")
        color: root.theme.secondaryText
    }
    Label {
        Layout.fillWidth: true
        text: section.footnote
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("caption")
        color: root.theme.secondaryText
    }
}
