// The settings window: the settings view in the themed root.
import QtQuick
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Settings

ThemedWindow {
    id: root

    required property SettingsViewModel settings

    objectName: "settings-window"
    title: qsTr("PLOVEN Settings")
    width: 980
    height: 700

    content: Component {
        SettingsView {
            settings: root.settings
        }
    }
}
