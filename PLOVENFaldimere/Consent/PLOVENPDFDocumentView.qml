// A PDF shown page by page, each page scaled to the view's width, from a document held in memory.
// Without a document the view is empty.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Consent

ListView {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENPdfDocument pdf

    readonly property real pageMargin: root.environment.theme.panelPadding

    objectName: "pdf-document-view"
    clip: true
    spacing: root.pageMargin / 2
    topMargin: root.pageMargin
    bottomMargin: root.pageMargin
    boundsBehavior: Flickable.StopAtBounds
    model: root.pdf !== null ? root.pdf.pageCount : 0
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    delegate: Item {
        id: pageFrame

        required property int index
        readonly property size pointSize: root.pdf !== null ? root.pdf.pageSize(pageFrame.index) : Qt.size(1, 1)

        width: root.width
        height: pageImage.height

        Rectangle {
            anchors.fill: pageImage
            anchors.margins: -1
            color: root.environment.theme.border
        }
        PLOVENPdfPageItem {
            id: pageImage
            objectName: "pdf-page-" + pageFrame.index
            x: root.pageMargin
            width: Math.max(0, root.width - 2 * root.pageMargin)
            height: pageFrame.pointSize.width > 0 ? width * pageFrame.pointSize.height / pageFrame.pointSize.width : 0
            document: root.pdf
            page: pageFrame.index
        }
    }
}
