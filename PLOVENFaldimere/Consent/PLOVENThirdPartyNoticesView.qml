// The packaged third-party notices, unchanged, in selectable monospaced text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Consent

FocusScope {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENThirdPartyNoticesModel notices

    signal close()

    objectName: "third-party-notices-view"
    implicitWidth: 760
    implicitHeight: 620
    focus: true
    Keys.onReturnPressed: root.close()
    Keys.onEnterPressed: root.close()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PLOVENLegalWindowHeader {
            Layout.fillWidth: true
            environment: root.environment
            title: qsTr("Third-Party Notices")
            onDone: root.close()
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            TextArea {
                objectName: "third-party-notices-text"
                text: root.notices.notices
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                padding: 20
                font: root.environment.typography.font("body", -1, "monospaced")
                background: null
            }
        }
    }
}
