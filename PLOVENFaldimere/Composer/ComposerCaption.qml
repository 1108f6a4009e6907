// A composer caption: secondary, wrapped plain text.
import QtQuick
import PLOVEN.Faldimere.Theme

Text {
    required property PLOVENThemeEnvironment environment

    font: environment.typography.font("caption")
    color: environment.theme.secondaryText
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
}
