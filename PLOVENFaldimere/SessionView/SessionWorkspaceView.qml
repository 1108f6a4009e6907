// The view of one session. In the workspace presentation: the header row with the inspector toggle,
// the export notice, the transcript (or the empty state) and the composer column, with the inspector
// beside them on demand, over the theme's backdrop. In the companion presentation the companion
// surface takes the whole column.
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
    // The places other areas fill; each shows a placeholder until it is given.
    property Component composer: null
    property Component inspector: null
    // The companion presentation's character view, from its host.
    property Component companionCharacter: null

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property bool isWorkspace: root.viewModel.presentation === SessionWorkspaceViewModel.Workspace
    // The least height of the transcript (or the empty state) at any window size: about six lines of
    // text. Below it the composer scrolls instead.
    readonly property real transcriptMinimumHeight: 160 * root.typography.scale

    objectName: "session-workspace"

    PLOVENThemeBackdrop {
        anchors.fill: parent
        visible: root.isWorkspace
        theme: root.theme
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal
        // qmllint disable unqualified
        handle: Rectangle {
            implicitWidth: 1
            color: root.theme.border
        }
        // qmllint enable unqualified

        Loader {
            objectName: "session-companion-column"
            active: !root.isWorkspace
            visible: active
            SplitView.fillWidth: !root.isWorkspace
            // qmllint disable unqualified
            sourceComponent: CompanionSurface {
                environment: root.environment
                surface: root.viewModel.companion
                character: root.companionCharacter
            }
            // qmllint enable unqualified
        }

        ColumnLayout {
            id: sessionColumn
            objectName: "session-column"
            visible: root.isWorkspace
            SplitView.fillWidth: root.isWorkspace
            spacing: 0

            Rectangle {
                id: headerArea
                Layout.fillWidth: true
                implicitHeight: headerRow.implicitHeight + 2 * root.theme.panelPadding
                color: root.theme.surface
                RowLayout {
                    id: headerRow
                    anchors.fill: parent
                    anchors.margins: root.theme.panelPadding
                    spacing: root.theme.contentSpacing
                    SessionHeader {
                        Layout.fillWidth: true
                        environment: root.environment
                        header: root.viewModel.header
                        exporter: root.viewModel.exporter
                    }
                    MessageIconButton {
                        objectName: "session-inspector-toggle"
                        environment: root.environment
                        iconName: "sidebar-right"
                        help: root.viewModel.inspectorToggleText
                        onClicked: root.viewModel.toggleInspector()
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }

            SessionExportNotice {
                id: exportNotice
                visible: root.viewModel.exporter.hasNotice
                Layout.fillWidth: true
                Layout.leftMargin: root.theme.panelPadding
                Layout.rightMargin: root.theme.panelPadding
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                environment: root.environment
                exporter: root.viewModel.exporter
            }
            Rectangle {
                visible: root.viewModel.exporter.hasNotice
                Layout.fillWidth: true
                implicitHeight: 1
                color: root.theme.border
            }

            SessionTranscript {
                visible: !root.viewModel.showsEmptyState
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: root.transcriptMinimumHeight
                environment: root.environment
                viewModel: root.viewModel
                // qmllint disable unqualified
                modelDetails: Component {
                    SessionModelDetails {
                        environment: root.environment
                        details: root.viewModel.modelDetails
                    }
                }
                // qmllint enable unqualified
            }

            SessionEmptyState {
                visible: root.viewModel.showsEmptyState
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: root.transcriptMinimumHeight
                environment: root.environment
                description: root.viewModel.emptyStateDescription
            }

            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }

            // The composer takes at most half the column, its files and notices scrolling within it, unless
            // what cannot shrink (its settings, the editor, the status and Send) needs more; never so much
            // that the transcript falls below its least height. Lower than what cannot shrink, the
            // composer scrolls as a whole at its full height, so that Send is reached rather than cut off:
            // its files then leave the wheel to it, and so does the editor unless its draft runs longer.
            Rectangle {
                id: composerArea
                readonly property real unshrinkableHeight: implicitHeight - composerHost.collapsibleHeight
                readonly property real heightAboveTranscript: headerArea.height + 1
                                                              + (exportNotice.visible ? exportNotice.height + 12 + 1 : 0)
                objectName: "session-composer-area"
                Layout.fillWidth: true
                Layout.maximumHeight: Math.max(0, Math.min(Math.max(sessionColumn.height / 2, composerArea.unshrinkableHeight),
                                                           sessionColumn.height - composerArea.heightAboveTranscript
                                                           - root.transcriptMinimumHeight - 1))
                implicitHeight: composerColumn.implicitHeight + 2 * root.theme.panelPadding
                clip: true
                color: root.theme.composerSurface
                Flickable {
                    id: composerScroll
                    objectName: "session-composer-scroll"
                    anchors.fill: parent
                    contentWidth: width
                    readonly property bool scrollsWhole: height + 0.5 < composerArea.unshrinkableHeight
                    contentHeight: scrollsWhole ? composerArea.implicitHeight : height
                    interactive: contentHeight > height + 0.5
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {
                        policy: composerScroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                    }
                    ColumnLayout {
                        id: composerColumn
                        objectName: "session-composer-column"
                        x: root.theme.panelPadding
                        y: root.theme.panelPadding
                        width: composerScroll.width - 2 * root.theme.panelPadding
                        height: composerScroll.contentHeight - 2 * root.theme.panelPadding
                        spacing: 8
                        enabled: !root.viewModel.isArchived

                        MessageNotice {
                            objectName: "archived-session-read-only"
                            visible: root.viewModel.isArchived
                            Layout.fillWidth: true
                            environment: root.environment
                            iconName: "archivebox"
                            text: qsTr("This Session is archived. Restore it to change the model, edit context, attach files or send a message.")
                        }
                        Loader {
                            id: composerHost
                            // A composer says how much of its height may scroll away; the placeholder has none.
                            readonly property real collapsibleHeight: item && item.collapsibleHeight !== undefined // qmllint disable type
                                                                      ? item.collapsibleHeight : 0
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            sourceComponent: root.composer ? root.composer : composerPlaceholder
                            onLoaded: if (item.showsWhole !== undefined) // qmllint disable type
                                          item.showsWhole = Qt.binding(() => composerScroll.scrollsWhole)
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "session-inspector-pane"
            visible: root.isWorkspace && root.viewModel.isInspectorVisible
            SplitView.minimumWidth: 260
            SplitView.preferredWidth: 340
            SplitView.maximumWidth: 460
            color: root.theme.surface
            Loader {
                anchors.fill: parent
                sourceComponent: root.inspector
            }
        }
    }

    // qmllint disable unqualified
    Component {
        id: composerPlaceholder
        Rectangle {
            objectName: "session-composer-placeholder"
            implicitHeight: 78
            radius: Math.max(root.theme.cornerRadius * 0.72, 8)
            color: root.theme.raisedSurface
            border.color: root.theme.border
            Text {
                anchors.fill: parent
                anchors.margins: root.theme.panelPadding * 0.6
                text: qsTr("Message PLOVEN")
                textFormat: Text.PlainText
                font: root.typography.font("body")
                color: root.theme.secondaryText
            }
        }
    }
    // qmllint enable unqualified
}
