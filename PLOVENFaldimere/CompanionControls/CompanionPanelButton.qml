// One of the companion's round buttons: a 44-point circle with its symbol centred, its hover caption
// and the accessibility texts and identifier of its kind (CompanionPanelButtonPresenter). Hit only on
// the circle; the kinds that can be dimmed show at 40 % while disabled. The host's onClicked is the
// button's action.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionControls

AbstractButton {
    id: root

    required property PLOVENThemeEnvironment environment
    property alias presenter: presenter
    // A hint of the host's own in place of the kind's.
    property string hint: ""

    CompanionPanelButtonPresenter {
        id: presenter
        primaryColor: root.environment.theme.primaryText
    }

    objectName: presenter.identifier
    implicitWidth: presenter.diameter
    implicitHeight: presenter.diameter
    padding: 0
    hoverEnabled: true
    opacity: presenter.dimsWhileDisabled && !root.enabled ? presenter.disabledOpacity : 1
    containmentMask: circle
    Accessible.role: Accessible.Button
    Accessible.name: presenter.accessibilityLabel
    Accessible.description: root.hint.length > 0 ? root.hint : presenter.accessibleDescription

    background: CompanionShapeItem {
        id: circle
        shape: CompanionShapeItem.Circle
        fillColor: presenter.fillColor
        strokeColor: presenter.borderColor
        strokeWidth: 1
    }

    contentItem: Item {
        PLOVENIcon {
            visible: !presenter.drawsWaveform
            anchors.centerIn: parent
            name: presenter.iconName
            color: presenter.iconColor
            side: presenter.iconSize
        }
        CompanionShapeItem {
            visible: presenter.drawsWaveform
            anchors.centerIn: parent
            width: presenter.waveformSize.width
            height: presenter.waveformSize.height
            shape: CompanionShapeItem.VoiceChatWaveform
            fillColor: presenter.iconColor
        }
    }

    // The attention badge at the circle's top-trailing corner.
    CompanionShapeItem {
        objectName: root.objectName + "-attention-badge"
        visible: presenter.showsAttentionBadge
        anchors { top: parent.top; right: parent.right }
        width: badge.side + 2
        height: badge.side + 2
        shape: CompanionShapeItem.Circle
        fillColor: presenter.fillColor
        PLOVENIcon {
            id: badge
            anchors.centerIn: parent
            name: "exclamation-circle-fill"
            color: presenter.badgeColor
            side: 13
        }
    }

    CompanionHoverLabel {
        environment: root.environment
        text: presenter.caption
        edge: presenter.captionEdge
        topClearance: presenter.captionTopClearance
    }
}
