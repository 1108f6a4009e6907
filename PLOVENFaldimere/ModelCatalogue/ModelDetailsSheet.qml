// The sheet of one model's details: "Model details" with Done (or Escape) over the scrolled model
// row; closing it drops a pending removal.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.ModelCatalogue

Popup {
    id: root

    required property PLOVENThemeEnvironment environment
    required property LocalModelsViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property bool presented: root.viewModel.selectedDetailModelID.length > 0
    // Fixed while open: the window's content less a margin, between 320 and 820 points.
    property size sheetSize: Qt.size(760, 680)

    function measuredSize() {
        const window = root.parent ? root.parent.Window.window : null
        const width = window ? window.width : 1024
        const height = window ? window.height : 768
        return Qt.size(Math.max(320, Math.min(820, width - 40)), Math.max(320, Math.min(820, height - 40)))
    }

    objectName: "model-details-sheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: root.sheetSize.width
    height: root.sheetSize.height
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: root.theme.canvas
        border.color: root.theme.border
        radius: root.theme.cornerRadius
    }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            Label {
                text: qsTr("Model details")
                textFormat: Text.PlainText
                font: root.environment.typography.font("title2", Font.DemiBold)
                color: root.theme.primaryText
            }
            Item { Layout.fillWidth: true }
            PLOVENButton {
                objectName: "close-model-details"
                environment: root.environment
                text: qsTr("Done")
                onClicked: root.close()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
        ScrollView {
            id: scroller
            objectName: "model-details-scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            // Scrolled to the end, the details stay at their end as they grow: an install pressed there puts
            // the download's progress and buttons in its place, below what was in view.
            property bool followsEnd: false
            Connections {
                target: scroller.contentItem
                function onContentYChanged() {
                    const flickable = scroller.contentItem
                    scroller.followsEnd = flickable.contentY > 0 // qmllint disable type
                                          && flickable.contentY >= flickable.contentHeight - flickable.height - 1
                }
                function onContentHeightChanged() {
                    const flickable = scroller.contentItem
                    if (scroller.followsEnd) flickable.contentY = Math.max(0, flickable.contentHeight - flickable.height) // qmllint disable type
                }
            }
            Item {
                width: scroller.availableWidth
                implicitHeight: details.implicitHeight + 60
                Loader {
                    id: details
                    x: 22
                    y: 30
                    width: parent.width - 44
                    active: root.presented
                    // qmllint disable unqualified
                    sourceComponent: ModelDetailsContent {
                        environment: root.environment
                        viewModel: root.viewModel
                        details: root.viewModel.details
                    }
                    // qmllint enable unqualified
                }
            }
        }
    }

    onPresentedChanged: {
        if (root.presented) {
            root.sheetSize = root.measuredSize()
            root.open()
        } else {
            root.close()
        }
    }
    onClosed: if (root.presented) root.viewModel.closeDetails()
}
