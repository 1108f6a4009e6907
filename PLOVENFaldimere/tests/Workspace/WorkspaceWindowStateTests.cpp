/*
 * Checks window state directly, with no workspace model behind it: each test builds its own
 * WorkspaceWindowState, calls its setters and compares what it reads back with what the signals
 * and the selection callback reported. Two notification rules are kept apart: the selection
 * reports real changes only, while draft writes and attachment removals notify even when nothing
 * changes. A fresh random identifier stands for a session, attachment or token the state has not
 * seen. The spies count from their construction, so a total covers the earlier calls of that test
 * too.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::workspaceWindowStateTests {
namespace {

// Only the identifier is set, since queueing and removal are checked by identifier alone.
PLOVENAcceptedAttachment attachment(const UUID& id) {
    PLOVENAcceptedAttachment accepted;
    accepted.id = id;
    return accepted;
}

// Keeps the order of the list, so one comparison checks both which attachments are queued and in
// what order.
std::vector<UUID> idsOf(const std::vector<PLOVENAcceptedAttachment>& attachments) {
    std::vector<UUID> ids;
    for (const auto& a : attachments) ids.push_back(a.id);
    return ids;
}

}  // namespace

TEST(WorkspaceWindowState, SelectionCallbackRunsOnceForEachRealChangeOnly) {
    std::vector<std::optional<UUID>> calls;
    WorkspaceWindowState state(std::nullopt, false, [&](const std::optional<UUID>& id) { calls.push_back(id); });
    QSignalSpy changed(&state, &WorkspaceWindowState::selectedSessionIDChanged);
    const UUID a = UUID::random();
    const UUID b = UUID::random();

    // The state starts with no selection, so clearing it is no change, and neither is the repeated
    // a. Five calls therefore leave three reports: a, b and none.
    state.setSelectedSessionID(std::nullopt);
    state.setSelectedSessionID(a);
    state.setSelectedSessionID(a);
    state.setSelectedSessionID(b);
    state.setSelectedSessionID(std::nullopt);

    EXPECT_EQ(calls, (std::vector<std::optional<UUID>>{a, b, std::nullopt}));
    EXPECT_EQ(changed.count(), 3);
    // The view's text form goes through the same rule.
    state.setSelectedSessionIDText(QString::fromStdString(a.uuidString()));
    EXPECT_EQ(state.selectedSessionID(), a);
    EXPECT_EQ(state.selectedSessionIDText(), QString::fromStdString(a.uuidString()));
    // Empty text clears the selection. With the selection of a by text before it, the three
    // earlier callbacks become five.
    state.setSelectedSessionIDText({});
    EXPECT_EQ(calls.size(), 5u);
}

TEST(WorkspaceWindowState, PerSessionValuesReadAsNothingStoredUntilWritten) {
    WorkspaceWindowState state(std::nullopt, false, nullptr);
    const UUID session = UUID::random();
    QSignalSpy drafts(&state, &WorkspaceWindowState::draftsChanged);

    EXPECT_EQ(state.draft(session), "");
    EXPECT_EQ(state.contextStrategy(session), PLOVENContextStrategy::summaryPlusRecent);
    EXPECT_TRUE(state.pendingAttachments(session).empty());
    EXPECT_FALSE(state.inspectorTurnID(session));

    // The first write stores what an unwritten draft already reads as, and the second repeats it;
    // both are counted.
    state.setDraft("", session);
    state.setDraft("", session);
    EXPECT_EQ(drafts.count(), 2) << "keyed writes notify even without a change";
    state.setDraft("hello", session);
    EXPECT_EQ(state.draft(session), "hello");
    EXPECT_EQ(state.draft(UUID::random()), "") << "drafts belong to their session";
    state.setContextStrategy(PLOVENContextStrategy::noMemory, session);
    EXPECT_EQ(state.contextStrategy(session), PLOVENContextStrategy::noMemory);

    const UUID turn = UUID::random();
    state.selectInspectorTurn(turn, session);
    EXPECT_EQ(state.inspectorTurnID(session), turn);
    state.selectInspectorTurn(std::nullopt, session);
    EXPECT_FALSE(state.inspectorTurnID(session));
}

TEST(WorkspaceWindowState, AttachmentsQueueOnceInOrderAndClearingKeepsTheRest) {
    WorkspaceWindowState state(std::nullopt, false, nullptr);
    const UUID session = UUID::random();
    const UUID other = UUID::random();
    const UUID a = UUID::random(), b = UUID::random(), c = UUID::random();
    QSignalSpy pending(&state, &WorkspaceWindowState::pendingAttachmentsChanged);
    QSignalSpy notice(&state, &WorkspaceWindowState::attachmentNoticeChanged);

    // This list repeats a within itself, and the next call repeats b from the queue. Both
    // duplicates drop out and the first position stands.
    state.appendAttachments({attachment(a), attachment(b), attachment(a)}, session);
    EXPECT_EQ(idsOf(state.pendingAttachments(session)), (std::vector<UUID>{a, b}));
    state.appendAttachments({attachment(b), attachment(c)}, session);
    EXPECT_EQ(idsOf(state.pendingAttachments(session)), (std::vector<UUID>{a, b, c}));

    // Neither removal finds its attachment, the first for an unknown identifier and the second for
    // the wrong session, yet both notify: two appends and two removals make 4.
    state.removeAttachment(UUID::random(), session);
    state.removeAttachment(a, other);
    EXPECT_EQ(pending.count(), 4);
    state.removeAttachment(b, session);
    EXPECT_EQ(idsOf(state.pendingAttachments(session)), (std::vector<UUID>{a, c}));

    state.setAutomaticAttachmentExcluded(true, b, session);
    // Lifting an exclusion the other session never had leaves its set empty, and the one just made
    // for the first session does not show there.
    state.setAutomaticAttachmentExcluded(false, b, other);
    EXPECT_TRUE(state.excludedAutomaticAttachmentIDs(other).empty());
    state.setDraft("keep", session);
    state.setContextStrategy(PLOVENContextStrategy::fullContext, session);
    // The notice is set without a session, so clearing one session's attachments drops it whatever
    // it was about. Setting and clearing it give the 2 emissions.
    state.setAttachmentNotice("about another session");
    state.clearAttachments(session);

    EXPECT_TRUE(state.pendingAttachments(session).empty());
    EXPECT_TRUE(state.excludedAutomaticAttachmentIDs(session).empty());
    EXPECT_FALSE(state.attachmentNotice());
    EXPECT_EQ(notice.count(), 2);
    EXPECT_EQ(state.draft(session), "keep");
    EXPECT_EQ(state.contextStrategy(session), PLOVENContextStrategy::fullContext);
}

TEST(WorkspaceWindowState, ComposerFocusRequestIsConsumedOnlyByItsOwnTokenAndSession) {
    WorkspaceWindowState state(std::nullopt, false, nullptr);
    const UUID session = UUID::random();
    const UUID token = UUID::random();
    state.setComposerFocusRequest(WorkspaceWindowState::ComposerFocusRequest{session, token});

    EXPECT_EQ(state.composerFocusToken(session), token);
    EXPECT_FALSE(state.composerFocusToken(UUID::random()));
    // Each call gets one half right: the token with a foreign session, then the session with a
    // foreign token. The request has to survive both.
    state.consumeComposerFocusRequest(token, UUID::random());
    state.consumeComposerFocusRequest(UUID::random(), session);
    EXPECT_TRUE(state.composerFocusRequest());
    state.consumeComposerFocusRequest(token, session);
    EXPECT_FALSE(state.composerFocusRequest());
}

}  // namespace ploven::workspaceWindowStateTests
