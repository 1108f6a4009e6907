#pragma once

// The state one session view keeps for itself: it starts from these values whenever a host creates
// a view, is never saved and is not shared between windows. What outlives the view (inspector
// visibility, the inspected turn, drafts) is the window's.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentVerification.hpp"
#include "PLOVENFaldimere/Workspace/SessionInspectorPresentationContract.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace ploven {

struct SessionWorkspaceViewState {
    // `workspace`: header, transcript, composer and inspector; `companion`: the companion surface alone.
    enum class Presentation { workspace, companion };

    bool isCompanionDetailsPresented = false;
    // Points.
    double companionBubbleHeight = 72;
    std::optional<std::string> copiedGreetingSourceID;
    // The inline rename belongs to SessionHeaderViewModel and the export with its notice to
    // SessionExportViewModel; both start afresh with the view as this state does.
    bool isImportingAttachments = false;
    bool isDroppingAttachments = false;
    // The latest outcome of each stored attachment's check, and the checks under way.
    std::map<UUID, PLOVENManagedAttachmentVerification> attachmentVerifications;
    std::set<UUID> verifyingAttachmentIDs;
    bool isPreparingAttachmentsForSend = false;
    // The inspector's sections.
    bool isSessionInspectorExpanded = true;
    bool isStoredAttachmentsInspectorExpanded = false;
    bool isRequestInspectorExpanded = true;
    bool isContextInspectorExpanded = false;
    bool isModelInspectorExpanded = true;
    bool isPerformanceInspectorExpanded = true;
    bool isGenerationLifecycleInspectorExpanded = false;
    bool isAttachmentsInspectorExpanded = false;
    bool isErrorsInspectorExpanded = false;
    bool isAttachmentStorageAuditInspectorExpanded = false;
    bool isModelCapacityInfoPresented = false;
    // The one turn whose copy button shows the copied state.
    std::optional<UUID> copiedTurnID;

    friend bool operator==(const SessionWorkspaceViewState&, const SessionWorkspaceViewState&) = default;
};

// What a session view reads and writes of the window that hosts it.
class SessionWindowContext {
public:
    virtual ~SessionWindowContext() = default;
    virtual bool isInspectorVisible() const = 0;
    virtual void setInspectorVisible(bool visible) = 0;
    virtual std::optional<UUID> inspectorTurnID(const UUID& sessionID) const = 0;
    virtual void selectInspectorTurn(const std::optional<UUID>& turnID, const UUID& sessionID) = 0;
};

// Shows or hides the inspector: nothing when it already is so; otherwise the window first, then the
// host is told the new visibility.
void setInspectorVisible(bool visible, SessionWindowContext& window, const std::function<void(bool)>& inspectorVisibilityWillChange);

// Stores the turn as the window's inspected turn of the session and opens or folds the sections.
void applyInspectorSelection(const SessionInspectorPresentationContract::Selection& selection, const UUID& sessionID,
                             SessionWorkspaceViewState& state, SessionWindowContext& window);

}  // namespace ploven
