// The disclosure of the installed third-party models: a fixed notice, then one row per installed
// model with its provenance and terms, or what stands in place of the list.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Consent

FocusScope {
    id: root

    required property PLOVENThemeEnvironment environment
    required property AboutInstalledModelsModel models

    signal close()

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "about-installed-models-view"
    implicitWidth: 700
    implicitHeight: 520
    focus: true
    Keys.onEscapePressed: root.close()

    Rectangle { anchors.fill: parent; color: root.theme.canvas }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            Label {
                text: qsTr("About Installed Models")
                font: root.typography.font("title2", Font.DemiBold)
                Layout.fillWidth: true
            }
            PLOVENButton {
                environment: root.environment
                objectName: "close-about-installed-models"
                text: qsTr("Done")
                highlighted: true
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Close About Installed Models")
                onClicked: root.close()
            }
        }

        Pane {
            objectName: "about-installed-models-notice"
            Layout.fillWidth: true
            padding: root.theme.panelPadding
            background: Rectangle { color: Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.08) }
            Accessible.role: Accessible.StaticText
            Accessible.name: noticeTitle.text + " " + root.models.noticeParagraphs.join(" ") // qmllint disable type

            ColumnLayout {
                PLOVENLayoutChildGuard.enabled: true
                width: parent.width
                spacing: 8
                RowLayout {
                    spacing: 8
                    PLOVENIcon {
                        name: "third-party"
                        color: root.theme.accent
                        side: root.typography.pointSize("headline") * 1.3
                    }
                    Label {
                        id: noticeTitle
                        text: qsTr("Third-party models")
                        font: root.typography.font("headline")
                    }
                }
                Repeater {
                    model: root.models.noticeParagraphs
                    // qmllint disable unqualified
                    Label {
                        required property string modelData
                        required property int index
                        text: modelData
                        textFormat: Text.PlainText
                        font: root.typography.font("callout")
                        color: index === root.models.noticeParagraphs.length - 1 ? root.theme.secondaryText
                                                                                : root.theme.primaryText
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    // qmllint enable unqualified
                }
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.models.content === AboutInstalledModelsModel.Models ? modelList
                : root.models.content === AboutInstalledModelsModel.NoInstalledModels ? noModels : noCatalogue
        }
    }

    // qmllint disable unqualified
    Component {
        id: noCatalogue
        PLOVENUnavailableNotice {
            environment: root.environment
            iconName: "warning-triangle"
            title: qsTr("Catalogue Unavailable")
            description: root.models.unavailableDescription
        }
    }
    Component {
        id: noModels
        PLOVENUnavailableNotice {
            objectName: "about-installed-models-empty"
            environment: root.environment
            iconName: "shipping-box"
            title: qsTr("No Installed Models")
            description: qsTr("No exact curated model revision is currently registered as installed. Use Local Models to review and install one.")
        }
    }
    Component {
        id: modelList
        ListView {
            objectName: "about-installed-models-list"
            clip: true
            model: root.models
            spacing: 1
            ScrollBar.vertical: ScrollBar {}
            delegate: InstalledModelDisclosureRow {
                width: ListView.view.width
                environment: root.environment
            }
        }
    }
    // qmllint enable unqualified
}
