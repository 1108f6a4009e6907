// What the companion has to say about its session now: a waiting request's status, the latest reply
// with its reasoning and outcome, a working notice, the greeting, or that no reply came.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionSurfaceViewModel surface

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property string kind: root.surface.feedbackKind
    readonly property bool isLabel: kind === "pendingStatus" || kind === "working" || kind === "noReply"

    spacing: 8

    RowLayout {
        objectName: "companion-feedback-status"
        visible: root.isLabel
        Layout.fillWidth: true
        spacing: 6
        PLOVENIcon {
            Layout.preferredWidth: side
            Layout.preferredHeight: side
            Layout.alignment: Qt.AlignTop
            name: root.surface.feedbackIcon.length > 0 ? root.surface.feedbackIcon : "ellipsis-bubble"
            color: root.theme.secondaryText
            side: root.typography.pointSize("body") * 1.2
        }
        TextEdit {
            Layout.fillWidth: true
            text: root.isLabel ? root.surface.feedbackText : ""
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: root.typography.font("body")
            color: root.kind === "pendingStatus" ? root.theme.primaryText : root.theme.secondaryText
            selectionColor: root.theme.selection
        }
    }

    RowLayout {
        objectName: "companion-fallback-label"
        visible: root.kind === "reply" && root.surface.fallbackLabel.length > 0
        Layout.fillWidth: true
        spacing: 4
        PLOVENIcon { Layout.alignment: Qt.AlignTop; Layout.preferredWidth: side; Layout.preferredHeight: side; name: "lifepreserver"; color: root.theme.secondaryText; side: root.typography.pointSize("caption") * 1.2 }
        Text {
            Layout.fillWidth: true
            text: root.surface.fallbackLabel
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("caption")
            color: root.theme.secondaryText
        }
    }

    // Only the first expansion comes from the reply; afterwards the user's choice holds.
    ReasoningOutputDisclosure {
        visible: root.kind === "reply" && root.surface.reasoningText.length > 0
        Layout.fillWidth: true
        environment: root.environment
        text: root.surface.reasoningText
        Component.onCompleted: isExpanded = root.surface.reasoningStartsExpanded
    }

    Text {
        visible: root.kind === "reply" && root.surface.reasoningSeparationNotice.length > 0
        Layout.fillWidth: true
        text: root.surface.reasoningSeparationNotice
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("caption")
        color: root.theme.secondaryText
    }

    TextEdit {
        objectName: root.kind === "greeting" ? "companion-welcome-greeting" : "companion-reply-text"
        visible: root.kind === "reply" || root.kind === "greeting"
        Layout.fillWidth: true
        text: visible ? root.surface.feedbackText : ""
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: root.typography.font("body")
        color: root.theme.primaryText
        selectionColor: root.theme.selection
    }

    Text {
        objectName: "companion-reply-outcome"
        visible: root.kind === "reply" && root.surface.outcomeText.length > 0
        text: root.surface.outcomeText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font: root.typography.font("caption")
        color: root.surface.outcomeIsFailure ? root.theme.warningText : root.theme.secondaryText
    }

    Text {
        objectName: "companion-greeting-model-issue"
        visible: root.kind === "greeting" && root.surface.greetingModelIssue.length > 0
        Layout.fillWidth: true
        text: root.surface.greetingModelIssue
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("caption")
        color: root.theme.secondaryText
    }

    // The end marker the bubble keeps in view.
    Item { objectName: "companion-feedback-bottom"; implicitHeight: 1; Layout.fillWidth: true }
}
