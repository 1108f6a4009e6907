// The collapsible "Models used in this Session" section above the message cards: each model revision
// that answered, with its catalogue facts and https links. Collapsed when first shown; nothing at
// all without records.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionModelDetailsViewModel details
    property bool isExpanded: false

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "session-model-details"
    visible: root.details.hasRecords
    spacing: 0

    AbstractButton {
        objectName: "session-model-details-toggle"
        Layout.fillWidth: true
        hoverEnabled: true
        Accessible.name: root.details.title
        onClicked: root.isExpanded = !root.isExpanded
        contentItem: RowLayout {
            spacing: 6
            PLOVENIcon {
                Layout.preferredWidth: side
                Layout.preferredHeight: side
                name: "chevron-right"
                color: root.theme.secondaryText
                side: root.typography.pointSize("caption") * 1.1
                rotation: root.isExpanded ? 90 : 0
            }
            Text {
                Layout.fillWidth: true
                text: root.details.title
                textFormat: Text.PlainText
                font: root.typography.font("callout", Font.DemiBold)
                color: root.theme.primaryText
            }
        }
        background: Item {}
    }

    ColumnLayout {
        PLOVENLayoutChildGuard.enabled: true
        visible: root.isExpanded
        Layout.fillWidth: true
        Layout.topMargin: 6
        spacing: 10

        Text {
            Layout.fillWidth: true
            text: qsTr("Every listed identity comes from an immutable saved request. These are third-party models; PLOVEN compatibility work is not an endorsement.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("caption")
            color: root.theme.secondaryText
        }

        Repeater {
            model: root.details.rows
            delegate: ColumnLayout {
                id: row
                PLOVENLayoutChildGuard.enabled: true
                required property var modelData
                objectName: row.modelData.accessibilityID
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                spacing: 4
                Accessible.role: Accessible.Grouping

                Text {
                    visible: row.modelData.hasMetadata
                    text: row.modelData.displayName
                    textFormat: Text.PlainText
                    font: root.typography.font("callout", Font.Bold)
                    color: root.theme.primaryText
                }
                Repeater {
                    model: row.modelData.hasMetadata
                           ? [row.modelData.publisherLine, row.modelData.repositoryLine, row.modelData.revisionLine,
                              row.modelData.licenceLine, row.modelData.commercialUse]
                           : []
                    delegate: TextEdit {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font: root.typography.font(index === 2 ? "caption2" : "caption", -1,
                                                   index === 1 || index === 2 ? "monospaced" : "proportional")
                        color: index === 4 ? root.theme.secondaryText : root.theme.primaryText
                        selectionColor: root.theme.selection
                    }
                }
                Repeater {
                    model: row.modelData.modelPage ? [row.modelData.modelPage].concat(row.modelData.termsLinks)
                                                   : row.modelData.termsLinks
                    delegate: Text {
                        required property var modelData
                        objectName: modelData.accessibilityID
                        text: modelData.title
                        textFormat: Text.PlainText
                        font: root.typography.font("caption")
                        color: root.theme.accent
                        Accessible.role: Accessible.Link
                        Accessible.name: modelData.title
                        MouseArea {
                            id: linkArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.details.openLink(parent.modelData.url)
                        }
                    }
                }
                TextEdit {
                    visible: !row.modelData.hasMetadata
                    text: row.modelData.identity
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    font: root.typography.font("caption", -1, "monospaced")
                    color: root.theme.primaryText
                    selectionColor: root.theme.selection
                }
                Text {
                    visible: !row.modelData.hasMetadata
                    Layout.fillWidth: true
                    text: qsTr("Third-party metadata is unavailable for this exact saved model revision.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("caption")
                    color: root.theme.secondaryText
                }
                Text {
                    text: row.modelData.requestCountText
                    textFormat: Text.PlainText
                    font: root.typography.font("caption2")
                    color: root.theme.secondaryText
                }
            }
        }
    }
}
