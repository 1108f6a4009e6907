// A pop-up button whose selection its caller controls: it shows the option `selectedID` names, and a
// user's choice stands only when `accept` answers true; otherwise the button shows the caller's
// selection again. Without options it holds one disabled placeholder.
import QtQuick
import PLOVEN.Faldimere.Theme

PLOVENComboBox {
    id: root

    // [{id, title}] in menu order.
    required property var options
    required property string selectedID
    property string placeholder: ""
    property bool isEnabledByCaller: true
    // Called with the chosen id; answers whether the choice stands.
    property var accept: function (id) { return false }

    readonly property int selectedIndex: {
        for (let i = 0; i < root.options.length; ++i) {
            if (root.options[i].id === root.selectedID)
                return i
        }
        return -1
    }

    model: root.options
    textRole: "title"
    valueRole: "id"
    currentIndex: root.selectedIndex
    // A new list puts a ComboBox on its first row, whatever the binding said: a model installed ahead
    // of the selected one would be shown as chosen. The caller's selection is restored, and the text
    // shown is always the selection's own.
    onModelChanged: root.currentIndex = Qt.binding(function () { return root.selectedIndex })
    displayText: root.selectedIndex >= 0 ? root.options[root.selectedIndex].title : root.placeholder
    enabled: root.isEnabledByCaller && root.options.length > 0
    font: root.environment.typography.font("callout")

    // The caller moves `selectedID` when it accepts; either way the button shows the caller's value.
    onActivated: function (index) {
        root.accept(root.options[index].id)
        root.currentIndex = Qt.binding(function () { return root.selectedIndex })
    }

    contentItem: Text {
        leftPadding: 8
        rightPadding: root.indicator.width + 4
        text: root.displayText
        font: root.font
        color: root.theme.primaryText
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        opacity: root.enabled ? 1 : 0.55
    }
    background: Rectangle {
        implicitHeight: root.environment.typography.pointSize("callout") * 2.2
        radius: root.theme.cornerRadius / 2.5
        color: root.theme.raisedSurface
        border.color: root.theme.border
        border.width: 1
        opacity: root.enabled ? 1 : 0.6
    }
}
