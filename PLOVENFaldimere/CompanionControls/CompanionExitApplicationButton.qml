// Quits the application.
import QtQuick
import PLOVEN.Faldimere.CompanionControls

CompanionPanelButton {
    presenter.kind: CompanionPanelButtonPresenter.ExitApplication
}
