// Starts a voice chat (black, with the waveform) or, while one runs, ends it (white, with a cross).
import QtQuick
import PLOVEN.Faldimere.CompanionControls

CompanionPanelButton {
    id: root

    required property bool isActive

    presenter.kind: CompanionPanelButtonPresenter.VoiceChat
    presenter.isActive: root.isActive
}
