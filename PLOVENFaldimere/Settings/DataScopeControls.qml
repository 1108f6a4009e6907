// The three scope check boxes of a data backup or a clearing: Notebooks, History, Archive.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

Flow {
    id: root

    required property PLOVENThemeEnvironment environment
    required property MaintenancePageModel page
    // "backup" or "clear".
    required property string which
    required property var selection

    Layout.fillWidth: true
    spacing: root.environment.theme.contentSpacing * 1.5

    Repeater {
        model: [
            { scope: "notebooks", title: qsTr("Notebooks") },
            { scope: "history", title: qsTr("History") },
            { scope: "archive", title: qsTr("Archive") }
        ]
        delegate: PLOVENCheckBox {
            required property var modelData
            objectName: "maintenance-" + root.which + "-scope-" + modelData.scope
            environment: root.environment
            text: modelData.title
            checked: root.selection[modelData.scope]
            onToggled: {
                root.page.setScope(root.which, modelData.scope, checked)
                checked = Qt.binding(() => root.selection[modelData.scope])
            }
        }
    }
}
