// The first-run agreement: the brand, one confirmation per required document, the age confirmation,
// and the choice to accept or quit. A document whose packaged file failed its integrity check cannot
// be ticked, so "Accept and Continue" stays disabled.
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
    required property PLOVENFirstRunAgreementModel agreement

    // "Accept and Continue" and "Quit PLOVEN": the window's owner records the consent or quits.
    signal accept()
    signal quit()

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property real columnWidth: 560 - 2 * 26

    objectName: "first-run-agreement-view"
    padding: 26
    contentWidth: root.columnWidth
    background: null

    ColumnLayout {
        width: root.columnWidth
        spacing: 18

        PLOVENApplicationBrandMark {
            environment: root.environment
            iconSize: 46
            textStyle: "title3"
            showsCodename: true
        }

        Label {
            text: qsTr("Before you begin")
            font: root.typography.font("title", Font.Bold)
        }

        Label {
            text: qsTr("Please review and confirm the following. All three confirmations are required to use PLOVEN.")
            color: root.theme.secondaryText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        Pane {
            objectName: "first-run-confirmations"
            Layout.fillWidth: true
            padding: 16
            background: Rectangle {
                color: root.theme.surface
                radius: root.theme.cornerRadius
                border.color: root.theme.border
                border.width: 1
            }

            ColumnLayout {
                PLOVENLayoutChildGuard.enabled: true
                width: parent.width
                spacing: 14

                Repeater {
                    model: root.agreement.documents
                    // qmllint disable unqualified
                    delegate: PLOVENConsentDocumentRow {
                        Layout.fillWidth: true
                        environment: root.environment
                        agreement: root.agreement
                    }
                    // qmllint enable unqualified
                }

                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: root.theme.border }

                PLOVENCheckBox {
                    environment: root.environment
                    objectName: "first-run-age-checkbox"
                    text: root.agreement.ageStatement
                    checked: root.agreement.confirmedMinimumAge
                    onToggled: root.agreement.confirmedMinimumAge = checked
                    Layout.fillWidth: true
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            PLOVENButton {
                environment: root.environment
                objectName: "first-run-quit"
                text: qsTr("Quit PLOVEN")
                onClicked: root.quit()
            }
            Item { Layout.fillWidth: true }
            PLOVENButton {
                environment: root.environment
                objectName: "first-run-accept"
                text: qsTr("Accept and Continue")
                highlighted: true
                enabled: root.agreement.allRequirementsConfirmed
                onClicked: root.accept()
            }
        }
    }

    Popup {
        id: sheet

        objectName: "first-run-document-popup"
        parent: Overlay.overlay
        modal: true
        focus: true
        visible: root.agreement.presentedDocument !== null
        closePolicy: Popup.CloseOnEscape
        padding: 0
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        width: Math.min(parent.width, Math.max(640, parent.width - 40))
        height: Math.min(parent.height, Math.max(560, parent.height - 40))
        onClosed: root.agreement.dismissDocument()

        contentItem: Loader {
            active: root.agreement.presentedDocument !== null
            // qmllint disable unqualified
            sourceComponent: PLOVENConsentDocumentSheet {
                environment: root.environment
                document: root.agreement.presentedDocument
                onDone: root.agreement.dismissDocument()
            }
            // qmllint enable unqualified
        }
    }
}
