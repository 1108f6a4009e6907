/*
 * Turns the properties set from QML into a CompanionPanelButtonPresentation and derives colours
 * and texts from it. The setters all go through assign, which stores the value, rebuilds the
 * presentation in refresh and then emits presentationChanged. The getters read that finished
 * presentation and choose nothing by kind themselves.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionPanelButtonPresenter.hpp"

#include <optional>

namespace ploven {

CompanionPanelButtonPresenter::CompanionPanelButtonPresenter(QObject* parent) : QObject(parent) {
    // Fills the presentation for the default kind, so the getters have a button to describe before
    // any property is set.
    refresh();
}

template <typename Value>
void CompanionPanelButtonPresenter::assign(Value& field, const Value& value) {
    // An equal value emits nothing, which also ends a binding that writes back what it has just
    // read.
    if (field == value) return;
    field = value;
    // Must come before the signal, since listeners read the getters as soon as it is emitted.
    refresh();
    emit presentationChanged();
}

void CompanionPanelButtonPresenter::setKind(Kind kind) { assign(kind_, kind); }
void CompanionPanelButtonPresenter::setIsActive(bool isActive) { assign(isActive_, isActive); }
void CompanionPanelButtonPresenter::setIsPaused(bool isPaused) { assign(isPaused_, isPaused); }
void CompanionPanelButtonPresenter::setAttention(const QString& attention) { assign(attention_, attention); }
void CompanionPanelButtonPresenter::setHoverEdge(CompanionHoverTrackingView::LabelEdge edge) { assign(hoverEdge_, edge); }
void CompanionPanelButtonPresenter::setHoverTopClearance(double clearance) { assign(hoverTopClearance_, clearance); }
void CompanionPanelButtonPresenter::setPrimaryColor(const QColor& colour) { assign(primaryColor_, colour); }

void CompanionPanelButtonPresenter::refresh() {
    using Presentation = CompanionPanelButtonPresentation;
    // Inputs that a kind does not use stay stored and take effect once the kind changes to one
    // that uses them.
    switch (kind_) {
        case Kind::VoiceChat: presentation_ = Presentation::voiceChat(isActive_); break;
        case Kind::VoiceChatSend: presentation_ = Presentation::voiceChatSend(); break;
        case Kind::VoiceChatPause: presentation_ = Presentation::voiceChatPause(isPaused_); break;
        case Kind::SessionWindow:
            presentation_ = Presentation::sessionWindow(
                attention_.isEmpty() ? std::nullopt : std::optional<std::string>(attention_.toStdString()),
                CompanionHoverTrackingView::labelEdge(hoverEdge_), hoverTopClearance_);
            break;
        case Kind::SettingsWindow: presentation_ = Presentation::settingsWindow(hoverTopClearance_); break;
        case Kind::ExitApplication: presentation_ = Presentation::exitApplication(); break;
    }
}

QColor CompanionPanelButtonPresenter::fillColor() const {
    return presentation_.fill == CompanionPanelButtonPresentation::Fill::black ? QColor(Qt::black) : QColor(Qt::white);
}

QColor CompanionPanelButtonPresenter::iconColor() const {
    return presentation_.fill == CompanionPanelButtonPresentation::Fill::black ? QColor(Qt::white) : QColor(Qt::black);
}

QColor CompanionPanelButtonPresenter::borderColor() const {
    if (!presentation_.hasBorder) return Qt::transparent;
    QColor border = primaryColor_;
    // Replaces the alpha of the primary colour and does not multiply it: a half-transparent
    // primary also gives a border at 0.12.
    border.setAlphaF(static_cast<float>(CompanionPanelButtonPresentation::borderOpacity));
    return border;
}

CompanionHoverTrackingView::LabelEdge CompanionPanelButtonPresenter::captionEdge() const {
    return CompanionHoverTrackingView::labelEdge(presentation_.captionEdge);
}

QString CompanionPanelButtonPresenter::accessibleDescription() const {
    const QString value = accessibilityValue();
    const QString hint = accessibilityHint();
    // A separator appears only between two texts: "Paused" and "Continue this voice chat from its
    // paused turn" become "Paused. Continue this voice chat from its paused turn", while a button
    // without a value gives its hint alone.
    if (value.isEmpty()) return hint;
    if (hint.isEmpty()) return value;
    return value + QStringLiteral(". ") + hint;
}

}  // namespace ploven
