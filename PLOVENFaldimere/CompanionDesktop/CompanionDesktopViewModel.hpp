#pragma once

// What the desktop companion's panel shows, from the companion state: the call screen, the
// companion's conversation (the session view in its companion presentation, whose surface this
// model feeds with what the state recorded for the presentation) or the welcome panel, with the
// character controls. It keeps the view's own state, the one-shot motion and the look direction,
// and answers the character's click (wave), double click (jump) and drag (run) and the panel's
// buttons through the state's handlers. A reply that has just ended is answered once with its
// reaction (review or failed). Main thread.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Companion/CompanionMotionPlaybackState.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewPresentation.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionPresentationModel.hpp"
#endif

#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionCallViewModel.hpp"
#include "PLOVENFaldimere/CompanionControls/CompanionModelPickerModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace ploven {

class PLOVENAppearanceCoordinator;
class PLOVENPersonalisationPreferences;
class ReaderService;
class WorkspaceModel;
class WorkspaceViewModel;

class CompanionDesktopViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for the companion's panel.")
    // "call", "conversation" or "welcome".
    Q_PROPERTY(QString branch READ branch NOTIFY changed)
    Q_PROPERTY(bool isExpanded READ isExpanded NOTIFY changed)
    Q_PROPERTY(bool isComposerVisible READ isComposerVisible NOTIFY changed)
    Q_PROPERTY(QString characterName READ characterName CONSTANT)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)
    Q_PROPERTY(QString dragHelp READ dragHelp CONSTANT)
    Q_PROPERTY(QString greetingText READ greetingText NOTIFY changed)
    Q_PROPERTY(double spriteSize READ spriteSize NOTIFY changed)
    Q_PROPERTY(double characterControlsWidth READ characterControlsWidth NOTIFY changed)
    Q_PROPERTY(QString outfit READ outfit NOTIFY changed)
    // The sprite plays: the companion shown with its animations on, no paused voice chat and no
    // reduced motion on the desktop.
    Q_PROPERTY(bool isSpriteAnimating READ isSpriteAnimating NOTIFY changed)
    // The character shows that it listens: a voice chat not paused whose input listens.
    Q_PROPERTY(bool isListening READ isListening NOTIFY changed)
    // The exit, settings and session buttons on the character: out of call mode with the composer shown.
    Q_PROPERTY(bool showsCharacterButtons READ showsCharacterButtons NOTIFY changed)
    Q_PROPERTY(QString compactAttention READ compactAttention NOTIFY changed)
    // The voice-chat button: why a call cannot start now (the button is disabled), empty when it can.
    Q_PROPERTY(QString voiceChatIssue READ voiceChatIssue NOTIFY changed)
    Q_PROPERTY(QString voiceChatHint READ voiceChatHint NOTIFY changed)
    // The actions row's responses toggle.
    Q_PROPERTY(QString responsesToggleIcon READ responsesToggleIcon NOTIFY changed)
    Q_PROPERTY(QString responsesToggleHelp READ responsesToggleHelp NOTIFY changed)
    Q_PROPERTY(QString responsesToggleLabel READ responsesToggleLabel NOTIFY changed)
    Q_PROPERTY(QString applicationNotice READ applicationNotice NOTIFY changed)
    // Why the character's saved reading voice cannot be used; empty when it can.
    Q_PROPERTY(QString readingProfileIssue READ readingProfileIssue NOTIFY changed)
    // The voice-chat summary, only while the replies or the composer show.
    Q_PROPERTY(QString callEndReason READ callEndReason NOTIFY changed)
    Q_PROPERTY(bool showsSaveStatus READ showsSaveStatus NOTIFY changed)
    // "idle", "saving", "saved", "failed".
    Q_PROPERTY(QString saveState READ saveState NOTIFY changed)
    Q_PROPERTY(QString saveStatusText READ saveStatusText NOTIFY changed)
    Q_PROPERTY(bool showsOpenInSessions READ showsOpenInSessions NOTIFY changed)
    // The sprite's one-shot motion (empty id for none) and look direction (-1 for none).
    Q_PROPERTY(QString motionEventID READ motionEventID NOTIFY motionChanged)
    Q_PROPERTY(QString motionEventAnimation READ motionEventAnimation NOTIFY motionChanged)
    Q_PROPERTY(int lookDirection READ lookDirection NOTIFY motionChanged)
    Q_PROPERTY(int lookSectorCount READ lookSectorCount CONSTANT)
    // The shown session's caption, the sprite's animation and the menu's reading entries.
    Q_PROPERTY(ploven::CompanionPresentationModel* presentation READ presentation CONSTANT)
    Q_PROPERTY(ploven::SessionWorkspaceViewModel* sessionView READ sessionView CONSTANT)
    // The application's reader, for the options menu's pause and resume entry.
    Q_PROPERTY(ploven::ReaderService* reader READ reader CONSTANT)
    // The voice-call surface, shown in call mode.
    Q_PROPERTY(ploven::CompanionCallViewModel* callView READ callView CONSTANT)
    Q_PROPERTY(ploven::ComposerViewModel* composer READ composer CONSTANT)
    // The model picker of the input bar's options, for the current character.
    Q_PROPERTY(ploven::CompanionModelPickerModel* modelPicker READ modelPicker CONSTANT)

public:
    // The character follows the pointer through every gaze pose.
    static constexpr int gazeSectorCount = 64;

    struct Dependencies {
        // The manual output cap, read at each request.
        std::function<int()> maximumOutputTokens;
        // Whose friendly name the greeting addresses; none: no name.
        PLOVENPersonalisationPreferences* personalisation = nullptr;
        // The exit button; none: the application quits.
        std::function<void()> requestApplicationTermination;
        // Carries the desktop's reduce-motion setting; none: motion is not reduced.
        PLOVENAppearanceCoordinator* appearance = nullptr;
    };

    CompanionDesktopViewModel(WorkspaceModel& model, ReaderService& reader, CompanionDesktopState& state,
                              Dependencies dependencies, QObject* parent = nullptr);
    ~CompanionDesktopViewModel() override;

    QString branch() const;
    bool isExpanded() const { return state_.isExpanded(); }
    bool isComposerVisible() const { return state_.isComposerVisible(); }
    QString characterName() const { return QStringLiteral("PLOVEN"); }
    QString accessibilityLabel() const { return QStringLiteral("PLOVEN desktop companion"); }
    QString dragHelp() const;
    QString greetingText() const;
    double spriteSize() const;
    double characterControlsWidth() const;
    QString outfit() const;
    bool isSpriteAnimating() const;
    bool reduceMotion() const;
    bool isListening() const;
    bool showsCharacterButtons() const;
    QString compactAttention() const;
    QString voiceChatIssue() const;
    QString voiceChatHint() const;
    QString responsesToggleIcon() const;
    QString responsesToggleHelp() const;
    QString responsesToggleLabel() const;
    QString applicationNotice() const;
    QString readingProfileIssue() const;
    QString callEndReason() const;
    bool showsSaveStatus() const;
    QString saveState() const;
    QString saveStatusText() const;
    bool showsOpenInSessions() const;
    QString motionEventID() const { return motionEvent_ ? QString::fromStdString(motionEvent_->id.uuidString()) : QString(); }
    QString motionEventAnimation() const;
    int lookDirection() const { return lookDirection_.value_or(-1); }
    int lookSectorCount() const { return gazeSectorCount; }
    CompanionPresentationModel* presentation() const { return presentation_; }
    SessionWorkspaceViewModel* sessionView() const;
    ReaderService* reader() const { return &reader_; }
    CompanionCallViewModel* callView() const { return callView_; }
    ComposerViewModel* composer() const { return composer_; }
    CompanionModelPickerModel* modelPicker() const { return modelPicker_; }

    // ---- The character ----
    Q_INVOKABLE void characterClicked();
    Q_INVOKABLE void characterDoubleClicked();
    Q_INVOKABLE void characterDragged(double distance);
    Q_INVOKABLE void lookDirectionReported(int direction);
    // ---- The panel's buttons ----
    // A new conversation, whose composer then takes the focus.
    Q_INVOKABLE void startChat();
    // Opens a call and its hands-free conversation; a reason why none can start is kept as the
    // call's end reason, and the panel stays with the messages when the call did not open.
    Q_INVOKABLE void startVoiceChat();
    Q_INVOKABLE void toggleResponses();
    // The options menu is drawn: its entries act for the session shown now.
    Q_INVOKABLE void captureOptions();
    // "Open in PLOVEN": the captured session, only while it is still the selected one.
    Q_INVOKABLE void openCapturedSession();
    Q_INVOKABLE void hideCompanion();
    // The notice's buttons; Dismiss clears the notice it was drawn with, if it is still set.
    Q_INVOKABLE void openNoticeInPloven();
    Q_INVOKABLE void dismissApplicationNotice(const QString& shownMessage);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void toggleSettingsWindow();
    Q_INVOKABLE void toggleSessionWindow();
    Q_INVOKABLE void openCallSession();
    Q_INVOKABLE void exitApplication();
    // ---- The view's appearance ----
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    const std::optional<CompanionMotionEvent>& motionEvent() const { return motionEvent_; }

signals:
    void changed();
    void motionChanged();

private:
    void triggerMotion(CompanionAnimation animation);
    // The sprite's data for the presentation shown now.
    CompanionSpritePresentation sprite() const;
    // The end-of-reply reaction, played once per reply of the shown session when its request ends
    // or when its reaction becomes available for the same reply.
    void reactToTerminalTransition(const CompanionPresentation& from, const CompanionPresentation& to);
    void waveOnAppearance();
    // A voice chat that could not start or ended by itself says why: in the compact form, where the
    // reason does not show, the panel opens its composer with the reason above it.
    void revealCallEndReason();
    void resetViewState();
    void selectionChanged();
    void preferencesChanged();
    void feedSurface();
    std::optional<PLOVENSession> selectedSession() const;
    // The session the panel shows: the call's in call mode, else the selected one.
    std::optional<UUID> shownSessionID() const;

    WorkspaceModel& model_;
    ReaderService& reader_;
    CompanionDesktopState& state_;
    Dependencies dependencies_;
    CompanionPresentationModel* presentation_ = nullptr;
    std::unique_ptr<WorkspaceViewModel> workspace_;
    ComposerViewModel* composer_ = nullptr;
    CompanionCallViewModel* callView_ = nullptr;
    CompanionModelPickerModel* modelPicker_ = nullptr;
    // The session the options menu was drawn for.
    std::optional<UUID> optionsSessionID_;
    std::optional<CompanionMotionEvent> motionEvent_;
    std::optional<int> lookDirection_;
    bool hasWavedForCurrentAppearance_ = false;
    bool wasEnabled_ = false;
    CompanionCharacter lastCharacter_;
    // The assistant reply whose reaction was played last.
    std::optional<UUID> lastTerminalReactionID_;
    // The presentation as the view last reacted to it.
    CompanionPresentation lastPresentation_;
    CompanionPlovenOutfit lastOutfit_;
};

}  // namespace ploven
