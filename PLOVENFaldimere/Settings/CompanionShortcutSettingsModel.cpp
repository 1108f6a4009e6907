/*
 * Keeps one cached presentation in step with the manager, its store and the selected target. Their
 * changes meet in refresh(), which rebuilds the presentation as a whole and sends a single signal
 * for it. Recording, clearing and restoring test the flags of that cached presentation before they
 * call the manager, so a command follows the same conditions as the control that offers it.
 */
#include "PLOVENFaldimere/Settings/CompanionShortcutSettingsModel.hpp"

#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"

namespace ploven {

CompanionShortcutSettingsModel::CompanionShortcutSettingsModel(QObject* parent) : QObject(parent) {}

void CompanionShortcutSettingsModel::setManager(CompanionShortcutManager* manager) {
    if (manager_ == manager) return;
    if (manager_) disconnect(manager_, nullptr, this, nullptr);
    manager_ = manager;
    if (manager_) {
        // The list deduces one pointer type, so a signal added here must have the same signature
        // as the others.
        for (const auto signal : {&CompanionShortcutManager::statusMessageChanged, &CompanionShortcutManager::isRecordingChanged,
                                  &CompanionShortcutManager::recordingTargetChanged,
                                  &CompanionShortcutManager::recordingMessageChanged,
                                  &CompanionShortcutManager::directStatusMessagesChanged}) {
            connect(manager_, signal, this, &CompanionShortcutSettingsModel::refresh);
        }
        connect(&manager_->store(), &CompanionShortcutStore::plovenDirectShortcutChanged, this,
                &CompanionShortcutSettingsModel::refresh);
    }
    emit managerChanged();
    refresh();
}

QString CompanionShortcutSettingsModel::targetText() const {
    return target_.isGeneral() ? QStringLiteral("general") : QStringLiteral("ploven");
}

// Text other than "ploven" selects the general target, so an unknown value ends up on the fixed
// shortcut.
void CompanionShortcutSettingsModel::setTargetText(const QString& text) {
    const CompanionShortcutTarget target = text == QLatin1String("ploven")
                                               ? CompanionShortcutTarget::forCharacter(CompanionCharacter::ploven)
                                               : CompanionShortcutTarget::general();
    if (target == target_) return;
    target_ = target;
    refresh();
}

void CompanionShortcutSettingsModel::refresh() {
    // Without a manager the presentation stays as it is. The signal still goes out, because the
    // target property notifies through it too.
    if (manager_) presentation_ = CompanionShortcutSettingsPresentation::make(*manager_, target_);
    emit presentationChanged();
}

void CompanionShortcutSettingsModel::record() {
    if (manager_ && presentation_.recordEnabled) manager_->beginRecording(target_);
}

void CompanionShortcutSettingsModel::clear() {
    // The general target has no character, so this test must come before target_.character is
    // dereferenced below.
    if (!manager_ || target_.isGeneral() || !presentation_.clearEnabled) return;
    // A recording still open is ended with no shortcut first, so that it cannot go on capturing
    // keys after the stored value changes.
    if (manager_->isRecording()) manager_->finishRecording(std::nullopt);
    manager_->configureDirect(std::nullopt, *target_.character, true);
}

void CompanionShortcutSettingsModel::restoreDefault() {
    if (!manager_ || target_.isGeneral() || !presentation_.restoreDefaultEnabled) return;
    if (manager_->isRecording()) manager_->finishRecording(std::nullopt);
    manager_->configureDirect(CompanionShortcut::controlOptionZero(), *target_.character, true);
}

void CompanionShortcutSettingsModel::cancelRecording() {
    // Asks about this target alone, so leaving the section does not end a recording that belongs
    // to another one.
    if (manager_ && manager_->isRecording(target_)) manager_->finishRecording(std::nullopt);
}

}  // namespace ploven
