// The Memory tab's card: the Local memory budget field with its stepper and status line, Automatic
// Model Caching, and the machine, policy and worker figures with the runtime status.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

ColumnLayout {
    id: root
    PLOVENLayoutChildGuard.enabled: true

    required property PLOVENThemeEnvironment environment
    required property SettingsMemoryModel memory

    readonly property plovenTheme theme: root.environment.theme

    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Label {
            Layout.fillWidth: true
            text: qsTr("Local model memory budget")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.primaryText
        }
        TextField {
            id: field
            objectName: "local-memory-budget-field"
            Layout.preferredWidth: 88 * root.environment.typography.scale
            horizontalAlignment: TextInput.AlignRight
            placeholderText: "4"
            font: root.environment.typography.font("body")
            text: root.memory.draft
            onTextEdited: root.memory.draft = field.text
            onAccepted: root.memory.submit()
        }
        Label {
            text: qsTr("GiB")
            textFormat: Text.PlainText
            font: root.environment.typography.font("body")
            color: root.theme.secondaryText
        }
        RowLayout {
            objectName: "local-memory-budget-stepper"
            spacing: 2
            Accessible.name: qsTr("Adjust Local model memory budget")
            PLOVENButton {
                objectName: "local-memory-budget-decrement"
                environment: root.environment
                text: "\u2212"
                Accessible.name: qsTr("Decrease Local model memory budget")
                onClicked: root.memory.decrement()
            }
            PLOVENButton {
                objectName: "local-memory-budget-increment"
                environment: root.environment
                text: "+"
                Accessible.name: qsTr("Increase Local model memory budget")
                onClicked: root.memory.increment()
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: root.memory.warning.length > 0
        spacing: 6
        PLOVENIcon {
            name: "warning-triangle"
            color: root.theme.warningText
            side: root.environment.typography.pointSize("caption") * 1.2
            Layout.alignment: Qt.AlignTop
        }
        SettingsNote {
            objectName: "local-memory-budget-warning"
            environment: root.environment
            warns: true
            text: root.memory.warning
        }
    }
    SettingsNote {
        objectName: "local-memory-budget-range"
        visible: root.memory.warning.length === 0
        environment: root.environment
        text: root.memory.rangeText
    }

    PLOVENCheckBox {
        objectName: "automatic-model-caching"
        Layout.fillWidth: true
        environment: root.environment
        text: qsTr("Automatic Model Caching")
        font: root.environment.typography.font("body")
        checked: root.memory.automaticModelCaching
        onToggled: {
            root.memory.automaticModelCaching = checked
            checked = Qt.binding(() => root.memory.automaticModelCaching)
        }
    }
    SettingsNote {
        environment: root.environment
        text: qsTr("Keeps recently used models loaded after generation for faster reuse. Models are released when replaced within a Session or when required by memory safety. Disable this option to release every model after its active work finishes.")
    }

    Repeater {
        model: [root.memory.machineRows, root.memory.policyRows, root.memory.footprintRows]
        delegate: ColumnLayout {
            id: rowGroup
            PLOVENLayoutChildGuard.enabled: true
            required property var modelData
            Layout.fillWidth: true
            spacing: 8
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
            Repeater {
                model: rowGroup.modelData
                delegate: SettingsValueRow {
                    required property var modelData
                    environment: root.environment
                    title: modelData.title
                    value: modelData.value
                }
            }
        }
    }

    Repeater {
        model: root.memory.workerRows
        delegate: SettingsValueRow {
            required property var modelData
            environment: root.environment
            textStyle: "callout"
            title: modelData.title
            value: modelData.value
        }
    }
    Label {
        objectName: "local-worker-note"
        Layout.fillWidth: true
        visible: root.memory.workerNote.length > 0
        text: root.memory.workerNote
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("body")
        color: root.theme.secondaryText
    }
    RowLayout {
        objectName: "runtime-status"
        Layout.fillWidth: true
        spacing: 6
        Accessible.role: Accessible.StaticText
        Accessible.name: root.memory.runtimeStatusText
        Accessible.description: root.memory.runtimeStatusValue
        PLOVENIcon {
            name: root.memory.runtimeStatusIcon
            color: root.theme.secondaryText
            side: root.environment.typography.pointSize("body")
        }
        Label {
            Layout.fillWidth: true
            text: root.memory.runtimeStatusText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.secondaryText
        }
    }
    SettingsNote {
        environment: root.environment
        text: qsTr("Policy reservations enforce PLOVEN's Local limit. Live physical footprint is OS-observed usage and may include allocator or retained runtime cache. System reclaimable memory is a separate host estimate. All values use binary gibibytes (1 GiB = 1,073,741,824 bytes).")
    }

    Connections {
        target: root.memory
        function onShowsLimitAlertChanged() {
            if (root.memory.showsLimitAlert) limitAlert.open()
            else limitAlert.close()
        }
    }
    Dialog {
        id: limitAlert
        objectName: "local-memory-limit-alert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Local Memory Limit")
        width: Math.min(460, parent ? parent.width - 48 : 460)
        closePolicy: Popup.CloseOnEscape
        // "OK", Esc or any other way of closing puts the stored budget back in the field.
        onClosed: if (root.memory.showsLimitAlert) root.memory.dismissLimitAlert()
        contentItem: Label {
            text: root.memory.limitAlertMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.primaryText
        }
        footer: DialogButtonBox {
            PLOVENButton {
                objectName: "local-memory-limit-ok"
                environment: root.environment
                text: qsTr("OK")
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
            }
        }
    }
}
