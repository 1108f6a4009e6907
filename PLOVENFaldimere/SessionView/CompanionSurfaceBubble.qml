// The companion's speech bubble over its session: the character's name and the reading progress, the
// greeting, the latest reply or a status in a scroll area that keeps its end in view, and the reply
// controls. The scroll area grows with its content from 52 up to 280 points, then scrolls.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.CompanionControls

CompanionSpeechBubble {
    id: root

    required property CompanionSurfaceViewModel surface

    readonly property plovenTypography typography: root.environment.typography

    objectName: "companion-speech-bubble"

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: root.theme.contentSpacing * 0.5
            Text {
                text: "PLOVEN"
                textFormat: Text.PlainText
                font: root.typography.font("caption", Font.DemiBold)
                color: root.theme.primaryText
            }
            Text {
                objectName: "companion-reading-progress"
                visible: root.surface.feedbackKind === "reply" && root.surface.readerProgressLabel.length > 0
                text: root.surface.readerProgressLabel
                textFormat: Text.PlainText
                font: root.typography.font("caption")
                color: root.theme.secondaryText
            }
            Item { Layout.fillWidth: true }
            SessionToolButton {
                objectName: "companion-hide-reply"
                environment: root.environment
                iconName: "xmark"
                text: qsTr("Hide Reply")
                help: qsTr("Hide this speech bubble; keep the input and any response running")
                iconSide: root.typography.pointSize("caption") * 1.1
                onClicked: root.surface.hideResponsesRequested()
            }
        }

        ScrollView {
            id: scroller
            objectName: "companion-feedback"
            Layout.fillWidth: true
            Layout.preferredHeight: root.surface.feedbackHeight
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            contentWidth: availableWidth

            CompanionFeedbackContent {
                id: feedback
                width: scroller.availableWidth
                environment: root.environment
                surface: root.surface
                onImplicitHeightChanged: root.surface.bubbleContentHeight = implicitHeight
                Component.onCompleted: root.surface.bubbleContentHeight = implicitHeight
            }

            function scrollToEnd() {
                const flickable = scroller.contentItem
                flickable.contentY = Math.max(0, flickable.contentHeight - flickable.height) // qmllint disable type
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: root.theme.border
        }

        RowLayout {
            objectName: "companion-reply-footer"
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            CompanionReplyControls {
                environment: root.environment
                surface: root.surface
            }
        }
    }

    // Streamed text and new statuses keep the end of the feedback in view. The content's new height is
    // laid out only after the activity changed, so the scroll follows that height too, until the
    // user scrolls.
    readonly property string activity: root.surface.activityRevision
    property bool followsEnd: true
    onActivityChanged: {
        root.followsEnd = true
        Qt.callLater(scroller.scrollToEnd) // qmllint disable type
    }
    Component.onCompleted: Qt.callLater(scroller.scrollToEnd) // qmllint disable type
    Connections {
        target: scroller.contentItem
        function onContentHeightChanged() {
            if (root.followsEnd) scroller.scrollToEnd()
        }
        function onMovementStarted() {
            root.followsEnd = false
        }
    }
}
