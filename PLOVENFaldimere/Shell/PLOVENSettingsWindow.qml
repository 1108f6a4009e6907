// The settings window: the settings view in the themed root, with the model catalogue and the News &
// Announcements card, which other areas draw, handed to its pages. Ctrl+W and Esc close it; while a
// maintenance operation runs every close is refused, whichever way it was asked for (a close button
// cannot be greyed out on every desktop). The memory figures refresh while the window is shown.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings
import PLOVEN.Faldimere.ModelCatalogue
import PLOVEN.Faldimere.Announcements

ThemedWindow {
    id: root

    required property SettingsViewModel settings

    objectName: "settings-window"
    title: qsTr("PLOVEN Settings")
    width: 980
    height: 700

    onClosing: close => close.accepted = !root.settings.maintenanceRunning
    // A test phrase ends with the window that started it.
    onVisibleChanged: if (!root.visible && root.settings.reader) root.settings.reader.pageHidden()

    Shortcut {
        // This qmllint does not see the StandardKey values of QtQuick.
        sequences: [StandardKey.Close, "Esc"] // qmllint disable unqualified
        context: Qt.WindowShortcut
        // A shortcut being recorded takes every key, Escape included.
        enabled: !(root.settings.shortcutManager && root.settings.shortcutManager.isRecording)
        onActivated: root.close()
    }

    Binding {
        target: root.settings.memory
        when: root.settings.memory !== null
        property: "isRefreshing"
        value: root.visible
    }

    // qmllint disable unqualified
    content: Component {
        SettingsView {
            settings: root.settings
            catalogueView: Component {
                LocalModelsView {
                    environment: root.environment
                    viewModel: root.settings.localModels
                }
            }
            announcementSection: Component {
                PLOVENAnnouncementSettingsSection {
                    environment: root.environment
                    section: root.settings.announcementSection
                }
            }
        }
    }
    // qmllint enable unqualified
}
