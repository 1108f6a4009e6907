// One playback number of the Reader page: its title and value, written in the user's locale with two
// fraction digits, over a continuous slider.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    required property string valueText
    required property real value
    required property real from
    required property real to

    signal moved(real value)

    Layout.fillWidth: true
    spacing: 6

    SettingsValueRow {
        environment: root.environment
        title: root.title
        value: root.valueText
    }
    Slider {
        objectName: "reader-slider-" + root.title.toLowerCase()
        Layout.fillWidth: true
        Accessible.name: root.title
        from: root.from
        to: root.to
        value: root.value
        live: true
        onMoved: root.moved(value)
    }
}
