// The root of every window's content: resolves the theme and typography of the coordinator's skin and
// font size, gives them to the content as its `environment`, sets the controls' palette, font and tint
// from them (so the window is drawn in the skin's light or dark scheme), and paints the backdrop.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

Control {
    id: root

    required property PLOVENAppearanceCoordinator coordinator
    property bool drawsBackdrop: true
    // Created with `environment` set to this root's environment; it must declare that property.
    property Component content
    readonly property alias environment: themeEnvironment
    readonly property Item contentObject: holder.created

    readonly property plovenTheme theme: themeEnvironment.theme

    padding: 0
    font: themeEnvironment.typography.font("body")
    Accessible.role: Accessible.Pane
    Accessible.description: themeEnvironment.accessibilityValue

    PLOVENThemeEnvironment {
        id: themeEnvironment
        coordinator: root.coordinator
    }

    palette {
        window: root.theme.canvas
        windowText: root.theme.primaryText
        base: root.theme.raisedSurface
        alternateBase: root.theme.surface
        text: root.theme.primaryText
        button: root.theme.surface
        buttonText: root.theme.primaryText
        brightText: root.theme.raisedSurface
        highlight: root.theme.selection
        highlightedText: root.theme.raisedSurface
        light: root.theme.raisedSurface
        midlight: root.theme.surface
        mid: root.theme.border
        dark: root.theme.secondaryText
        shadow: root.theme.border
        toolTipBase: root.theme.raisedSurface
        toolTipText: root.theme.primaryText
        link: root.theme.accent
        linkVisited: root.theme.secondaryAccent
    }

    // The one role added to the palette in a later revision is set at run time: compiled into the group
    // above, this Qt at times refuses it as "not available due to component versioning", and with it
    // the whole view. (A Binding on the palette would loop: setting a role changes the palette.)
    function applyLaterPaletteRoles() {
        palette.placeholderText = theme.secondaryText;
    }
    onThemeChanged: applyLaterPaletteRoles()
    Component.onCompleted: applyLaterPaletteRoles()

    background: Item {
        PLOVENThemeBackdrop {
            objectName: "ploven-theme-backdrop"
            anchors.fill: parent
            visible: root.drawsBackdrop
            theme: root.theme
        }
    }

    contentItem: Item {
        id: holder

        property Item created: null

        function rebuild() {
            if (created !== null)
                created.destroy();
            created = root.content === null ? null
                : root.content.createObject(holder, { environment: themeEnvironment });
            if (created !== null)
                created.anchors.fill = holder;
        }

        implicitWidth: created !== null ? created.implicitWidth : 0
        implicitHeight: created !== null ? created.implicitHeight : 0
        Component.onCompleted: rebuild()
        Connections {
            target: root
            function onContentChanged() { holder.rebuild(); }
        }
    }
}
