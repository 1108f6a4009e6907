#pragma once

// The coordinator of the global shortcuts: the default Companion shortcut (fixed at Control-Option-C),
// the Sessions shortcut (fixed at Control-Option-S) and the direct shortcut of each companion character.
// It installs the hot-key handling, registers and replaces hot keys under the reservation and conflict
// rules, turns every failure into a status text, runs the actions once per press, and drives the
// recording of a new direct shortcut (every hot key is released while recording, so the keys reach the
// recorder). Nothing throws; texts say what failed. Main thread only.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/DesktopSession/CompanionHotKeyRegistering.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"
#endif

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ploven {

class CompanionShortcutStore;

class CompanionShortcutManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)
    Q_PROPERTY(bool isSessionShortcutRegistered READ isSessionShortcutRegistered NOTIFY isSessionShortcutRegisteredChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString recordingMessage READ recordingMessageText NOTIFY recordingMessageChanged)

public:
    using Action = std::function<void()>;
    using DirectAction = std::function<void(CompanionCharacter)>;

    static constexpr std::string_view notRegisteredText = "The shortcut is not registered.";
    static constexpr std::string_view invalidCombinationText =
        "Include Alt, Ctrl or Super and a non-modifier key. Escape cancels.";

    // The store must outlive the manager.
    CompanionShortcutManager(CompanionShortcutStore& store, std::unique_ptr<CompanionHotKeyRegistering> registrar,
                             QObject* parent = nullptr);
    ~CompanionShortcutManager() override;

    // Keeps the actions (replacing earlier ones); the first call installs the handler and registers.
    void start(Action companionAction, Action sessionAction = nullptr, DirectAction directCompanionAction = nullptr);
    void shutdown();
    // Only Control-Option-C is accepted as the default Companion shortcut.
    bool configure(const std::optional<CompanionShortcut>& shortcut);
    // Applies, replaces or (with none) switches off a character's direct shortcut; true when the asked
    // state is in force or saved to take effect at start.
    bool configureDirect(const std::optional<CompanionShortcut>& shortcut, CompanionCharacter character,
                         bool checkStoredConflicts);
    bool isRegistered(const CompanionShortcutTarget& target) const;
    std::string statusMessage(const CompanionShortcutTarget& target) const;
    bool isRecording(const CompanionShortcutTarget& target) const;
    void beginRecording(const CompanionShortcutTarget& target);
    // None cancels the recording and applies the previous shortcut again.
    void finishRecording(const std::optional<CompanionShortcut>& shortcut);
    // The factory reset: recording ends and the direct shortcut returns to Control-Option-0.
    void reset();
    // The recorder's prompt after a key press that makes no valid shortcut.
    void setRecordingMessage(std::string message);

    CompanionShortcutStore& store() const { return store_; }
    CompanionHotKeyRegistering& registrar() const { return *registrar_; }
    const std::string& statusMessage() const { return statusMessage_; }
    bool isRegistered() const { return isRegistered_; }
    bool isSessionShortcutRegistered() const { return isSessionShortcutRegistered_; }
    bool isRecording() const { return isRecording_; }
    const std::optional<CompanionShortcutTarget>& recordingTarget() const { return recordingTarget_; }
    const std::string& recordingMessage() const { return recordingMessage_; }
    bool isStarted() const { return started_; }

    QString statusMessageText() const { return QString::fromStdString(statusMessage_); }
    QString recordingMessageText() const { return QString::fromStdString(recordingMessage_); }

signals:
    void statusMessageChanged();
    void isRegisteredChanged();
    void isSessionShortcutRegisteredChanged();
    void isRecordingChanged();
    void recordingTargetChanged();
    void recordingMessageChanged();
    void directStatusMessagesChanged();

private:
    void receive(std::uint32_t id, bool pressed);
    void registerSessionShortcutIfNeeded();
    bool configureGeneral();
    void restorePersistedShortcuts();
    bool conflictsWithOtherCompanionShortcut(const CompanionShortcut& shortcut, const CompanionShortcutTarget& target,
                                             bool includeStored) const;
    std::uint32_t nextRegistrationID();
    void clearGeneralRegistration();
    void forgetDirect(CompanionCharacter character);
    void setStatusMessage(std::string text);
    void setDirectStatus(CompanionCharacter character, std::string text);
    void setRegistered(bool registered);
    void setSessionShortcutRegistered(bool registered);
    void setRecording(bool recording, std::optional<CompanionShortcutTarget> target);

    CompanionShortcutStore& store_;
    std::unique_ptr<CompanionHotKeyRegistering> registrar_;
    std::string statusMessage_{notRegisteredText};
    bool isRegistered_ = false;
    bool isSessionShortcutRegistered_ = false;
    bool isRecording_ = false;
    std::optional<CompanionShortcutTarget> recordingTarget_;
    std::string recordingMessage_ = "Press a shortcut, or Escape to cancel.";
    Action action_;
    DirectAction directCompanionAction_;
    Action sessionAction_;
    bool started_ = false;
    std::uint32_t nextID_ = 0;
    std::optional<std::uint32_t> activeID_;
    std::optional<CompanionShortcut> activeShortcut_;
    bool isHeld_ = false;
    bool isSessionHeld_ = false;
    std::map<CompanionCharacter, std::uint32_t> directActiveIDs_;
    std::map<CompanionCharacter, CompanionShortcut> directActiveShortcuts_;
    std::set<CompanionCharacter> directHeld_;
    std::map<CompanionCharacter, std::string> directStatusMessages_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ploven
