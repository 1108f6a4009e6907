// Pauses and resumes the read-aloud of one source; shown only while the reader reads or waits for it.
// Without its title the symbol carries a caption above it while the pointer is over it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Speech

AbstractButton {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ReaderService reader
    // Empty shows nothing.
    required property string sourceID
    required property string subject
    property bool showsTitle: false

    readonly property plovenTheme theme: root.environment.theme

    ReaderPauseResumeControl {
        id: control
        reader: root.reader
        sourceID: root.sourceID
        subject: root.subject
    }

    visible: control.isShown
    hoverEnabled: true
    padding: root.theme.panelPadding * 0.25
    text: control.title
    font: root.environment.typography.font("body")
    Accessible.role: Accessible.Button
    Accessible.name: control.title
    Accessible.description: control.accessibilityValue
    ToolTip.visible: root.showsTitle && root.hovered
    ToolTip.text: control.title
    ToolTip.delay: 600
    onClicked: control.perform()

    contentItem: RowLayout {
        spacing: root.theme.contentSpacing * 0.4
        PLOVENIcon {
            Layout.preferredWidth: side
            Layout.preferredHeight: side
            Layout.alignment: Qt.AlignVCenter
            name: control.symbol
            color: root.theme.primaryText
            side: root.environment.typography.pointSize("body") * 1.25
        }
        Text {
            visible: root.showsTitle
            text: control.title
            textFormat: Text.PlainText
            font: root.font
            color: root.theme.primaryText
        }
    }

    background: Rectangle {
        radius: root.theme.cornerRadius / 2.5
        color: root.theme.primaryText
        opacity: root.down ? 0.12 : root.hovered ? 0.06 : 0
    }

    // The hover caption: the title on a raised rounded plate, 8 points above the symbol, ending at its
    // trailing edge.
    Rectangle {
        objectName: root.objectName + "-caption"
        visible: !root.showsTitle && root.hovered
        anchors.right: parent.right
        anchors.bottom: parent.top
        anchors.bottomMargin: 8
        width: caption.implicitWidth + 12
        height: caption.implicitHeight + 6
        radius: height / 2
        color: root.theme.raisedSurface
        border.color: root.theme.border
        Accessible.ignored: true
        Text {
            id: caption
            anchors.centerIn: parent
            text: control.title
            textFormat: Text.PlainText
            font: root.environment.typography.font("caption")
            color: root.theme.primaryText
        }
    }
}
