// Sends the spoken turn now, without waiting for silence.
import QtQuick
import PLOVEN.Faldimere.CompanionControls

CompanionPanelButton {
    presenter.kind: CompanionPanelButtonPresenter.VoiceChatSend
}
