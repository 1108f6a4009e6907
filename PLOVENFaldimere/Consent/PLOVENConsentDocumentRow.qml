// One required document in the agreement: its title and version with "View", and its confirmation.
// While the document's file is being checked, or after it failed the check, the box cannot be ticked;
// a failure says why under it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Consent

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENFirstRunAgreementModel agreement
    // The row's roles (PLOVENConsentDocumentListModel).
    required property string documentID
    required property string heading
    required property string title
    required property string acceptanceStatement
    required property bool canTick
    required property bool isAccepted
    required property PLOVENLegalDocumentModel legalDocument

    spacing: 6

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Label {
            text: root.heading
            textFormat: Text.PlainText
            font: root.environment.typography.font("headline")
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        PLOVENButton {
            environment: root.environment
            objectName: "first-run-view-" + root.documentID
            text: qsTr("View")
            Accessible.name: qsTr("View ") + root.title
            onClicked: root.agreement.presentDocument(root.documentID)
        }
    }

    PLOVENCheckBox {
        environment: root.environment
        objectName: "first-run-" + root.documentID + "-checkbox"
        text: root.acceptanceStatement
        enabled: root.canTick
        checked: root.isAccepted
        onToggled: {
            root.agreement.setDocumentAccepted(root.documentID, checked);
            // The model decides: a document that may not be ticked stays clear.
            checked = Qt.binding(() => root.isAccepted);
        }
        Layout.fillWidth: true
    }

    Label {
        objectName: "first-run-" + root.documentID + "-integrity-error"
        visible: root.legalDocument.integrity === PLOVENLegalDocumentModel.Failed
        text: root.legalDocument.integrityMessage
        textFormat: Text.PlainText
        color: root.environment.theme.warningText
        font: root.environment.typography.font("caption")
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
}
