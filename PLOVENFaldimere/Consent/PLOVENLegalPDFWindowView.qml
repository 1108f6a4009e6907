// A legal PDF from the Help menu, shown only from bytes that passed the integrity check; a file that
// fails it is never shown: "Document unavailable" stands in its place.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Consent

FocusScope {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENLegalDocumentModel document

    signal close()

    objectName: "legal-pdf-view-" + root.document.documentID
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
            title: root.document.title
            onDone: root.close()
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.document.integrity === PLOVENLegalDocumentModel.Verified ? pdfView
                : root.document.integrity === PLOVENLegalDocumentModel.Failed ? unavailable : checking
        }
    }

    // qmllint disable unqualified
    Component {
        id: pdfView
        PLOVENPDFDocumentView { environment: root.environment; pdf: root.document.pdf }
    }
    Component {
        id: unavailable
        PLOVENUnavailableNotice {
            objectName: "legal-document-unavailable"
            environment: root.environment
            iconName: "warning-triangle"
            title: root.document.unavailableTitle
            description: root.document.unavailableDescription
        }
    }
    // qmllint enable unqualified
    Component {
        id: checking
        Item { BusyIndicator { anchors.centerIn: parent; running: true } }
    }
}
