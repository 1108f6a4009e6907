// One turn of the transcript: a prompt at the trailing edge or an answer at the leading edge, with its
// header controls, model and timing line, notices, reasoning, message, attachments, outcome and retry.
// Everything it shows comes from the turn's row; it keeps no state of its own.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionWorkspaceViewModel viewModel
    // Turns whose reasoning the user expanded or collapsed, by turn id: the choice outlives the card.
    required property var reasoningExpansions

    required property string turnID
    required property string requestID
    required property int speaker
    required property string roleLabel
    required property string modelDisplayName
    required property string modelHelp
    required property string timingText
    required property string timingHelp
    required property string messageSettledHtml
    required property string messageOpenHtml
    required property string reasoningText
    required property bool reasoningInitiallyExpanded
    required property string reasoningSeparationNotice
    required property string fallbackNotice
    required property string memoryCapNotice
    required property var attachmentNames
    required property string outcomeStatus
    required property bool outcomeIsFailure
    required property bool showsRetry
    required property bool canRetry
    required property string retryHelp
    required property bool retryNeedsModel
    required property string useRetryModelTitle
    required property bool hasAnswer
    required property bool hasReadableText

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property bool isUser: root.speaker === TurnListModel.User
    readonly property bool isInspected: root.viewModel.inspectedTurnID === root.turnID
    readonly property bool isCopied: root.viewModel.copiedTurnID === root.turnID
    // A paused reading still counts.
    readonly property bool isBeingRead: root.viewModel.readingSourceID === root.turnID

    objectName: "session-turn-row-" + root.turnID
    implicitHeight: card.implicitHeight
    width: ListView.view ? ListView.view.width : implicitWidth

    // A soft shadow below the card, offset down when the theme draws one.
    Rectangle {
        visible: root.theme.shadowRadius > 0
        x: card.x
        y: card.y + 2
        width: card.width
        height: card.height
        radius: card.radius
        color: "black"
        opacity: root.theme.shadowOpacity
    }

    Rectangle {
        id: card
        objectName: "session-turn-" + root.turnID
        // A 56-point gap on the side away from the speaker; never wider than 880.
        width: Math.max(0, Math.min(880, root.width - 56))
        x: root.isUser ? root.width - width : 0
        implicitHeight: content.implicitHeight + 24
        radius: root.theme.messageCornerRadius
        color: root.isUser ? root.theme.userMessageSurface : root.theme.assistantMessageSurface
        border.color: root.isInspected ? root.theme.selection : root.theme.border
        border.width: root.isInspected ? 1.5 : 1
        Accessible.role: Accessible.ListItem
        Accessible.name: root.roleLabel
        Accessible.selected: root.isInspected

        // A tap on the card inspects the turn, beside the controls' own presses; a secondary click
        // opens the actions. Text keeps its presses for selecting.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: mouse => {
                if (mouse.button === Qt.RightButton)
                    contextMenu.popup()
                else
                    root.viewModel.inspectTurn(root.turnID)
            }
        }

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 12
            spacing: 7

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: root.roleLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: root.typography.font("caption", Font.Bold)
                    color: root.theme.primaryText
                }
                MessageIconButton {
                    objectName: "reader-turn-" + root.turnID
                    environment: root.environment
                    iconName: root.isBeingRead ? "stop-fill" : "speaker-wave"
                    help: root.viewModel.readButtonHelp(root.isBeingRead)
                    Accessible.name: root.viewModel.readButtonAccessibilityLabel(root.turnID, root.isBeingRead)
                    enabled: root.viewModel.readerEnabled && root.hasReadableText
                    onClicked: root.viewModel.toggleReadAloud(root.turnID)
                }
                MessageIconButton {
                    objectName: "copy-turn-" + root.turnID
                    environment: root.environment
                    iconName: root.isCopied ? "checkmark" : "doc-on-doc"
                    help: root.viewModel.copyButtonHelp(root.turnID, root.isCopied)
                    enabled: root.hasAnswer
                    onClicked: root.viewModel.copyTurn(root.turnID)
                }
                MessageIconButton {
                    objectName: "message-actions-" + root.turnID
                    environment: root.environment
                    iconName: "ellipsis"
                    help: qsTr("More message actions")
                    onClicked: actionsMenu.popup(this, 0, height)
                }
            }

            // The model and the timing on one line when both fit, else one above the other: decided
            // by measuring, not by a fixed width.
            Item {
                id: modelAndTiming
                readonly property bool fitsOneLine: modelLabel.implicitWidth + 10 + timingLabel.implicitWidth <= width
                Layout.fillWidth: true
                implicitHeight: fitsOneLine ? Math.max(modelLabel.implicitHeight, timingLabel.implicitHeight)
                                            : modelLabel.implicitHeight + 3 + timingLabel.implicitHeight
                Row {
                    id: modelLabel
                    spacing: 4
                    width: Math.min(implicitWidth, modelAndTiming.width)
                    Accessible.name: qsTr("Model %1").arg(root.modelDisplayName)
                    PLOVENIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "shipping-box"
                        color: root.theme.secondaryText
                        side: root.typography.pointSize("caption2")
                    }
                    Text {
                        objectName: "message-model-" + root.turnID
                        text: root.modelDisplayName
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: root.typography.font("caption2")
                        color: root.theme.secondaryText
                        HoverHandler { id: modelHover }
                        ToolTip.visible: modelHover.hovered
                        ToolTip.text: root.modelHelp
                    }
                }
                Text {
                    id: timingLabel
                    objectName: "message-timing-" + root.turnID
                    x: modelAndTiming.fitsOneLine ? modelAndTiming.width - width : 0
                    y: modelAndTiming.fitsOneLine ? 0 : modelLabel.implicitHeight + 3
                    width: Math.min(implicitWidth, modelAndTiming.width)
                    text: root.timingText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("caption2", -1, "monospacedDigits")
                    color: root.theme.secondaryText
                    Accessible.name: root.timingText
                    HoverHandler { id: timingHover }
                    ToolTip.visible: timingHover.hovered
                    ToolTip.text: root.timingHelp
                }
            }

            MessageNotice {
                visible: root.fallbackNotice.length > 0
                objectName: "fallback-response-" + root.requestID
                Layout.fillWidth: true
                environment: root.environment
                iconName: "lifepreserver"
                text: root.fallbackNotice
                color: root.theme.secondaryText
            }

            ReasoningOutputDisclosure {
                id: disclosure
                visible: root.reasoningText.length > 0
                Layout.fillWidth: true
                environment: root.environment
                text: root.reasoningText
                isExpanded: root.reasoningExpansions[root.turnID] !== undefined ? root.reasoningExpansions[root.turnID]
                                                                                  : root.reasoningInitiallyExpanded
                onExpansionToggled: expanded => root.reasoningExpansions[root.turnID] = expanded
            }

            MessageNotice {
                visible: root.reasoningSeparationNotice.length > 0
                objectName: "reasoning-output-unstructured-" + root.turnID
                environment: root.environment
                iconName: "info-circle"
                text: root.reasoningSeparationNotice
                color: root.theme.secondaryText
            }

            // The message in two parts: while a reply streams, a batch re-renders and lays out again
            // only the block still being written, never the blocks it has finished.
            Column {
                id: message
                objectName: "message-text-" + root.turnID
                // The whole message's rich text.
                readonly property string text: root.messageSettledHtml + root.messageOpenHtml
                Layout.fillWidth: true
                // The break between the finished paragraphs and the one still being written.
                spacing: Math.round(bodyMetrics.height * 0.5)
                FontMetrics {
                    id: bodyMetrics
                    font: root.typography.font("body")
                }
                Repeater {
                    model: 2
                    // qmllint disable unqualified
                    delegate: TextEdit {
                        id: part
                        required property int index
                        readonly property bool isSettledPart: index === 0
                        objectName: (part.isSettledPart ? "message-settled-text-" : "message-open-text-") + root.turnID
                        visible: !part.isSettledPart || root.messageSettledHtml.length > 0
                        width: message.width
                        // Each part reads only its own role, so a batch that changes the open part
                        // leaves the settled one alone.
                        text: part.isSettledPart ? root.messageSettledHtml : root.messageOpenHtml
                        textFormat: TextEdit.RichText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font: root.typography.font("body")
                        color: root.theme.primaryText
                        selectionColor: root.theme.selection
                        // Links open on a click only, and only https ones (the view model checks).
                        onLinkActivated: link => root.viewModel.openLink(link)
                        HoverHandler {
                            cursorShape: part.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                    }
                    // qmllint enable unqualified
                }
            }

            MessageNotice {
                objectName: "reader-issue-" + root.turnID
                visible: root.viewModel.readerIssueSourceID === root.turnID
                environment: root.environment
                iconName: "speaker-slash"
                text: visible ? root.viewModel.readerIssueText : ""
                color: root.theme.warningText
            }

            RowLayout {
                visible: root.isBeingRead && root.viewModel.readerProgressLabel.length > 0
                spacing: 8
                MessageNotice {
                    objectName: "reader-progress-" + root.turnID
                    // The stop button stands beside the label, not at the far edge.
                    Layout.fillWidth: false
                    environment: root.environment
                    iconName: "speaker-wave"
                    text: root.isBeingRead ? root.viewModel.readerProgressLabel : ""
                    color: root.theme.secondaryText
                }
                MessageIconButton {
                    objectName: "reader-progress-stop-" + root.turnID
                    environment: root.environment
                    iconName: "stop-fill"
                    help: root.viewModel.readButtonHelp(true)
                    Accessible.name: root.viewModel.readButtonAccessibilityLabel(root.turnID, true)
                    onClicked: root.viewModel.toggleReadAloud(root.turnID)
                }
            }

            Flickable {
                objectName: "turn-attachments"
                visible: root.isUser && root.attachmentNames.length > 0
                Layout.fillWidth: true
                implicitHeight: chips.implicitHeight
                contentWidth: chips.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                clip: true
                Row {
                    id: chips
                    spacing: 6
                    Repeater {
                        model: root.attachmentNames
                        // qmllint disable unqualified
                        delegate: Rectangle {
                            id: attachmentChip
                            required property string modelData
                            implicitWidth: chip.implicitWidth + 14
                            implicitHeight: chip.implicitHeight + 8
                            radius: height / 2
                            color: Qt.rgba(root.theme.secondaryText.r, root.theme.secondaryText.g, root.theme.secondaryText.b, 0.1)
                            MessageNotice {
                                id: chip
                                anchors.centerIn: parent
                                environment: root.environment
                                iconName: "paperclip"
                                text: attachmentChip.modelData
                                textStyle: "caption2"
                                color: root.theme.primaryText
                            }
                        }
                        // qmllint enable unqualified
                    }
                }
            }

            Text {
                objectName: "turn-outcome-" + root.turnID
                visible: root.outcomeStatus.length > 0
                Layout.fillWidth: true
                text: root.outcomeStatus
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption")
                color: root.outcomeIsFailure ? root.theme.warningText : root.theme.secondaryText
            }

            MessageNotice {
                visible: root.memoryCapNotice.length > 0
                objectName: "memory-cap-" + root.turnID
                Layout.fillWidth: true
                environment: root.environment
                iconName: "info-circle"
                text: root.memoryCapNotice
            }

            // Only stopped and failed replies have it (a prompt shares its request id).
            Loader {
                active: root.showsRetry
                visible: active
                Layout.fillWidth: true
                // qmllint disable unqualified
                sourceComponent: ColumnLayout {
                    spacing: 6
                    // Why Retry waits for another model, in the card rather than a tooltip over the window.
                    Text {
                        objectName: "retry-needs-model-" + root.requestID
                        visible: root.retryNeedsModel
                        Layout.fillWidth: true
                        text: root.retryHelp
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: root.typography.font("caption")
                        color: root.theme.secondaryText
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        PLOVENButton {
                            objectName: "retry-" + root.requestID
                            environment: root.environment
                            text: qsTr("Retry")
                            enabled: root.canRetry
                            font: root.typography.font("callout")
                            ToolTip.visible: hovered && !root.retryNeedsModel
                            ToolTip.text: root.retryHelp
                            onClicked: root.viewModel.retry(root.turnID)
                        }
                        PLOVENButton {
                            objectName: "use-retry-model-" + root.requestID
                            visible: root.useRetryModelTitle.length > 0
                            environment: root.environment
                            text: root.useRetryModelTitle
                            font: root.typography.font("callout")
                            onClicked: root.viewModel.useRetryModel(root.turnID)
                        }
                    }
                }
                // qmllint enable unqualified
            }
        }
    }

    // A recycled card shows another turn: its disclosure takes that turn's expansion again.
    ListView.onReused: disclosure.isExpanded = Qt.binding(() => root.reasoningExpansions[root.turnID] !== undefined
                                                         ? root.reasoningExpansions[root.turnID]
                                                         : root.reasoningInitiallyExpanded)

    MessageActionsMenu {
        id: actionsMenu
        environment: root.environment
        viewModel: root.viewModel
        turnID: root.turnID
    }
    MessageActionsMenu {
        id: contextMenu
        environment: root.environment
        viewModel: root.viewModel
        turnID: root.turnID
    }
}
