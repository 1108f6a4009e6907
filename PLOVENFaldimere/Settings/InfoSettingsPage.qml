// The About PLOVEN page: the application's icon and name, and tiles for its codename, version and
// build; the News & Announcements tab holds the announcement settings, or says when there are none.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

SettingsPage {
    id: root

    required property SettingsViewModel settings
    // The News & Announcements card, over `settings.announcementSection`.
    property Component announcementSection: null

    objectName: "info-settings"
    title: root.settings.pageTitle
    subtitle: root.settings.pageSubtitle

    SettingsTabPicker {
        objectName: "info-settings-tabs"
        environment: root.environment
        tabs: [
            { value: "overview", title: qsTr("Overview") },
            { value: "news", title: qsTr("News & Announcements") }
        ]
        selection: root.settings.selectedInfoTab
        onSelected: value => root.settings.selectedInfoTab = value
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: root.settings.selectedInfoTab === "overview"
        spacing: root.theme.contentSpacing
        SettingsSectionCard {
            environment: root.environment
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 18
                Image {
                    Layout.alignment: Qt.AlignHCenter
                    source: "image://ploven-icon/ploven-app-icon/" + String(root.theme.accent).slice(-6)
                    sourceSize: Qt.size(176, 176) // qmllint disable type
                    Layout.preferredWidth: 88
                    Layout.preferredHeight: 88
                    fillMode: Image.PreserveAspectFit
                    Accessible.ignored: true
                }
                Label {
                    objectName: "settings-application-brand"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 560
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: root.settings.productTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.environment.typography.font("title", Font.DemiBold)
                    color: root.theme.skinRawValue === "standard" ? root.theme.primaryText : root.theme.accent
                }
            }
        }
        Flow {
            id: tiles
            objectName: "settings-application-version"
            // Up to three tiles of at least 220 points a row.
            readonly property int columns: Math.max(1, Math.min(3, Math.floor((width + 12) / (220 * root.environment.typography.scale + 12))))
            Layout.fillWidth: true
            Layout.preferredHeight: childrenRect.height
            spacing: 12
            Repeater {
                model: [
                    { title: qsTr("Codename"), value: root.settings.codename, icon: "cpu" },
                    { title: qsTr("Version"), value: root.settings.version, icon: "shipping-box" },
                    { title: qsTr("Build"), value: root.settings.build, icon: "terminal" }
                ]
                // qmllint disable unqualified
                delegate: Rectangle {
                    id: tile
                    required property var modelData
                    objectName: "settings-info-" + tile.modelData.title.toLowerCase()
                    width: (tiles.width - (tiles.columns - 1) * tiles.spacing) / tiles.columns
                    implicitHeight: tileRow.implicitHeight + 28
                    radius: root.theme.cornerRadius
                    color: root.theme.surface
                    border.color: root.theme.border
                    Accessible.role: Accessible.StaticText
                    Accessible.name: tile.modelData.title
                    Accessible.description: tile.modelData.value
                    RowLayout {
                        id: tileRow
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 12
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: 34
                            implicitHeight: 34
                            radius: 9
                            color: Qt.alpha(root.theme.accent, 0.12)
                            PLOVENIcon {
                                anchors.centerIn: parent
                                name: tile.modelData.icon
                                color: root.theme.accent
                                side: 20
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Label {
                                Layout.fillWidth: true
                                text: tile.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: root.environment.typography.font("caption")
                                color: root.theme.secondaryText
                            }
                            Label {
                                objectName: "settings-info-value-" + tile.modelData.title.toLowerCase()
                                Layout.fillWidth: true
                                text: tile.modelData.value
                                textFormat: Text.PlainText
                                wrapMode: Text.WrapAnywhere
                                font: root.environment.typography.font("headline")
                                color: root.theme.primaryText
                            }
                        }
                    }
                }
                // qmllint enable unqualified
            }
        }
    }

    Loader {
        Layout.fillWidth: true
        active: root.settings.selectedInfoTab === "news" && root.settings.announcementSection !== null
        visible: active
        sourceComponent: root.announcementSection
    }

    SettingsSectionCard {
        objectName: "news-announcements-unavailable"
        visible: root.settings.selectedInfoTab === "news" && root.settings.announcementSection === null
        environment: root.environment
        title: qsTr("News & Announcements")
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PLOVENIcon {
                name: "text-bubble"
                color: root.theme.secondaryText
                side: root.environment.typography.pointSize("body") * 1.2
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("News & Announcements is unavailable in this build.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("body")
                color: root.theme.secondaryText
            }
        }
    }
}
