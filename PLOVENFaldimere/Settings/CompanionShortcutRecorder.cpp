/*
 * Takes keyboard focus once it is built and turns key presses into one outcome for the shortcut
 * manager: a finished shortcut, a cancelled recording or a message. Escape and losing focus within
 * the window both finish with no shortcut.
 */
#include "PLOVENFaldimere/Settings/CompanionShortcutRecorder.hpp"

#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"

#include <QKeyEvent>
#include <QTimer>

namespace ploven {

namespace {

// Modifiers arrive as key presses of their own while a combination is being built, so they must
// not count as an attempt.
bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

}  // namespace

CompanionShortcutRecorder::CompanionShortcutRecorder(QQuickItem* parent) : QQuickItem(parent) {
    setActiveFocusOnTab(true);
}

void CompanionShortcutRecorder::setManager(CompanionShortcutManager* manager) {
    if (manager_ == manager) return;
    manager_ = manager;
    emit managerChanged();
}

void CompanionShortcutRecorder::componentComplete() {
    QQuickItem::componentComplete();
    if (requestedFocus_) return;
    requestedFocus_ = true;
    QPointer<CompanionShortcutRecorder> self(this);
    // Waits for the event loop, by which time the item may have gone or have no window; both are
    // checked.
    QTimer::singleShot(0, this, [self] {
        if (self && self->window()) self->forceActiveFocus(Qt::OtherFocusReason);
    });
}

void CompanionShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    // Accepted before any early return, so ignored keys do not reach parent items either.
    event->accept();
    if (event->isAutoRepeat() || !manager_ || isModifierKey(event->key())) return;
    if (event->key() == Qt::Key_Escape) {
        manager_->finishRecording(std::nullopt);
        return;
    }
    if (const auto shortcut = CompanionShortcut::recording(*event)) {
        manager_->finishRecording(shortcut);
    } else {
        // Recording stays open, so another combination can be tried.
        manager_->setRecordingMessage(std::string(CompanionShortcutManager::invalidCombinationText));
    }
}

void CompanionShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    QQuickItem::focusOutEvent(event);
    // Another window becoming active leaves the focus here; only a move within the window cancels.
    if (event->reason() == Qt::ActiveWindowFocusReason) return;
    // Later, not inside the focus change: ending the recording removes this field.
    QPointer<CompanionShortcutManager> manager = manager_;
    // The manager is the timer's context and is captured on its own, so the cancellation still
    // runs if this field is deleted first.
    QTimer::singleShot(0, manager, [manager] {
        if (manager) manager->finishRecording(std::nullopt);
    });
}

}  // namespace ploven
