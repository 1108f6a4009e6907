// The application icon beside the product title and, optionally, the codename line.
import QtQuick
import PLOVEN.Faldimere.Theme

Row {
    id: root

    required property PLOVENThemeEnvironment environment
    required property real iconSize
    required property string textStyle
    property bool showsCodename: false
    // The widest the mark may be; its texts elide within it. Negative: as wide as its texts.
    property real maximumWidth: -1
    readonly property real textWidthLimit: root.maximumWidth < 0 ? Infinity
                                                                 : Math.max(0, root.maximumWidth - root.iconSize - root.spacing)

    readonly property bool large: root.iconSize >= 72
    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    spacing: root.large ? 18 : 12

    Image {
        objectName: "ploven-application-icon"
        anchors.verticalCenter: parent.verticalCenter
        width: root.iconSize
        height: root.iconSize
        source: "image://ploven-icon/ploven-app-icon"
        sourceSize: Qt.size(Math.ceil(root.iconSize * 2), Math.ceil(root.iconSize * 2)) // qmllint disable type
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("PLOVEN application icon")
    }

    Column {
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.large ? 4 : 2

        Text {
            objectName: "ploven-official-product-title"
            text: qsTr("PLOVEN")
            textFormat: Text.PlainText
            font: {
                const titleFont = root.typography.font(root.textStyle, root.large ? Font.Thin : Font.Medium);
                titleFont.letterSpacing = 0.04 * root.typography.pointSize(root.textStyle);
                return titleFont;
            }
            color: root.theme.skinRawValue === "standard" ? root.theme.primaryText : root.theme.accent
            maximumLineCount: 2
            wrapMode: Text.WordWrap
            width: Math.min(implicitWidth, root.textWidthLimit)
            elide: Text.ElideRight
        }

        Text {
            objectName: "ploven-product-codename"
            visible: root.showsCodename
            text: qsTr("Codename ") + "Faldimere"
            textFormat: Text.PlainText
            font: {
                const codenameFont = root.typography.font("caption");
                codenameFont.letterSpacing = 0.08 * root.typography.pointSize("caption");
                return codenameFont;
            }
            color: root.theme.secondaryText
            width: Math.min(implicitWidth, root.textWidthLimit)
            elide: Text.ElideRight
        }
    }
}
