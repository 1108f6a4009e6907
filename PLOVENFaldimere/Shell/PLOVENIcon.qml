// One bundled icon (icons/<name>.svg) drawn in a colour of the theme, `side` points square.
import QtQuick

Image {
    id: root

    required property string name
    required property color color
    required property real side

    source: "image://ploven-icon/" + root.name + "/" + String(root.color).slice(-6)
    sourceSize: Qt.size(Math.ceil(root.side * 2), Math.ceil(root.side * 2))
    width: root.side
    height: root.side
    fillMode: Image.PreserveAspectFit
    smooth: true
}
