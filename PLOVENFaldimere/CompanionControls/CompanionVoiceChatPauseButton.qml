// Pauses a running voice chat, or resumes a paused one.
import QtQuick
import PLOVEN.Faldimere.CompanionControls

CompanionPanelButton {
    id: root

    required property bool isPaused

    presenter.kind: CompanionPanelButtonPresenter.VoiceChatPause
    presenter.isPaused: root.isPaused
}
