// One row of the sidebar's list, drawn for its kind: a section header, a placeholder text, a notebook or
// folder label, or a session row. Rows are indented by their depth.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Sidebar

Item {
    id: row

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel
    required property Item dragProxy
    required property int index
    required property int kind
    required property int section
    required property int depth
    required property string itemID
    required property string title
    required property string notebookID
    required property string location
    required property string occurrence
    required property bool isExpanded
    required property int count
    required property string symbol
    required property string projectSuffix
    required property string accessibilityValue
    required property string dragPayload

    readonly property plovenTheme theme: row.environment.theme
    readonly property plovenTypography typography: row.environment.typography
    readonly property real indent: Math.max(0, row.depth - 1) * 14

    implicitHeight: content.implicitHeight
    height: implicitHeight

    Loader {
        id: content
        width: row.width
        sourceComponent: {
            switch (row.kind) {
            case WorkspaceSidebarRowModel.SectionHeader: return header;
            case WorkspaceSidebarRowModel.Placeholder: return placeholder;
            case WorkspaceSidebarRowModel.Session: return session;
            default: return notebookLabel;
            }
        }
    }

    // qmllint disable unqualified
    Component {
        id: header
        SidebarSectionHeader {
            environment: row.environment
            viewModel: row.viewModel
            rowIndex: row.index
            section: row.section
            title: row.title
            isExpanded: row.isExpanded
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: placeholder
        Label {
            objectName: "sidebar-placeholder-" + row.title
            leftPadding: 22 + row.indent
            topPadding: 4
            bottomPadding: 4
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: row.typography.font("caption")
            color: row.theme.secondaryText
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: notebookLabel
        SidebarNotebookRow {
            environment: row.environment
            viewModel: row.viewModel
            dragProxy: row.dragProxy
            rowIndex: row.index
            isNotebook: row.kind === WorkspaceSidebarRowModel.Notebook
            indent: row.indent
            itemID: row.itemID
            notebookID: row.notebookID
            name: row.title
            count: row.count
            isExpanded: row.isExpanded
            dragPayload: row.dragPayload
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: session
        SidebarSessionRow {
            environment: row.environment
            viewModel: row.viewModel
            dragProxy: row.dragProxy
            indent: row.indent
            sessionID: row.itemID
            title: row.title
            location: row.location
            occurrence: row.occurrence
            symbol: row.symbol
            projectSuffix: row.projectSuffix
            accessibilityValue: row.accessibilityValue
            dragPayload: row.dragPayload
        }
    }
    // qmllint enable unqualified
}
