#include "PLOVENFaldimere/Workspace/SessionWorkspaceViewState.hpp"

namespace ploven {

void setInspectorVisible(bool visible, SessionWindowContext& window, const std::function<void(bool)>& inspectorVisibilityWillChange) {
    if (window.isInspectorVisible() == visible) return;
    window.setInspectorVisible(visible);
    if (inspectorVisibilityWillChange) inspectorVisibilityWillChange(visible);
}

void applyInspectorSelection(const SessionInspectorPresentationContract::Selection& selection, const UUID& sessionID,
                             SessionWorkspaceViewState& state, SessionWindowContext& window) {
    using Section = SessionInspectorPresentationContract::Section;
    window.selectInspectorTurn(selection.turnID, sessionID);
    if (selection.collapsesSessionMetadata) state.isSessionInspectorExpanded = false;
    state.isRequestInspectorExpanded = selection.expandedSections.contains(Section::selectedRequest);
    state.isContextInspectorExpanded = selection.expandedSections.contains(Section::contextSent);
    state.isPerformanceInspectorExpanded = selection.expandedSections.contains(Section::performanceAndMemory);
    state.isGenerationLifecycleInspectorExpanded = selection.expandedSections.contains(Section::generationLifecycle);
}

}  // namespace ploven
