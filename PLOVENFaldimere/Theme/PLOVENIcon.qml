// One bundled icon (icons/<name>.svg) drawn in a colour of the theme, `side` points square.
import QtQuick

Image {
    id: root

    required property string name
    required property color color
    required property real side

    // No name yet (a view model before its first value): no picture, rather than a request the
    // provider must refuse.
    source: root.name.length > 0 ? "image://ploven-icon/" + root.name + "/" + String(root.color).slice(-6) : ""
    sourceSize: Qt.size(Math.ceil(root.side * 2), Math.ceil(root.side * 2)) // qmllint disable type
    width: root.side
    height: root.side
    fillMode: Image.PreserveAspectFit
    smooth: true
}
