// The settings window's content: the category list beside the selected category's page. Pages that
// other parts of the application fill show what they will hold.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SettingsViewModel settings
    // What the models and info pages show of other areas: the model catalogue's view and the News &
    // Announcements card, made by the window that owns the settings; none leaves their place empty.
    property Component catalogueView: null
    property Component announcementSection: null

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "settings-view"
    implicitWidth: 980
    implicitHeight: 700

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "settings-sidebar"
            Layout.fillHeight: true
            // The theme's widths for the standard size, grown with larger text so that no title breaks.
            Layout.preferredWidth: Math.min(root.width * 0.32, (root.theme.sidebarIdealWidth + 2 * root.theme.panelPadding) * root.typography.scale)
            color: root.theme.sidebar

            ListView {
                id: categories
                objectName: "settings-categories"
                anchors.fill: parent
                anchors.margins: root.theme.contentSpacing
                spacing: 2
                model: root.settings.categories
                // qmllint disable unqualified
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    readonly property bool selected: row.modelData.rawValue === root.settings.selectedCategory
                    objectName: "settings-category-" + row.modelData.rawValue
                    width: ListView.view.width
                    highlighted: row.selected
                    onClicked: root.settings.selectedCategory = row.modelData.rawValue
                    background: Rectangle {
                        radius: root.theme.cornerRadius / 2
                        color: row.selected ? root.theme.selection : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: root.theme.contentSpacing
                        PLOVENIcon {
                            id: icon
                            objectName: "settings-category-icon-" + row.modelData.rawValue
                            name: row.modelData.icon
                            color: row.selected ? root.theme.raisedSurface : root.theme.accent
                            side: root.typography.pointSize("body") * 1.3
                            Layout.preferredWidth: icon.side
                            Layout.preferredHeight: icon.side
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font: root.typography.font("body")
                            color: row.selected ? root.theme.raisedSurface : root.theme.primaryText
                        }
                    }
                }
                // qmllint enable unqualified
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Loader {
                objectName: "settings-page-" + root.settings.selectedCategory
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: ({
                    general: generalPage,
                    personalisation: personalisationPage,
                    models: modelsPage,
                    maintenance: root.settings.maintenancePage ? maintenancePage : emptyPage,
                    reader: root.settings.reader ? readerPage : emptyPage,
                    companion: root.settings.companion ? companionSettings : emptyPage,
                    advanced: advancedPage,
                    info: infoPage
                })[root.settings.selectedCategory] ?? emptyPage
            }

            // The maintenance monitor: the running or last operation under the Maintenance page, until
            // the user dismisses a finished one. It is as tall as the panel needs while it stands (at most
            // two fifths of the window), so that the page above keeps its scroll and its buttons their
            // places; where that is too little, the outcome is scrolled into view when the operation ends.
            // Where the monitor is scrolled, its panel's top border is out of view: this line parts it from
            // the page.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                visible: monitor.visible
                color: root.theme.border
            }
            ScrollView {
                id: monitor
                objectName: "maintenance-monitor"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(monitorPanel.standingHeight + 2 * root.theme.contentSpacing, root.height * 0.4)
                visible: root.settings.selectedCategory === "maintenance" && root.settings.maintenancePage !== null
                         && root.settings.maintenancePage.showsProgressPanel
                contentWidth: availableWidth
                contentHeight: monitorPanel.implicitHeight + 2 * root.theme.contentSpacing
                readonly property bool operationEnded: root.settings.maintenancePage !== null
                                                       && root.settings.maintenancePage.canDismissProgress
                // From the end of an operation until the user scrolls the monitor, its end stays in view as
                // the panel lays out its last rows.
                property bool keepsOutcomeInView: false
                onOperationEndedChanged: {
                    monitor.keepsOutcomeInView = monitor.operationEnded;
                    monitor.showOutcome();
                }
                onContentHeightChanged: monitor.showOutcome()
                onHeightChanged: monitor.showOutcome()
                function showOutcome() {
                    if (!monitor.keepsOutcomeInView) return;
                    const flickable = monitor.contentItem;
                    flickable.contentY = Math.max(0, monitor.contentHeight - flickable.height);
                }
                Connections {
                    target: monitor.contentItem
                    function onMovementStarted() { monitor.keepsOutcomeInView = false }
                }
                MaintenanceProgressPanel {
                    id: monitorPanel
                    x: 36
                    y: root.theme.contentSpacing
                    width: Math.min(920, parent.width - 72)
                    environment: root.environment
                    page: root.settings.maintenancePage
                }
            }
        }
    }

    // qmllint disable unqualified
    Component {
        id: emptyPage
        SettingsPage {
            objectName: root.settings.selectedCategory + "-settings"
            environment: root.environment
            title: root.settings.pageTitle
            subtitle: root.settings.pageSubtitle
            SettingsSectionCard {
                environment: root.environment
                Label {
                    Layout.fillWidth: true
                    text: qsTr("These settings are not available in this version of PLOVEN yet.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("body")
                    color: root.theme.secondaryText
                }
            }
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: generalPage
        GeneralSettingsPage { environment: root.environment; settings: root.settings }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: personalisationPage
        PersonalisationSettingsPage { environment: root.environment; settings: root.settings }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: modelsPage
        ModelsSettingsPage { environment: root.environment; settings: root.settings; catalogueView: root.catalogueView }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: maintenancePage
        MaintenanceSettingsPage { environment: root.environment; settings: root.settings }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: advancedPage
        AdvancedSettingsPage { environment: root.environment; settings: root.settings }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: infoPage
        InfoSettingsPage {
            environment: root.environment
            settings: root.settings
            announcementSection: root.announcementSection
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: companionSettings
        CompanionSettingsPage { environment: root.environment; settings: root.settings }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: readerPage
        ReaderSettingsPage { environment: root.environment; settings: root.settings }
    }
    // qmllint enable unqualified
}
