/*
 * Keeps the global shortcuts registered with the desktop, runs their actions on key presses, and
 * lets the user record a new direct shortcut. After start installs the event handler, there are
 * three kinds of registration: the session key, the fixed general key and one direct key per
 * character. The registrar holds the actual keys, while the ids and shortcuts kept here decide
 * which events count, so both sides must change together. Recording releases keys first and
 * registers them again at the end; the store receives direct choices once they are accepted.
 */
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"

#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"

namespace ploven {

namespace {

// The session key keeps this one id across registrations, whereas the other keys draw a new one
// each time.
constexpr std::uint32_t sessionShortcutID = 0;

std::string status(std::int32_t code) { return std::to_string(code); }

// Only the status for a key held elsewhere gets its own sentence; others show their number, so
// invalidParameter ends in "(-50)."
std::string registrationFailure(std::int32_t code) {
    if (code == hotKeyStatus::alreadyRegistered) return "That shortcut is already registered by another application.";
    return "The desktop could not register that shortcut (" + status(code) + ").";
}

std::string characterName(CompanionCharacter character) { return std::string(displayName(character)); }

bool sameKeys(const CompanionShortcut& a, const CompanionShortcut& b) {
    return a.keyCode == b.keyCode && a.modifiers == b.modifiers;
}

// The modifiers must match exactly, so the same key with Shift added is not treated as reserved.
bool isSessionKeys(const CompanionShortcut& shortcut) {
    return shortcut.keyCode == CompanionShortcut::sessionKeyCode &&
           shortcut.modifiers == (CompanionShortcut::control | CompanionShortcut::option);
}

}  // namespace

CompanionShortcutManager::CompanionShortcutManager(CompanionShortcutStore& store,
                                                   std::unique_ptr<CompanionHotKeyRegistering> registrar,
                                                   QObject* parent)
    : QObject(parent), store_(store), registrar_(std::move(registrar)) {}

CompanionShortcutManager::~CompanionShortcutManager() { *alive_ = false; }

// The actions are replaced on every call, but a manager already started registers nothing more. If
// the handler cannot be installed, started_ stays false and a later call tries again.
void CompanionShortcutManager::start(Action companionAction, Action sessionAction, DirectAction directCompanionAction) {
    action_ = std::move(companionAction);
    sessionAction_ = std::move(sessionAction);
    directCompanionAction_ = std::move(directCompanionAction);
    if (started_) return;
    // The handler holds a weak reference, so an event that arrives once alive_ is gone does not
    // reach the manager.
    std::weak_ptr<bool> alive = alive_;
    const std::int32_t installed = registrar_->install([this, alive](std::uint32_t id, bool pressed) {
        if (!alive.expired()) receive(id, pressed);
    });
    if (installed != hotKeyStatus::success) {
        setStatusMessage("The desktop could not register the shortcut handler (" + status(installed) +
                         "). Use View \u2192 Show Companion.");
        return;
    }
    // This must be set before the registrations below, which otherwise return early or only note
    // that they will register later.
    started_ = true;
    registerSessionShortcutIfNeeded();
    configureGeneral();
    // The general key is registered first, so a stored direct shortcut with the same keys is
    // refused while that one is active. Passing false compares against active shortcuts only, not
    // stored ones.
    if (directCompanionAction_) configureDirect(store_.plovenDirectShortcut(), CompanionCharacter::ploven, false);
}

// Clears the bookkeeping and the actions, then lets the registrar release the keys in one go. The
// store is not touched, so a later start finds the saved direct shortcut again.
void CompanionShortcutManager::shutdown() {
    setRecording(false, std::nullopt);
    started_ = false;
    clearGeneralRegistration();
    setRegistered(false);
    action_ = nullptr;
    directActiveIDs_.clear();
    directActiveShortcuts_.clear();
    directHeld_.clear();
    if (!directStatusMessages_.empty()) {
        directStatusMessages_.clear();
        emit directStatusMessagesChanged();
    }
    directCompanionAction_ = nullptr;
    isSessionHeld_ = false;
    setSessionShortcutRegistered(false);
    sessionAction_ = nullptr;
    registrar_->shutdown();
    setStatusMessage(std::string(notRegisteredText));
}

// May be called at any time, since it does nothing when the key is already held. A refusal shows
// only in the registered flag and sets no status text.
void CompanionShortcutManager::registerSessionShortcutIfNeeded() {
    if (!started_ || !sessionAction_ || isRecording_ || isSessionShortcutRegistered_) return;
    const std::int32_t result = registrar_->registerHotKey(sessionShortcutID, CompanionShortcut::sessionKeyCode,
                                                           CompanionShortcut::sessionCarbonModifiers);
    setSessionShortcutRegistered(result == hotKeyStatus::success);
    isSessionHeld_ = false;
}

bool CompanionShortcutManager::configureGeneral() {
    const CompanionShortcut fixed = CompanionShortcut::controlOptionC();
    if (!started_) {
        setStatusMessage("Ctrl+Alt+C will register when PLOVEN starts.");
        return true;
    }
    // Makes repeated calls harmless: a key already held is not requested a second time under
    // another id.
    if (activeShortcut_ == fixed && activeID_) {
        setStatusMessage("Ctrl+Alt+C is active while PLOVEN is running.");
        return true;
    }
    const std::uint32_t id = nextRegistrationID();
    const std::int32_t result = registrar_->registerHotKey(id, fixed.keyCode, fixed.carbonModifiers());
    if (result != hotKeyStatus::success) {
        setStatusMessage(registrationFailure(result) + (isRegistered_ ? " The previous shortcut remains active."
                                                                      : " Use View \u2192 Show Companion or resolve the key conflict."));
        return false;
    }
    if (activeID_) {
        const std::int32_t released = registrar_->unregisterHotKey(*activeID_);
        if (released != hotKeyStatus::success) {
            registrar_->unregisterHotKey(id);
            clearGeneralRegistration();
            setRegistered(false);
            setStatusMessage("Shortcut actions are disabled because the desktop could not replace the previous key (" +
                             status(released) + "). Restart PLOVEN.");
            return false;
        }
    }
    activeID_ = id;
    activeShortcut_ = fixed;
    // A new registration counts as released, so its first press runs the action.
    isHeld_ = false;
    setRegistered(true);
    setStatusMessage(fixed.displayName() + " is active while PLOVEN is running.");
    return true;
}

// Applies, stores or removes one character's direct shortcut and explains the outcome in that
// character's status. True means accepted, which before start means only saved; false means
// refused or failed. Refusals leave the store and the active key as they were, but a key that
// cannot be released clears the stored choice as well.
bool CompanionShortcutManager::configureDirect(const std::optional<CompanionShortcut>& shortcut,
                                               CompanionCharacter character, bool checkStoredConflicts) {
    const CompanionShortcutTarget target = CompanionShortcutTarget::forCharacter(character);
    const std::string name = characterName(character);
    if (!shortcut) {
        if (started_ && directCompanionAction_) {
            std::int32_t released = hotKeyStatus::success;
            if (const auto found = directActiveIDs_.find(character); found != directActiveIDs_.end()) {
                released = registrar_->unregisterHotKey(found->second);
            }
            // Forgotten even when the release failed: events may still come for that id, but
            // receive no longer finds it and runs nothing.
            forgetDirect(character);
            store_.set(std::nullopt, target);
            if (released == hotKeyStatus::success) {
                setDirectStatus(character, "Direct shortcut is off. Use the Companion catalog to open " + name + ".");
                return true;
            }
            setDirectStatus(character, "Shortcut actions are disabled, but the desktop could not release the key (" +
                                           status(released) + "). Restart PLOVEN.");
            return false;
        }
        store_.set(std::nullopt, target);
        setDirectStatus(character, "The shortcut will register when PLOVEN starts.");
        return true;
    }
    if (!shortcut->isValid()) {
        setDirectStatus(character, "Choose a key with Alt, Ctrl or Super. Shift may also be included.");
        return false;
    }
    if (isSessionKeys(*shortcut)) {
        setDirectStatus(character, "Ctrl+Alt+S is reserved for Show Session Window. The saved choice is unchanged.");
        return false;
    }
    const auto active = directActiveShortcuts_.find(character);
    if (started_ && active != directActiveShortcuts_.end() && active->second == *shortcut &&
        directActiveIDs_.count(character)) {
        store_.set(shortcut, target);
        setDirectStatus(character, shortcut->displayName() + " is active while PLOVEN is running.");
        return true;
    }
    // Checked before the test for a running manager, so a choice made before start can also be
    // refused. Nothing is active then, so only the stored shortcuts can conflict.
    if (conflictsWithOtherCompanionShortcut(*shortcut, target, checkStoredConflicts)) {
        setDirectStatus(character, "That shortcut is already assigned to another Companion. The saved choice is unchanged.");
        return false;
    }
    if (!started_ || !directCompanionAction_) {
        store_.set(shortcut, target);
        setDirectStatus(character, "The shortcut will register when PLOVEN starts.");
        return true;
    }
    // The new key is registered before the old one is released, so a refusal here leaves the old
    // one working and stored.
    const std::uint32_t id = nextRegistrationID();
    const std::int32_t result = registrar_->registerHotKey(id, shortcut->keyCode, shortcut->carbonModifiers());
    const auto earlier = directActiveIDs_.find(character);
    if (result != hotKeyStatus::success) {
        setDirectStatus(character, registrationFailure(result) + (earlier != directActiveIDs_.end()
                                                                      ? " The previous shortcut remains active."
                                                                      : " Choose another shortcut."));
        return false;
    }
    if (earlier != directActiveIDs_.end()) {
        const std::int32_t released = registrar_->unregisterHotKey(earlier->second);
        if (released != hotKeyStatus::success) {
            // The old key cannot be let go, so the new one is given back and both are dropped from
            // the bookkeeping. Neither triggers an action afterwards, and no choice stays stored.
            registrar_->unregisterHotKey(id);
            forgetDirect(character);
            store_.set(std::nullopt, target);
            setDirectStatus(character, "Shortcut actions are disabled because the desktop could not replace the previous key (" +
                                           status(released) + "). Restart PLOVEN.");
            return false;
        }
    }
    directActiveIDs_[character] = id;
    directActiveShortcuts_[character] = *shortcut;
    directHeld_.erase(character);
    store_.set(shortcut, target);
    setDirectStatus(character, shortcut->displayName() + " opens " + name + " while PLOVEN is running.");
    return true;
}

// Compares key code and modifiers with those of every other target, skipping the target itself so
// that choosing its own keys again is no conflict. Stored choices matter while keys are paused for
// recording: the general key is then not active, yet Ctrl+Alt+C is still found through its fixed
// value.
bool CompanionShortcutManager::conflictsWithOtherCompanionShortcut(const CompanionShortcut& shortcut,
                                                                   const CompanionShortcutTarget& target,
                                                                   bool includeStored) const {
    std::vector<CompanionShortcutTarget> candidates;
    for (const auto character : allCompanionCharacters()) candidates.push_back(CompanionShortcutTarget::forCharacter(character));
    candidates.push_back(CompanionShortcutTarget::general());
    for (const auto& candidate : candidates) {
        if (candidate == target) continue;
        if (includeStored) {
            const std::optional<CompanionShortcut> stored =
                candidate.isGeneral() ? std::optional(CompanionShortcut::controlOptionC()) : store_.value(candidate);
            if (stored && sameKeys(*stored, shortcut)) return true;
        }
        if (candidate.isGeneral()) {
            if (activeShortcut_ && sameKeys(*activeShortcut_, shortcut)) return true;
        } else if (const auto found = directActiveShortcuts_.find(*candidate.character);
                   found != directActiveShortcuts_.end() && sameKeys(found->second, shortcut)) {
            return true;
        }
    }
    return false;
}

// Finds the owner of the id and runs its action once per key stroke. The held marks filter
// repeats: press, press, release, press runs the action twice, not three times. Events during
// recording are dropped whole, releases included.
void CompanionShortcutManager::receive(std::uint32_t id, bool pressed) {
    if (!started_ || isRecording_) return;
    if (id == sessionShortcutID && isSessionShortcutRegistered_) {
        if (!pressed) {
            isSessionHeld_ = false;
        } else if (!isSessionHeld_) {
            isSessionHeld_ = true;
            if (sessionAction_) sessionAction_();
        }
        return;
    }
    for (const auto& [character, directID] : directActiveIDs_) {
        if (directID != id) continue;
        if (!pressed) {
            directHeld_.erase(character);
        } else if (!directHeld_.count(character)) {
            // Marked before the action runs, so a repeated press delivered while it is still
            // running is ignored.
            directHeld_.insert(character);
            if (directCompanionAction_) {
                // The action may change the map being walked, which would leave the reference
                // dangling, so it gets a copy. The return below then ends the loop without
                // touching the iterator again.
                const CompanionCharacter pressedCharacter = character;
                directCompanionAction_(pressedCharacter);
            }
        }
        return;
    }
    // An empty activeID_ equals no id, so nothing runs while the general key is unregistered.
    if (activeID_ == id) {
        if (!pressed) {
            isHeld_ = false;
        } else if (!isHeld_) {
            isHeld_ = true;
            if (action_) action_();
        }
    }
}

// Accepts only the fixed general shortcut; an empty value is refused like any other, so the
// general key cannot be switched off here.
bool CompanionShortcutManager::configure(const std::optional<CompanionShortcut>& shortcut) {
    if (shortcut == CompanionShortcut::controlOptionC()) return configureGeneral();
    setStatusMessage("The default Companion shortcut is fixed at Ctrl+Alt+C. Configure the PLOVEN direct shortcut separately.");
    return false;
}

bool CompanionShortcutManager::isRegistered(const CompanionShortcutTarget& target) const {
    return target.isGeneral() ? isRegistered_ : directActiveIDs_.count(*target.character) != 0;
}

std::string CompanionShortcutManager::statusMessage(const CompanionShortcutTarget& target) const {
    if (target.isGeneral()) return statusMessage_;
    const auto found = directStatusMessages_.find(*target.character);
    return found == directStatusMessages_.end() ? std::string(notRegisteredText) : found->second;
}

bool CompanionShortcutManager::isRecording(const CompanionShortcutTarget& target) const {
    return isRecording_ && recordingTarget_ == target;
}

// Frees the session key, the general key and the target's own key, so that pressing them reaches
// the recorder instead of the hot keys. If one release fails, recording does not begin and the
// keys freed before it are registered again.
void CompanionShortcutManager::beginRecording(const CompanionShortcutTarget& target) {
    if (target.isGeneral()) {
        setStatusMessage("The default Companion shortcut is fixed at Ctrl+Alt+C.");
        return;
    }
    if (isRecording_) return;
    if (isSessionShortcutRegistered_) {
        const std::int32_t released = registrar_->unregisterHotKey(sessionShortcutID);
        if (released != hotKeyStatus::success) {
            setStatusMessage("The desktop could not pause the Sessions shortcut (" + status(released) +
                             "). Restart PLOVEN before recording.");
            return;
        }
        setSessionShortcutRegistered(false);
        isSessionHeld_ = false;
    }
    if (activeID_) {
        const std::int32_t released = registrar_->unregisterHotKey(*activeID_);
        if (released != hotKeyStatus::success) {
            setStatusMessage("The desktop could not pause the existing shortcut (" + status(released) +
                             "). Restart PLOVEN before recording.");
            // Only the session key has been released so far; the general key is still held and
            // keeps its id.
            registerSessionShortcutIfNeeded();
            return;
        }
    }
    const CompanionCharacter character = *target.character;
    if (const auto found = directActiveIDs_.find(character); found != directActiveIDs_.end()) {
        const std::int32_t released = registrar_->unregisterHotKey(found->second);
        if (released != hotKeyStatus::success) {
            setDirectStatus(character, "The desktop could not pause this shortcut (" + status(released) +
                                           "). Restart PLOVEN before recording.");
            // The general key was already released above but its id is still set. Without clearing
            // it, the restore below would take the key for active and skip it.
            clearGeneralRegistration();
            setRegistered(false);
            restorePersistedShortcuts();
            return;
        }
        forgetDirect(character);
    }
    clearGeneralRegistration();
    setRegistered(false);
    setRecordingMessage("Press a key with Alt, Ctrl or Super. Escape cancels.");
    // Comes last because the flag blocks registration of the session key, which the failure paths
    // above still need.
    setRecording(true, target);
}

// Ends recording with the pressed shortcut, or with none when it was cancelled. Reserved and
// conflicting keys return early with recording still on, so the user can press another. Otherwise
// the choice is applied, and on failure the earlier one is tried again.
void CompanionShortcutManager::finishRecording(const std::optional<CompanionShortcut>& shortcut) {
    if (!isRecording_) return;
    const CompanionShortcutTarget target = recordingTarget_.value_or(CompanionShortcutTarget::general());
    if (shortcut && isSessionKeys(*shortcut)) {
        setRecordingMessage("Ctrl+Alt+S is reserved for Show Session Window. Press another shortcut or Escape.");
        return;
    }
    if (shortcut && conflictsWithOtherCompanionShortcut(*shortcut, target, true)) {
        setRecordingMessage("That shortcut is already assigned to another Companion. Press another shortcut or Escape.");
        return;
    }
    // Recording must end before anything is applied, since the session key is not registered while
    // the flag is set.
    setRecording(false, std::nullopt);
    // Read before applying, which may overwrite or clear the stored value. It serves both a
    // cancelled recording and a failed choice.
    const std::optional<CompanionShortcut> previous = store_.value(target);
    const auto apply = [this, &target](const std::optional<CompanionShortcut>& candidate) {
        return target.isGeneral() ? configure(candidate) : configureDirect(candidate, *target.character, true);
    };
    const bool applied = apply(shortcut ? shortcut : previous);
    if (applied) {
        restorePersistedShortcuts();
        if (shortcut) {
            if (target.isGeneral()) {
                isHeld_ = true;
            } else {
                // The recorded keys are probably still down, so the shortcut counts as held until
                // their release and does not fire at once. This has to follow the registration,
                // which erases the mark.
                directHeld_.insert(*target.character);
            }
        }
        return;
    }
    if (!shortcut) {
        restorePersistedShortcuts();
        return;
    }
    // Copied first, because applying the previous shortcut writes its own status text over this
    // one.
    std::string failure = statusMessage(target);
    // Applying also succeeds when the previous choice was none, so the registration is checked too
    // before a restored key is announced.
    if (apply(previous) && isRegistered(target)) failure += " The previous shortcut has been restored.";
    if (target.isGeneral()) {
        setStatusMessage(std::move(failure));
    } else {
        setDirectStatus(*target.character, std::move(failure));
    }
    restorePersistedShortcuts();
}

// Brings back whichever of the three keys is missing and leaves active ones alone. Of the direct
// shortcuts, only the ploven one is restored here.
void CompanionShortcutManager::restorePersistedShortcuts() {
    registerSessionShortcutIfNeeded();
    if (!activeID_) configureGeneral();
    if (directCompanionAction_ && !directActiveIDs_.count(CompanionCharacter::ploven)) {
        configureDirect(store_.plovenDirectShortcut(), CompanionCharacter::ploven, false);
    }
}

void CompanionShortcutManager::reset() {
    setRecording(false, std::nullopt);
    registerSessionShortcutIfNeeded();
    configureGeneral();
    // Releases the current direct key and clears its stored choice, so the fallback starts with no
    // earlier key to replace.
    configureDirect(std::nullopt, CompanionCharacter::ploven, true);
    const CompanionShortcut fallback = CompanionShortcut::controlOptionZero();
    // Saved before registering, because configureDirect stores a shortcut only once it is
    // accepted. The fallback thus stays the saved choice even if the desktop refuses the key now.
    store_.setPlovenDirectShortcutValue(fallback);
    store_.persistDirect(fallback);
    configureDirect(fallback, CompanionCharacter::ploven, true);
}

void CompanionShortcutManager::setRecordingMessage(std::string message) {
    assignIfChanged(recordingMessage_, std::move(message), [this] { emit recordingMessageChanged(); });
}

std::uint32_t CompanionShortcutManager::nextRegistrationID() {
    // A late event for a key just replaced carries the earlier number and so does not match the
    // new registration.
    ++nextID_;  // unsigned: wraps around
    return nextID_;
}

// Changes only the bookkeeping: releasing the key is up to the caller, which also has to reset the
// registered flag.
void CompanionShortcutManager::clearGeneralRegistration() {
    activeID_.reset();
    activeShortcut_.reset();
    isHeld_ = false;
}

// The three entries go together, so receive and isRegistered agree that the character has no key.
// Its status text stays, and the key itself is not released here.
void CompanionShortcutManager::forgetDirect(CompanionCharacter character) {
    directActiveIDs_.erase(character);
    directActiveShortcuts_.erase(character);
    directHeld_.erase(character);
}

void CompanionShortcutManager::setStatusMessage(std::string text) {
    assignIfChanged(statusMessage_, std::move(text), [this] { emit statusMessageChanged(); });
}

void CompanionShortcutManager::setDirectStatus(CompanionCharacter character, std::string text) {
    directStatusMessages_[character] = std::move(text);
    // Sent on every call, even when the text is the same as before.
    emit directStatusMessagesChanged();
}

void CompanionShortcutManager::setRegistered(bool registered) {
    assignIfChanged(isRegistered_, registered, [this] { emit isRegisteredChanged(); });
}

void CompanionShortcutManager::setSessionShortcutRegistered(bool registered) {
    assignIfChanged(isSessionShortcutRegistered_, registered, [this] { emit isSessionShortcutRegisteredChanged(); });
}

void CompanionShortcutManager::setRecording(bool recording, std::optional<CompanionShortcutTarget> target) {
    // The target is set before the flag, so a listener told that recording began can already read
    // what is being recorded.
    assignIfChanged(recordingTarget_, std::move(target), [this] { emit recordingTargetChanged(); });
    assignIfChanged(isRecording_, recording, [this] { emit isRecordingChanged(); });
}

}  // namespace ploven
