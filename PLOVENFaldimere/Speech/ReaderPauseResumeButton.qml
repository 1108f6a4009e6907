// Pauses and resumes the read-aloud of one source; shown only while the reader reads or waits for it.
// Without its title the symbol carries a caption above it while the pointer is over it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Speech
import PLOVEN.Faldimere.CompanionControls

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

    // Without its title, the symbol is named by the companion's hover caption, 8 points above it and
    // ending at its trailing edge.
    CompanionHoverLabel {
        environment: root.environment
        text: root.showsTitle ? "" : control.title
        edge: CompanionHoverTrackingView.Trailing
        topClearance: 8
    }
}
