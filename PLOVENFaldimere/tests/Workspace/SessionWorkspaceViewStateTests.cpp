/*
 * Exercises the free functions that change inspector visibility and selection, together with the
 * view state's starting values. RecordingWindow stands in for the window: it keeps visibility and
 * one inspected turn per session, and writes visibility changes to a log that the host callback
 * shares. That one log lets a test compare the order of window and host steps, while the section
 * flags are read straight from the state object.
 */
#include "PLOVENFaldimere/Workspace/SessionWorkspaceViewState.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ploven::sessionWorkspaceViewStateTests {
namespace {

// A window that records what the view did to it, in order.
struct RecordingWindow final : SessionWindowContext {
    bool visible = false;
    std::map<UUID, UUID> inspected;
    // Not owned. setInspectorVisible writes through it, so a test points it at a log before
    // changing visibility.
    std::vector<std::string>* log = nullptr;

    bool isInspectorVisible() const override { return visible; }
    void setInspectorVisible(bool value) override {
        visible = value;
        log->push_back(value ? "window shown" : "window hidden");
    }
    std::optional<UUID> inspectorTurnID(const UUID& sessionID) const override {
        const auto found = inspected.find(sessionID);
        return found == inspected.end() ? std::nullopt : std::optional(found->second);
    }
    // An empty turnID leaves the earlier entry in place; it does not erase the session's
    // selection.
    void selectInspectorTurn(const std::optional<UUID>& turnID, const UUID& sessionID) override {
        if (turnID) inspected[sessionID] = *turnID;
    }
};

}  // namespace

TEST(SessionWorkspaceViewState, ANewViewOpensTheSessionRequestModelAndPerformanceSections) {
    const SessionWorkspaceViewState state;
    EXPECT_TRUE(state.isSessionInspectorExpanded);
    EXPECT_TRUE(state.isRequestInspectorExpanded);
    EXPECT_TRUE(state.isModelInspectorExpanded);
    EXPECT_TRUE(state.isPerformanceInspectorExpanded);
    for (bool collapsed : {state.isStoredAttachmentsInspectorExpanded, state.isContextInspectorExpanded,
                           state.isGenerationLifecycleInspectorExpanded, state.isAttachmentsInspectorExpanded,
                           state.isErrorsInspectorExpanded, state.isAttachmentStorageAuditInspectorExpanded}) {
        EXPECT_FALSE(collapsed);
    }
    EXPECT_EQ(state.companionBubbleHeight, 72);
    EXPECT_FALSE(state.copiedTurnID);
    EXPECT_TRUE(state.attachmentVerifications.empty());
    EXPECT_TRUE(state.verifyingAttachmentIDs.empty());
}

TEST(SessionWorkspaceViewState, InspectorVisibilityChangesTheWindowFirstAndTellsTheHostOncePerChange) {
    std::vector<std::string> log;
    RecordingWindow window;
    window.log = &log;
    const auto tell = [&](bool visible) { log.push_back(visible ? "host told shown" : "host told hidden"); };
    // The window starts hidden, so asking for hidden is no change and neither the window nor the
    // host may log anything.
    setInspectorVisible(false, window, tell);
    EXPECT_TRUE(log.empty());
    setInspectorVisible(true, window, tell);
    setInspectorVisible(true, window, tell);
    setInspectorVisible(false, window, tell);
    // Four calls leave two real changes, hidden to shown and back, with two entries each. The
    // repeated true adds nothing, and each window entry precedes its host entry.
    EXPECT_EQ(log, (std::vector<std::string>{"window shown", "host told shown", "window hidden", "host told hidden"}));
}

TEST(SessionWorkspaceViewState, AnInspectorSelectionStoresTheTurnAndSetsTheFourSections) {
    std::vector<std::string> log;
    RecordingWindow window;
    window.log = &log;
    SessionWorkspaceViewState state;
    const UUID sessionID = UUID::random();
    const UUID turnID = UUID::random();
    // Starting from the defaults, this closes the session section and opens context and lifecycle;
    // request and performance were open already and stay so.
    applyInspectorSelection(SessionInspectorPresentationContract::Selection::inspecting(turnID), sessionID, state, window);
    EXPECT_EQ(window.inspectorTurnID(sessionID), turnID);
    EXPECT_FALSE(state.isSessionInspectorExpanded);
    EXPECT_TRUE(state.isRequestInspectorExpanded);
    EXPECT_TRUE(state.isContextInspectorExpanded);
    EXPECT_TRUE(state.isPerformanceInspectorExpanded);
    EXPECT_TRUE(state.isGenerationLifecycleInspectorExpanded);
    EXPECT_TRUE(state.isModelInspectorExpanded) << "not one of the selection's sections";

    // A selection that keeps the session's metadata leaves that section as it was, and closes the others.
    state.isSessionInspectorExpanded = true;
    // Only contextSent is listed, so request, performance and lifecycle must close although the
    // call before left them open.
    applyInspectorSelection({turnID, false, {SessionInspectorPresentationContract::Section::contextSent}}, sessionID, state, window);
    EXPECT_TRUE(state.isSessionInspectorExpanded);
    EXPECT_FALSE(state.isRequestInspectorExpanded);
    EXPECT_TRUE(state.isContextInspectorExpanded);
    EXPECT_FALSE(state.isPerformanceInspectorExpanded);
    EXPECT_FALSE(state.isGenerationLifecycleInspectorExpanded);
}

}  // namespace ploven::sessionWorkspaceViewStateTests
