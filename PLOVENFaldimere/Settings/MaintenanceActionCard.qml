// One card of the maintenance page: its lead text, an optional note, any controls of its own, and
// the button that starts its action.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

SettingsSectionCard {
    id: root

    property string lead: ""
    property string note: ""
    property alias buttonText: button.text
    property alias buttonName: button.objectName
    property alias buttonEnabled: button.enabled
    // The symbol before the button's text; none for a text button.
    property alias buttonIcon: button.iconName
    // A destructive action's button is drawn in the warning colour.
    property bool destructive: false
    default property alias controls: extra.data
    signal triggered()

    Label {
        Layout.fillWidth: true
        text: root.lead
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("body")
        color: root.theme.secondaryText
    }
    SettingsNote {
        visible: root.note.length > 0
        environment: root.environment
        text: root.note
    }
    ColumnLayout {
        id: extra
        Layout.fillWidth: true
        visible: children.length > 0
        spacing: 10
    }
    MaintenanceSymbolButton {
        id: button
        environment: root.environment
        Layout.alignment: Qt.AlignLeft
        // The card's width, not the layout's: a bound on the width the layout computes keeps it from settling.
        Layout.maximumWidth: root.width - 2 * root.theme.panelPadding
        destructive: root.destructive
        onClicked: root.triggered()
    }
}
