// What holds the single model-download slot, what waits in the download queue and the last queue
// notice, with the controls that act on them.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.ModelCatalogue

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property LocalModelsViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property var activity: root.viewModel.downloadActivity

    objectName: "model-download-activity"
    implicitHeight: column.implicitHeight + 36
    radius: root.theme.cornerRadius
    color: root.theme.surface
    border.color: Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.55)
    border.width: 1.5

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            PLOVENIcon {
                name: "arrow-circlepath"
                color: root.theme.accent
                side: root.typography.pointSize("title3") * 1.1
            }
            Label {
                text: qsTr("Download Activity")
                textFormat: Text.PlainText
                font: root.typography.font("title3", Font.Bold)
                color: root.theme.primaryText
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "model-download-waiting-count"
                visible: root.activity.waitingText.length > 0
                text: root.activity.waitingText
                textFormat: Text.PlainText
                font: root.typography.font("callout", Font.DemiBold)
                color: root.theme.secondaryText
            }
        }

        RowLayout {
            objectName: "model-download-queue-notice"
            visible: root.activity.notice.length > 0
            Layout.fillWidth: true
            PLOVENIcon {
                name: "checkmark-circle"
                color: root.theme.secondaryText
                side: root.typography.pointSize("callout") * 1.2
                Layout.alignment: Qt.AlignTop
            }
            Label {
                objectName: "model-download-queue-notice-text"
                Layout.fillWidth: true
                text: root.activity.notice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("callout")
                color: root.theme.secondaryText
            }
            ToolButton {
                objectName: "model-download-queue-notice-dismiss"
                text: qsTr("Dismiss")
                font: root.typography.font("callout")
                onClicked: root.viewModel.dismissQueueNotice()
            }
        }

        ColumnLayout {
            objectName: "active-model-download-summary"
            visible: root.activity.hasSummary
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: root.activity.hasSummary ? root.activity.summaryName : ""
                textFormat: Text.PlainText
                font: root.typography.font("headline")
                color: root.theme.primaryText
            }
            ModelRowElements {
                objectName: "active-model-download-controls"
                Layout.fillWidth: true
                environment: root.environment
                buttonsInRow: true
                elements: root.activity.hasSummary
                          ? (Object.keys(root.activity.summaryStatus).length > 0 ? [root.activity.summaryStatus] : [])
                                .concat(root.activity.summaryButtons)
                          : []
                onActivated: action => root.viewModel.performDownloadActivity(action, root.activity.summaryModelID)
            }
        }

        ColumnLayout {
            PLOVENLayoutChildGuard.enabled: true
            objectName: "model-download-queue"
            visible: root.activity.queue.length > 0
            Layout.fillWidth: true
            spacing: 8
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
            Label {
                text: qsTr("Download Queue")
                textFormat: Text.PlainText
                font: root.typography.font("headline")
                color: root.theme.primaryText
            }
            // Counted and read by index, so that progress updates keep the rows where a click lands.
            Repeater {
                model: root.activity.queue.length
                delegate: RowLayout {
                    id: queued
                    required property int index
                    readonly property var modelData: queued.index < root.activity.queue.length
                                                     ? root.activity.queue[queued.index] : ({text: "", modelID: ""})
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        text: queued.modelData.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: root.typography.font("body")
                        color: root.theme.primaryText
                    }
                    ToolButton {
                        objectName: "model-download-queue-remove-" + queued.modelData.modelID
                        text: qsTr("Remove")
                        font: root.typography.font("callout")
                        onClicked: root.viewModel.performDownloadActivity("removeFromQueue", queued.modelData.modelID)
                    }
                }
            }
        }
    }
}
