// Shows or hides the settings window.
import QtQuick
import PLOVEN.Faldimere.CompanionControls

CompanionPanelButton {
    id: root

    required property real hoverTopClearance

    presenter.kind: CompanionPanelButtonPresenter.SettingsWindow
    presenter.hoverTopClearance: root.hoverTopClearance
}
