// The row under the companion's bubble: speak or stop the reply (or greeting) shown, pause or resume
// its reading, and copy it.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.Speech

RowLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionSurfaceViewModel surface

    objectName: "companion-reply-controls"
    spacing: 12
    Layout.minimumHeight: 24

    SessionToolButton {
        objectName: "companion-speak-reply"
        environment: root.environment
        iconName: root.surface.speakIcon
        text: root.surface.speakHelp
        help: root.surface.speakHelp
        enabled: root.surface.canSpeak
        onClicked: root.surface.speak()
    }
    ReaderPauseResumeButton {
        objectName: "companion-pause-resume-reply"
        environment: root.environment
        reader: root.surface.reader
        sourceID: root.surface.readingSourceID
        subject: root.surface.pauseResumeSubject
    }
    SessionToolButton {
        objectName: "companion-copy-reply"
        environment: root.environment
        iconName: root.surface.copyIcon
        text: root.surface.copyHelp
        help: root.surface.copyHelp
        enabled: root.surface.canCopy
        onClicked: root.surface.copy()
    }
}
