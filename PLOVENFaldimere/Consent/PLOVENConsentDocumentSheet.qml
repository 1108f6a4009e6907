// One required document over the agreement window: its header with "Done", and the document once its
// file has passed the integrity check, or the integrity message in its place.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Consent

Pane {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENLegalDocumentModel document

    signal done()

    readonly property plovenTheme theme: root.environment.theme

    objectName: "first-run-document-sheet"
    padding: 0
    implicitWidth: 640
    implicitHeight: 560
    background: Rectangle { color: root.theme.raisedSurface }
    Keys.onReturnPressed: root.done()
    Keys.onEnterPressed: root.done()
    Component.onCompleted: forceActiveFocus()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            Label {
                text: root.document.heading
                textFormat: Text.PlainText
                font: root.environment.typography.font("headline")
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            PLOVENButton {
                environment: root.environment
                objectName: "first-run-document-done"
                text: qsTr("Done")
                highlighted: true
                onClicked: root.done()
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: root.theme.border }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.document.integrity === PLOVENLegalDocumentModel.Verified ? documentView
                : root.document.integrity === PLOVENLegalDocumentModel.Failed ? integrityMessage : checking
        }
    }

    // qmllint disable unqualified
    Component {
        id: documentView
        PLOVENPDFDocumentView { environment: root.environment; pdf: root.document.pdf }
    }
    Component {
        id: integrityMessage
        Item {
            Label {
                objectName: "first-run-document-error"
                anchors.fill: parent
                anchors.margins: 24
                text: root.document.integrityMessage
                textFormat: Text.PlainText
                color: root.theme.warningText
                wrapMode: Text.WordWrap
            }
        }
    }
    // qmllint enable unqualified
    Component {
        id: checking
        Item {
            BusyIndicator { anchors.centerIn: parent; running: true }
        }
    }
}
