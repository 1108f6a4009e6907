// The conversation: the model details, one card per turn in stored order, the pending submission's
// cards and a bottom anchor. One list over the session's turn model, whose delegates are made only
// for what is in view, so long sessions stay fast; whenever the activity revision changes (a streamed
// batch, a state change, the pending status) the list moves to its end.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionWorkspaceViewModel viewModel
    // The model details section, placed above the first card; none until it is given.
    property Component modelDetails: null

    readonly property plovenTheme theme: root.environment.theme
    readonly property real padding: root.theme.panelPadding
    // Expanded or collapsed reasoning per turn, kept while the session is shown.
    property var reasoningExpansions: ({})

    objectName: "session-transcript"
    color: Qt.rgba(root.theme.canvas.r, root.theme.canvas.g, root.theme.canvas.b,
                   root.viewModel.transcriptBackgroundOpacity(root.theme.skinRawValue))

    // Set by each new activity: the end stays in view while the new content is laid out (a card
    // grows over several frames as its text wraps), until the user moves the list.
    property bool followsEnd: false

    // Yields once so the new content is laid out, then shows the end.
    function followLatestOutput() {
        root.followsEnd = true
        settling.restart()
        Qt.callLater(() => list.positionViewAtEnd()) // qmllint disable type
    }

    Timer {
        id: settling
        interval: 250
        onTriggered: root.followsEnd = false
    }

    ListView {
        id: list
        objectName: "session-transcript-list"
        anchors.fill: parent
        anchors.leftMargin: root.padding
        anchors.rightMargin: root.padding
        clip: true
        spacing: Math.max(root.theme.contentSpacing * 0.55, 10)
        reuseItems: true
        cacheBuffer: 600
        boundsBehavior: Flickable.StopAtBounds
        model: root.viewModel.turns
        ScrollBar.vertical: ScrollBar { objectName: "session-transcript-scroll-bar" }
        onContentHeightChanged: if (root.followsEnd) Qt.callLater(() => list.positionViewAtEnd()) // qmllint disable type
        onMovementStarted: root.followsEnd = false

        // The stack's padding lives in the header and the footer, so the end is the footer's end.
        // qmllint disable unqualified
        header: Item {
            width: list.width
            height: root.padding + (detailsLoader.item && detailsLoader.item.visible ? detailsLoader.height + list.spacing : 0)
            Loader {
                id: detailsLoader
                y: root.padding
                width: parent.width
                sourceComponent: root.modelDetails
            }
        }
        // qmllint enable unqualified

        // qmllint disable unqualified
        delegate: SessionMessageCard {
            environment: root.environment
            viewModel: root.viewModel
            reasoningExpansions: root.reasoningExpansions
        }
        // qmllint enable unqualified

        // qmllint disable unqualified
        footer: Column {
            width: list.width
            topPadding: root.viewModel.hasPendingSubmission ? list.spacing : 0
            PendingSubmissionCards {
                width: parent.width
                visible: root.viewModel.hasPendingSubmission
                height: visible ? implicitHeight : 0
                environment: root.environment
                viewModel: root.viewModel
            }
            Item {
                objectName: "session-transcript-bottom-" + root.viewModel.sessionID
                width: parent.width
                height: 1
                Accessible.ignored: true
            }
            Item { width: parent.width; height: root.padding }
        }
        // qmllint enable unqualified
    }

    Connections {
        target: root.viewModel
        function onTranscriptActivityRevisionChanged() { root.followLatestOutput() }
        function onSessionIDChanged() {
            root.reasoningExpansions = {}
            root.followLatestOutput()
        }
    }
    Component.onCompleted: root.followLatestOutput()
}
