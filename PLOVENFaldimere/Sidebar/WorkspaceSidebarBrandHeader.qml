// The brand header at the top of the sidebar: the square companion button and the "PLOVEN" wordmark,
// scaled together by one factor so that the row fits the sidebar's width. The button shows the
// animated character when the user chose it for the sidebar, else the application's mark; while the
// character is shown, it waves as it comes into view and the pointer anywhere in the window turns its
// look direction.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.CompanionSprites
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Sidebar

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    // The header's width in whole points, as last measured.
    property real availableWidth: 300
    // The wordmark's width at scale 1.
    readonly property real unitWordmarkWidth: root.viewModel.wordmarkWidth(root.wordmarkFontAt(1))
    readonly property real brandScale: root.viewModel.brandScale(root.availableWidth, root.unitWordmarkWidth)
    readonly property real side: Math.max(64 * root.brandScale, 44)
    readonly property font wordmarkFont: root.wordmarkFontAt(root.brandScale)

    function wordmarkFontAt(scale) {
        const made = root.typography.font("title2", Font.DemiBold);
        made.pointSize = Math.max(scale * root.typography.pointSize("title2"), 1);
        made.letterSpacing = 0.04 * made.pointSize;
        return made;
    }

    objectName: "workspace-sidebar-brand-header"
    implicitHeight: root.side + 12
    onWidthChanged: {
        const measured = Math.floor(root.width);
        if (isFinite(measured) && measured > 0 && measured !== root.availableWidth)
            root.availableWidth = measured;
    }

    Row {
        x: 12
        y: 6
        spacing: Math.max(12 * root.brandScale, 8)

        ToolButton {
            id: companion
            objectName: "workspace-app-icon"
            width: root.side
            height: root.side
            padding: 0
            enabled: root.viewModel.isCompanionAvailable
            Accessible.name: qsTr("Open PLOVEN Companion")
            ToolTip.visible: companion.hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Open PLOVEN Companion")
            contentItem: Item {
                VeskSpriteView {
                    id: character
                    objectName: "workspace-sidebar-companion-sprite"
                    environment: root.environment
                    anchors.centerIn: parent
                    visible: root.viewModel.showsSidebarCompanion
                    height: 56 * root.brandScale
                    width: height * 192 / 208
                    animation: root.viewModel.companionAnimation
                    outfit: root.viewModel.companionOutfit
                    isAnimating: true
                    lookDirection: root.viewModel.cursorDirection
                    lookSectorCount: 64
                    Accessible.ignored: true
                    Component.onCompleted: if (visible) requestMotion("waving", true)
                    onVisibleChanged: if (visible) requestMotion("waving", true)
                }
                Image {
                    visible: !root.viewModel.showsSidebarCompanion
                    anchors.centerIn: parent
                    width: 56 * root.brandScale
                    height: width
                    source: "image://ploven-icon/ploven-app-icon"
                    sourceSize: Qt.size(Math.ceil(width * 2), Math.ceil(height * 2)) // qmllint disable type
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    opacity: companion.enabled ? 1 : 0.6
                    Accessible.ignored: true
                }
            }
            background: Rectangle {
                radius: root.theme.cornerRadius
                color: root.theme.primaryText
                opacity: companion.hovered && companion.enabled ? 0.06 : 0
            }
            onClicked: root.viewModel.openDefaultCompanion()
        }

        ToolButton {
            id: wordmark
            objectName: "workspace-product-title"
            width: Math.max(root.availableWidth - 24 - root.side - parent.spacing, 0)
            height: root.side
            padding: 0
            Accessible.name: qsTr("PLOVEN — Open General Settings")
            ToolTip.visible: wordmark.hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Open General Settings")
            contentItem: Text {
                objectName: "ploven-sidebar-product-name"
                text: "PLOVEN"
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                maximumLineCount: 1
                fontSizeMode: Text.HorizontalFit
                minimumPointSize: root.wordmarkFont.pointSize * 0.65
                font: root.wordmarkFont
                color: root.theme.skinRawValue === "standard" ? root.theme.primaryText : root.theme.accent
            }
            background: null
            onClicked: root.viewModel.openInfoSettings()
        }
    }

    // The look direction follows the pointer over the whole window while the companion is shown; with
    // the desktop's reduce-motion setting the sprite keeps its still pose whatever it is told.
    HoverHandler {
        parent: root.Window.window ? root.Window.window.contentItem : root
        enabled: root.visible && root.viewModel.showsSidebarCompanion
        onPointChanged: {
            const inHeader = companion.mapFromItem(parent, point.position.x, point.position.y);
            // Up is positive for the direction.
            root.viewModel.pointerMoved(inHeader.x, companion.height - inHeader.y, companion.width / 2, companion.height / 2,
                                        root.visible);
        }
        onHoveredChanged: if (!hovered) root.viewModel.pointerExited()
    }
}
