// One installed model: its name, provenance, sizes, licence and terms links. Only https links are
// offered (the model filters them); they open in the desktop's browser.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Pane {
    id: root

    required property PLOVENThemeEnvironment environment
    // The row's roles (AboutInstalledModelsModel).
    required property string modelID
    required property string displayName
    required property string publisherLine
    required property string repositoryLine
    required property string revisionLine
    required property string managedFiles
    required property string validatedEnvelope
    required property string licenceLine
    required property string commercialUse
    required property var termsLinks
    required property string modelPage
    required property bool isDefault
    required property bool isProtectedFallback

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "about-installed-model-" + root.modelID
    horizontalPadding: root.theme.panelPadding
    verticalPadding: 8 + root.theme.panelPadding / 2
    background: Rectangle { color: root.theme.surface }

    ColumnLayout {
        PLOVENLayoutChildGuard.enabled: true
        width: parent.width
        spacing: 7

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: root.displayName
                textFormat: Text.PlainText
                font: root.typography.font("headline")
                elide: Text.ElideRight
                // Whole pixels: the layout rounds a fractional width down, which would elide the text.
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.fillWidth: true
            }
            Label {
                text: qsTr("Third-party model")
                font: root.typography.font("caption", Font.Bold)
                color: root.theme.secondaryText
            }
            Item { Layout.fillWidth: true }
            RowLayout {
                objectName: "about-installed-model-default-" + root.modelID
                visible: root.isDefault
                spacing: 4
                PLOVENIcon { name: "checkmark-circle"; color: root.theme.positive; side: root.typography.pointSize("caption") * 1.2 }
                Label { text: qsTr("Default"); font: root.typography.font("caption"); color: root.theme.positive }
            }
        }

        Label { text: root.publisherLine; textFormat: Text.PlainText; elide: Text.ElideRight; Layout.fillWidth: true }
        PLOVENSelectableLine { environment: root.environment; text: root.repositoryLine; textStyle: "caption" }
        PLOVENSelectableLine { environment: root.environment; text: root.revisionLine; textStyle: "caption2" }
        Label {
            text: qsTr("Managed model files: ") + root.managedFiles
            font: root.typography.font("caption")
        }
        Label {
            visible: root.validatedEnvelope.length > 0
            text: qsTr("Validated memory envelope (the model's own memory): ") + root.validatedEnvelope
            font: root.typography.font("caption")
        }
        Label {
            text: root.licenceLine
            textFormat: Text.PlainText
            font: root.typography.font("caption")
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            text: root.commercialUse
            textFormat: Text.PlainText
            font: root.typography.font("caption")
            color: root.theme.secondaryText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Repeater {
            model: root.termsLinks
            PLOVENLinkButton {
                required property var modelData
                objectName: modelData.identifier
                environment: root.environment
                text: modelData.label
                url: modelData.url
            }
        }
        RowLayout {
            Layout.fillWidth: true
            RowLayout {
                objectName: "about-installed-model-fallback-" + root.modelID
                visible: root.isProtectedFallback
                spacing: 4
                PLOVENIcon { name: "checkered-flag"; color: root.theme.primaryText; side: root.typography.pointSize("caption") * 1.2 }
                Label { text: qsTr("Protected fallback"); font: root.typography.font("caption") }
            }
            Item { Layout.fillWidth: true }
            PLOVENLinkButton {
                objectName: "about-installed-model-page-" + root.modelID
                environment: root.environment
                text: qsTr("View model page on Hugging Face")
                url: root.modelPage
            }
        }
    }
}
