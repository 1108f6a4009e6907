// One starter model: its role, facts and links, the two consents of this opening and the controls
// its installation state calls for.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

SetupCard {
    id: root

    required property var card
    required property PLOVENSetupAssistantViewModel assistant

    readonly property plovenTheme theme: root.environment.theme
    readonly property string toneOfBadge: root.card.badgeTone === "success" ? "success"
        : root.card.badgeTone === "warning" ? "warning" : "secondary"

    objectName: "setup-starter-model-" + root.card.id

    RowLayout {
        Layout.fillWidth: true
        spacing: root.theme.contentSpacing
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5
            SetupLabel {
                Layout.fillWidth: true
                environment: root.environment
                text: root.card.roleLabel
                icon: root.card.roleIcon
                tone: "accent"
                textStyle: "headline"
            }
            SetupText { environment: root.environment; textStyle: "title3"; weight: Font.DemiBold; text: root.card.displayName }
            SetupText { environment: root.environment; secondary: true; text: root.card.roleDescription }
        }
        SetupLabel {
            objectName: "setup-starter-status-" + root.card.id
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: false
            environment: root.environment
            text: root.card.badgeText
            icon: root.card.badgeIcon
            tone: root.toneOfBadge
        }
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
    SetupLabeledValue { environment: root.environment; title: qsTr("Publisher"); value: root.card.publisher }
    SetupLabeledValue { environment: root.environment; title: qsTr("Licence"); value: root.card.licence }
    SetupLabeledValue { environment: root.environment; title: qsTr("Download"); value: root.card.downloadSize }
    SetupLabeledValue {
        visible: root.card.minimumBudget.length > 0
        environment: root.environment
        title: qsTr("Minimum Local budget")
        value: root.card.minimumBudget
    }
    Flow {
        Layout.fillWidth: true
        spacing: 16
        Repeater {
            model: root.card.links
            delegate: Label {
                id: link
                required property var modelData
                text: link.modelData.label
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.theme.accent
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Qt.openUrlExternally(link.modelData.url)
                }
            }
        }
    }
    PLOVENCheckBox {
        objectName: "setup-accept-terms-" + root.card.id
        Layout.fillWidth: true
        visible: root.card.showsConsents
        environment: root.environment
        text: qsTr("I reviewed this model's licence and usage terms.")
        checked: root.card.termsAccepted
        onToggled: root.assistant.setStarterTermsAccepted(root.card.id, checked)
    }
    PLOVENCheckBox {
        objectName: "setup-authorize-download-" + root.card.id
        Layout.fillWidth: true
        visible: root.card.showsConsents
        environment: root.environment
        text: qsTr("I authorize this download from Hugging Face.")
        checked: root.card.downloadAuthorized
        onToggled: root.assistant.setStarterDownloadAuthorized(root.card.id, checked)
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: root.card.controls === "progress"
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            SetupText { environment: root.environment; secondary: true; text: root.card.statusText }
            Label {
                text: root.card.progressValueText
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.theme.secondaryText
            }
        }
        ProgressBar {
            objectName: "setup-install-progress-" + root.card.id
            Layout.fillWidth: true
            from: 0
            to: 1
            value: root.card.progress
            Accessible.name: root.card.statusText
        }
    }
    SetupLabel {
        objectName: "setup-install-status-" + root.card.id
        Layout.fillWidth: true
        visible: root.card.statusText.length > 0 && root.card.controls !== "progress"
        environment: root.environment
        text: root.card.statusText
        icon: root.card.statusIcon
        tone: root.card.controls === "retry" ? "warning" : "secondary"
    }
    Flow {
        Layout.fillWidth: true
        visible: root.card.actionTitle.length > 0 || root.card.showsPause || root.card.showsCancel
        spacing: root.theme.contentSpacing
        PLOVENButton {
            objectName: root.card.actionObjectName.length > 0 ? root.card.actionObjectName : "setup-resume-install-" + root.card.id
            visible: root.card.actionTitle.length > 0
            environment: root.environment
            highlighted: root.card.controls === "install"
            text: root.card.actionTitle
            enabled: root.card.actionEnabled
            onClicked: root.assistant.retryStarterInstallation(root.card.id)
        }
        PLOVENButton {
            objectName: "setup-pause-install-" + root.card.id
            visible: root.card.showsPause
            environment: root.environment
            text: qsTr("Pause")
            onClicked: root.assistant.pauseStarterInstallation(root.card.id)
        }
        PLOVENButton {
            objectName: "setup-cancel-install-" + root.card.id
            visible: root.card.showsCancel
            environment: root.environment
            text: qsTr("Cancel")
            onClicked: root.assistant.cancelStarterInstallation(root.card.id)
        }
    }
}
