// The session view of a window with its composer and inspector placed and the whole session area as a
// drop target for files.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.Composer
import PLOVEN.Faldimere.Inspector

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionWorkspaceViewModel viewModel
    // The composer's view model (PLOVEN.Faldimere.Composer's ComposerViewModel); none shows the
    // session view's placeholder and takes no drops.
    property QtObject composerViewModel: null
    property WorkspaceWindowState windowState: null

    readonly property plovenTheme theme: root.environment.theme
    readonly property bool isDroppingAttachments: root.composerViewModel !== null
                                                  && root.composerViewModel.isDroppingAttachments // qmllint disable type

    objectName: "session-workspace-pane"

    SessionWorkspaceView {
        id: sessionView
        anchors.fill: parent
        environment: root.environment
        viewModel: root.viewModel
        composer: root.composerViewModel ? composerComponent : null
        inspector: root.viewModel.inspector ? inspectorComponent : null
    }

    // qmllint disable unqualified
    Component {
        id: composerComponent
        ComposerColumn {
            environment: root.environment
            viewModel: root.composerViewModel
            windowState: root.windowState
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: inspectorComponent
        SessionInspectorPanel {
            environment: root.environment
            inspector: root.viewModel.inspector
        }
    }
    // qmllint enable unqualified

    DropArea {
        id: dropTarget
        objectName: "session-drop-target"
        anchors.fill: parent
        enabled: root.composerViewModel !== null
        onEntered: function (drag) {
            drag.accepted = drag.hasUrls
            if (drag.hasUrls)
                root.composerViewModel.isDroppingAttachments = !root.composerViewModel.isArchived
        }
        onExited: root.composerViewModel.isDroppingAttachments = false
        onDropped: function (drop) {
            // An archived session refuses drops without a word; the composer says why it is read-only.
            drop.accepted = !root.composerViewModel.isArchived && root.composerViewModel.dropFiles(drop.urls)
            root.composerViewModel.isDroppingAttachments = false
        }
    }

    Item {
        objectName: "session-drop-overlay"
        anchors.fill: parent
        anchors.margins: 6
        visible: root.isDroppingAttachments
        Accessible.ignored: true

        Canvas {
            id: dashedOutline
            anchors.fill: parent
            onPaint: {
                const context = getContext("2d")
                context.reset()
                context.fillStyle = Qt.alpha(root.theme.accent, 0.08)
                context.strokeStyle = root.theme.accent
                context.lineWidth = 2
                context.lineCap = "butt"
                context.lineJoin = "miter"
                context.miterLimit = 10
                context.setLineDash([3.5, 3.5])
                context.beginPath()
                // Inside the shape: the stroke's outer edge meets the bounds.
                context.roundedRect(1, 1, width - 2, height - 2, 12, 12)
                context.fill()
                context.stroke()
            }
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
        }

        Rectangle {
            anchors.centerIn: parent
            implicitWidth: dropLabel.implicitWidth + 24
            implicitHeight: dropLabel.implicitHeight + 24
            radius: height / 2
            color: Qt.alpha(root.theme.raisedSurface, 0.94)
            border.color: root.theme.border

            Row {
                id: dropLabel
                anchors.centerIn: parent
                spacing: 8
                PLOVENIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "paperclip"
                    color: root.theme.accent
                    side: root.environment.typography.pointSize("headline") * 1.3
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Drop supported files to attach to this Session")
                    textFormat: Text.PlainText
                    font: root.environment.typography.font("headline")
                    color: root.theme.primaryText
                }
            }
        }
    }
}
