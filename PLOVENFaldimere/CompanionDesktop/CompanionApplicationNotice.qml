// The workspace's current error, configuration error or fallback notice on the companion's panel,
// with the way to the session window and a dismissal of this one notice.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionDesktop

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionDesktopViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "companion-application-notice"
    visible: root.viewModel.applicationNotice.length > 0
    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth + 16
    radius: 6
    // The panel is see-through: the tint lies on the panel's material so the text reads over any desktop.
    color: Qt.rgba(root.theme.raisedSurface.r, root.theme.raisedSurface.g, root.theme.raisedSurface.b, 0.94)

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Qt.rgba(root.theme.warningText.r, root.theme.warningText.g, root.theme.warningText.b, 0.08)
    }

    RowLayout {
        id: row
        anchors { fill: parent; margins: 8 }
        spacing: 8

        PLOVENIcon {
            Layout.alignment: Qt.AlignTop
            name: "warning-triangle"
            color: root.theme.warningText
            side: 16
            Layout.preferredWidth: side
            Layout.preferredHeight: side
        }
        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredHeight: Math.min(texts.implicitHeight, 72)
            contentWidth: availableWidth
            ScrollBar.vertical.policy: texts.implicitHeight > 72 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            ColumnLayout {
                id: texts
                width: scroll.availableWidth
                spacing: 3
                Text {
                    text: qsTr("PLOVEN status")
                    textFormat: Text.PlainText
                    font: root.typography.font("caption", Font.Bold)
                    color: root.theme.primaryText
                }
                TextEdit {
                    objectName: "companion-application-notice-message"
                    Layout.fillWidth: true
                    text: root.viewModel.applicationNotice
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: root.typography.font("caption")
                    color: root.theme.primaryText
                    selectionColor: root.theme.selection
                }
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: 6
            Button {
                objectName: "companion-application-notice-open"
                Layout.alignment: Qt.AlignRight
                text: qsTr("Open PLOVEN")
                font: root.typography.font("caption")
                padding: 4
                horizontalPadding: 8
                onClicked: root.viewModel.openNoticeInPloven()
            }
            Button {
                objectName: "companion-application-notice-dismiss"
                Layout.alignment: Qt.AlignRight
                text: qsTr("Dismiss")
                font: root.typography.font("caption")
                padding: 4
                horizontalPadding: 8
                onClicked: root.viewModel.dismissApplicationNotice(root.viewModel.applicationNotice)
            }
        }
    }
}
