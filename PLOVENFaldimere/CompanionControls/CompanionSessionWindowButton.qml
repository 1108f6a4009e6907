// Shows or hides the session window; badged while `attention` names a status that needs the user.
import QtQuick
import PLOVEN.Faldimere.CompanionControls

CompanionPanelButton {
    id: root

    // Empty when nothing needs the user's attention.
    property string attention: ""
    required property int hoverEdge
    required property real hoverTopClearance

    presenter.kind: CompanionPanelButtonPresenter.SessionWindow
    presenter.attention: root.attention
    presenter.hoverEdge: root.hoverEdge
    presenter.hoverTopClearance: root.hoverTopClearance
}
