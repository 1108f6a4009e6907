#pragma once

// The one model behind the desktop companion: whether it is shown (its preferences' `enabled`), the
// session it talks in and its own window state, how the panel presents that session (compact or
// expanded, composer shown or hidden, messages or a call, what was there when a presentation began),
// the attachment preparations running for it, the panel frames it remembers, and the voice call with
// the confirmation that its transcript was saved. The application makes one and hands it to whoever
// needs it. The conversation and the two frames live in the user's defaults. Main thread; every
// operation is synchronous except the call transcript's confirmation, a task of its own.

// moc cannot read the standard library's concepts these headers reach.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#endif

#include "PLOVENFaldimere/Companion/CompanionCallController.hpp"
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

class WorkspaceModel;

class CompanionDesktopState final : public QObject {
    Q_OBJECT

public:
    enum class InteractionMode { messages, call };
    static constexpr std::string_view rawValue(InteractionMode mode) { return mode == InteractionMode::call ? "call" : "messages"; }
    static std::optional<InteractionMode> interactionMode(std::string_view raw);

    // Progress of confirming that an ended call's transcript reached the session store.
    enum class CallSaveState { idle, saving, saved, failed };

    static constexpr std::string_view conversationIDKey = "ploven.faldimere.companion.desktop.conversationID.ploven";
    static constexpr std::string_view expandedFrameKey = "ploven.faldimere.companion.desktop.expandedFrame";
    static constexpr std::string_view compactFrameKey = "ploven.faldimere.companion.desktop.compactFrame";
    static constexpr std::string_view expandedKey = "ploven.faldimere.companion.desktop.expanded";
    static constexpr std::string_view sessionIDKey = "ploven.faldimere.companion.desktop.sessionID";
    static constexpr std::string_view callSaveFailedMessage =
        "PLOVEN could not confirm that the call transcript was saved. Review the storage error in Sessions.";
    static constexpr std::string_view callStorageUnavailableMessage = "The call ended, but transcript storage is unavailable.";
    // How often the confirmation asks whether the call's last request has finished.
    static constexpr std::chrono::milliseconds callSavePollInterval{100};

    using SessionHandler = std::function<void(const std::optional<UUID>&)>;
    using Handler = std::function<void()>;

    // Restores the conversation from `defaults`; without a voice conversation it makes its own.
    CompanionDesktopState(UserDefaults defaults, CompanionPreferences& preferences,
                          std::unique_ptr<CompanionVoiceConversation> voice = nullptr, QObject* parent = nullptr);
    ~CompanionDesktopState() override;

    WorkspaceWindowState& windowState() const { return *windowState_; }
    CompanionPreferences& preferences() const { return preferences_; }
    CompanionVoiceConversation& voice() const { return *voice_; }
    CompanionCallController& callController() const { return *callController_; }

    // Handed in by the panel controller and the shell; never invoked here.
    SessionHandler openWorkspaceHandler;
    SessionHandler toggleWorkspaceHandler;
    Handler openSettingsHandler;
    Handler toggleSettingsWindowHandler;
    // After the panel's own Hide command.
    Handler hiddenFromPanelHandler;

    InteractionMode mode() const { return interactionMode_; }
    bool isExpanded() const { return isExpanded_; }
    // In messages mode a change is also written to the defaults (never read back).
    void setExpanded(bool expanded);
    bool isComposerVisible() const { return isComposerVisible_; }
    void setComposerVisible(bool visible);
    const std::optional<UUID>& focusRequestID() const { return focusRequestID_; }
    void setFocusRequestID(const std::optional<UUID>& id);
    std::uint64_t resetRevision() const { return resetRevision_; }
    std::uint64_t presentationRevision() const { return presentationRevision_; }
    const std::optional<UUID>& presentationSessionID() const { return presentationSessionID_; }
    const std::optional<UUID>& assistantTurnIDBeforePresentation() const { return assistantTurnIDBeforePresentation_; }
    const std::optional<UUID>& userTurnIDBeforePresentation() const { return userTurnIDBeforePresentation_; }
    const std::optional<UUID>& pendingSubmissionIDBeforePresentation() const { return pendingSubmissionIDBeforePresentation_; }
    bool hasPreparedPresentationForReveal() const { return hasPreparedPresentationForReveal_; }
    void setHasPreparedPresentationForReveal(bool prepared) { hasPreparedPresentationForReveal_ = prepared; }
    const std::optional<UUID>& conversationID() const { return conversationID_; }

    // The call's session in call mode, else the window's selected session.
    std::optional<UUID> readerNavigationSessionID() const;
    // "companion-greeting-<session>-<presentation revision>"; absent without a presentation.
    std::optional<std::string> greetingSourceID() const;
    bool isPreparingAttachments() const;

    // ---- Conversation binding
    std::optional<UUID> newConversation(WorkspaceModel& model);
    std::optional<UUID> ensureConversation(WorkspaceModel& model);
    // Deletes the companion's conversation when nothing was ever put in it (no turn, file, draft, request,
    // pin, notebook or title of the user's) and forgets it, so that showing the panel leaves no empty
    // session in History; the next showing starts a new one. True when it was deleted.
    bool discardUnusedConversation(WorkspaceModel& model);
    // The session is the companion's conversation and also its window's selection.
    bool ownsSession(const UUID& sessionID) const;
    void validateRestoredSelection(const std::set<UUID>& availableSessionIDs, bool storeLoaded);
    bool selectCharacter(CompanionCharacter character, WorkspaceModel& model);

    // ---- Visibility and presentation
    void show();
    void hide();
    bool togglePresentation(WorkspaceModel& model);
    bool toggleDefaultPresentation(WorkspaceModel& model);
    bool showDefaultPresentation(WorkspaceModel& model);
    void beginPresentation(WorkspaceModel& model);
    // False when the mode may not change now (a call is open).
    bool selectInteractionMode(InteractionMode mode);
    void restoreMessagePresentationAfterVoiceChat();

    // ---- Composer
    void requestComposerFocus();
    void consumeFocusRequest(const UUID& id);
    void toggleComposerVisibility();

    // ---- Attachment preparation: a token while the companion's own session prepares files.
    std::optional<UUID> beginAttachmentPreparation(const UUID& sessionID);
    void finishAttachmentPreparation(const UUID& token);
    const std::map<UUID, UUID>& attachmentPreparationSessions() const { return attachmentPreparationSessions_; }

    // ---- Frames (Qt screen rectangles)
    std::optional<QRectF> rememberedFrame(bool expanded) const;
    bool rememberFrame(const QRectF& frame, bool expanded, std::optional<std::uint64_t> expectedResetRevision);

    // The factory reset; the companion's visibility stays.
    void reset();

    // ---- The voice call
    const std::optional<UUID>& callSessionID() const { return callSessionID_; }
    const std::optional<Date>& callStartedAt() const { return callStartedAt_; }
    const std::optional<Date>& callEndedAt() const { return callEndedAt_; }
    const std::optional<CompanionCharacter>& callCharacter() const { return callCharacter_; }
    const std::optional<CompanionModelChoice>& callModelChoice() const { return callModelChoice_; }
    CallSaveState callSaveState() const { return callSaveState_; }
    const std::optional<std::string>& callSaveError() const { return callSaveError_; }
    bool isCallOpen() const { return callSessionID_ && callStartedAt_ && !callEndedAt_; }

    std::optional<UUID> beginCall(WorkspaceModel& model);
    void endCall(WorkspaceModel& model);
    void cancelCallPresentation();
    // The voice context of the open call while its character, model and session still match.
    std::optional<CompanionVoiceConversation::Context> callContext(WorkspaceModel& model) const;
    // The voice context of the companion's own conversation, for voice messages and dictation.
    std::optional<CompanionVoiceConversation::Context> voiceContext(WorkspaceModel& model) const;

signals:
    // Mode, form, composer, focus request, presentation revision and what it recorded.
    void presentationChanged();
    void resetRevisionChanged();
    void conversationChanged();
    void attachmentPreparationsChanged();
    void callChanged();

private:
    void clearFocusRequest();
    void setInteractionMode(InteractionMode mode);
    void setPresentationRecord(const std::optional<UUID>& sessionID, const std::optional<UUID>& assistantTurnID,
                               const std::optional<UUID>& userTurnID, const std::optional<UUID>& pendingSubmissionID);
    void setConversationID(const std::optional<UUID>& id);
    void setCallSave(CallSaveState state, const std::optional<std::string>& error);
    // Cancels the save confirmation in flight; a confirmation that still finishes applies nothing unless
    // its epoch is `nextEpoch` (none: no confirmation is expected).
    void stopCallSaveConfirmation(std::optional<UUID> nextEpoch);
    void startCallSaveConfirmation(WorkspaceModel& model);

    std::unique_ptr<WorkspaceWindowState> windowState_;
    CompanionPreferences& preferences_;
    std::unique_ptr<CompanionVoiceConversation> voice_;
    std::unique_ptr<CompanionCallController> callController_;
    UserDefaults defaults_;
    InteractionMode interactionMode_ = InteractionMode::messages;
    std::optional<UUID> callSessionID_;
    std::optional<Date> callStartedAt_;
    std::optional<Date> callEndedAt_;
    std::optional<CompanionCharacter> callCharacter_;
    std::optional<CompanionModelChoice> callModelChoice_;
    CallSaveState callSaveState_ = CallSaveState::idle;
    std::optional<std::string> callSaveError_;
    QPointer<WorkspaceModel> callModel_;
    AsyncTask callSaveTask_;
    std::optional<UUID> callSaveEpoch_;
    std::optional<bool> messageExpansionBeforeVoiceChat_;
    std::optional<bool> messageComposerVisibilityBeforeVoiceChat_;
    bool isExpanded_ = false;
    bool isComposerVisible_ = false;
    std::optional<UUID> focusRequestID_;
    std::uint64_t resetRevision_ = 0;
    std::uint64_t presentationRevision_ = 0;
    std::optional<UUID> presentationSessionID_;
    std::optional<UUID> assistantTurnIDBeforePresentation_;
    std::optional<UUID> userTurnIDBeforePresentation_;
    std::optional<UUID> pendingSubmissionIDBeforePresentation_;
    bool hasPreparedPresentationForReveal_ = false;
    std::optional<UUID> conversationID_;
    std::map<CompanionCharacter, UUID> conversationIDs_;
    std::map<UUID, UUID> attachmentPreparationSessions_;
};

}  // namespace ploven
