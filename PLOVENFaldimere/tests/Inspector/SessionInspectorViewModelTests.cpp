// The inspector panel's view model over a workspace: sections following the inspected turn and the
// header clicks, and the stored attachments verified, reused and audited against real managed copies
// (intact, changed, missing, replaced by a link) in a temporary storage root.
#include "PLOVENFaldimere/Inspector/SessionInspectorViewModel.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ploven::sessionInspectorViewModelTests {
namespace {

namespace fs = std::filesystem;
using namespace workspaceTesting;
using eventLoopTesting::spinUntil;
using Section = SessionInspectorViewModel::Section;

// Finds a section by the number of its enumerator. A section that is not shown gives an empty map,
// whose flags read as false, so EXPECT_FALSE on a flag does not prove that the section is there;
// the list of titles does that.
QVariantMap sectionOf(const SessionInspectorViewModel& inspector, Section section) {
    for (const auto& entry : inspector.sections()) {
        const QVariantMap map = entry.toMap();
        if (map.value("section").toInt() == static_cast<int>(section)) return map;
    }
    return {};
}

QStringList titles(const SessionInspectorViewModel& inspector) {
    QStringList out;
    for (const auto& entry : inspector.sections()) out.append(entry.toMap().value("title").toString());
    return out;
}

// Rows are matched by the text form of the identifier. An unknown one gives an empty map.
QVariantMap rowOf(const SessionInspectorViewModel& inspector, const UUID& id) {
    for (const auto& entry : inspector.storedAttachments()) {
        if (entry.toMap().value("id").toString() == toQString(id)) return entry.toMap();
    }
    return {};
}

// A row without a status, or no row at all, gives an empty string here, since a null variant
// converts to an empty map. Tests that need to tell "not checked yet" apart look at the status
// with isNull.
QString statusText(const SessionInspectorViewModel& inspector, const UUID& id) {
    return rowOf(inspector, id).value("status").toMap().value("text").toString();
}

}  // namespace

class SessionInspectorViewModelTests : public ::testing::Test {
protected:
    // The root is redirected before any test body runs, so each check and audit reads the
    // temporary folder in which store() puts its files.
    SessionInspectorViewModelTests() { inspector_.setStorageRootOverride(root_.path()); }
    // The condition is never true, so this simply runs the event loop for 20 milliseconds. It
    // happens before the members are destroyed, giving results still on their way a chance to
    // arrive while the inspector and its model exist.
    ~SessionInspectorViewModelTests() override { eventLoopTesting::spinUntil([] { return false; }, std::chrono::milliseconds(20)); }

    // An accepted text attachment of the session whose managed copy holds `bytes`.
    PLOVENAcceptedAttachment store(const std::string& name, const std::string& bytes) {
        // Size and hash are taken from the same bytes that are written, so a fresh copy verifies.
        // The attachment is only returned, not added to the session: record() has to do that. The
        // character count equals the byte count because the test texts are plain ASCII.
        PLOVENAcceptedAttachment attachment;
        attachment.id = UUID::random();
        attachment.displayName = name;
        attachment.format = PLOVENAttachmentFormat::plainText;
        attachment.byteCount = static_cast<std::int64_t>(bytes.size());
        attachment.extractedCharacterCount = static_cast<std::int64_t>(bytes.size());
        attachment.contentSHA256 = SHA256::hex(bytes);
        root_.write(folderOf(attachment.id) / name, bytes);
        return attachment;
    }
    fs::path folderOf(const UUID& id) const {
        // The path is relative to the storage root. root_.write takes it as it is, while direct
        // filesystem calls need root_.path() in front.
        return fs::path("Sessions") / w_.sessionID.uuidString() / "Attachments" / id.uuidString();
    }
    void record(std::vector<PLOVENAcceptedAttachment> attachments, std::vector<PLOVENTurn> turns = {}) {
        // Works on a copy of the session list and hands the whole list back through setSessions.
        // The attachments replace the former ones, while empty turns leave the stored turns alone.
        // The session must exist in the model, as the result of find is dereferenced unchecked.
        auto sessions = w_.model->sessions();
        auto& session = *std::ranges::find(sessions, w_.sessionID, &PLOVENSession::id);
        session.attachments = std::move(attachments);
        if (!turns.empty()) session.turns = std::move(turns);
        w_.model->setSessions(std::move(sessions));
    }
    bool settled() {
        // Waits until no verification, audit or reuse is running, and gives false if that does not
        // happen in time. It can follow a call directly because the busy flags are raised before
        // the call returns; otherwise it might succeed before the work had begun.
        return spinUntil([&] {
            return inspector_.isVerifyEnabled() && !inspector_.isAuditing() &&
                   std::ranges::none_of(inspector_.storedAttachments(), [](const QVariant& row) { return row.toMap().value("isReusing").toBool(); });
        });
    }

    // The order of the members matters: the inspector takes references to the model, the window
    // state and the session view, so it comes last, is built after them and is destroyed first.
    const testing::TemporaryFolder root_{"SessionInspectorViewModel"};
    SendingWorkspace w_;
    WorkspaceWindowState window_{w_.sessionID, false, nullptr};
    WorkspaceViewModel workspace_{*w_.model, window_, false};
    SessionWorkspaceViewModel& sessionView_ = *workspace_.sessionView();
    SessionInspectorViewModel inspector_{*w_.model, window_, sessionView_};
};

TEST_F(SessionInspectorViewModelTests, TheSectionsFollowTheInspectedTurnAndTheHeaderClicks) {
    const UUID request = UUID::random();
    PLOVENTurn user;
    user.id = UUID::random();
    user.requestID = request;
    user.role = PLOVENTurnRole::user;
    user.requestSnapshot = PLOVENRequestSnapshot::directTextNoMemory(request, Date::now(), "CM-A", "rev", "Hi", 64, std::nullopt);
    // Copying the user turn keeps the request ID, which ties the two together. The snapshot is
    // then removed from the answer, so the request sections have to find it through the user turn.
    PLOVENTurn answer = user;
    answer.id = UUID::random();
    answer.role = PLOVENTurnRole::assistant;
    answer.requestSnapshot.reset();
    record({}, {user, answer});

    EXPECT_EQ(inspector_.subtitle(), "Session metadata");
    // With nothing selected and nothing stored only two sections remain. The "Stored Attachments"
    // section joins them once the session has attachments.
    EXPECT_EQ(titles(inspector_), (QStringList{"Session", "Attachment Storage Audit"}));
    // The window state accepts any identifier; whether it belongs to a turn is decided when the
    // inspector looks it up in the session.
    window_.selectInspectorTurn(UUID::random(), w_.sessionID);
    EXPECT_FALSE(inspector_.hasSelectedTurn()) << "a turn of no session resolves nothing";

    sessionView_.inspectTurn(toQString(answer.id));
    EXPECT_EQ(inspector_.subtitle(), "Session and selected request metadata");
    EXPECT_EQ(titles(inspector_), (QStringList{"Session", "Selected request", "Context sent", "Model", "Performance and memory",
                                               "Generation lifecycle", "Attachments", "Errors and recovery",
                                               "Attachment Storage Audit"}));
    EXPECT_EQ(sectionOf(inspector_, Section::SelectedRequest).value("identifier").toString(),
              "session-inspector-section-selected-request");
    // The selection folds the session away and opens the four request sections.
    EXPECT_FALSE(sectionOf(inspector_, Section::Session).value("isExpanded").toBool());
    EXPECT_TRUE(sectionOf(inspector_, Section::GenerationLifecycle).value("isExpanded").toBool());
    EXPECT_TRUE(sectionOf(inspector_, Section::Model).value("isExpanded").toBool());

    // The user closes a section by hand; the panel appearing applies the selection again, and
    // closing it keeps the inspected turn.
    inspector_.setSectionExpanded(Section::ContextSent, false);
    // Two sections are closed so that the next step can tell them apart: Context sent belongs to
    // those a selection opens, Model does not and has to stay closed.
    inspector_.setSectionExpanded(Section::Model, false);
    EXPECT_FALSE(sectionOf(inspector_, Section::ContextSent).value("isExpanded").toBool());
    inspector_.panelAppeared();
    EXPECT_TRUE(sectionOf(inspector_, Section::ContextSent).value("isExpanded").toBool());
    EXPECT_FALSE(sectionOf(inspector_, Section::Model).value("isExpanded").toBool()) << "a selection leaves Model alone";
    // The panel is made visible first, since otherwise the check after close() would hold without
    // close() doing anything.
    window_.setInspectorVisible(true);
    inspector_.close();
    EXPECT_FALSE(window_.isInspectorVisible());
    EXPECT_EQ(window_.inspectorTurnID(w_.sessionID), answer.id);
}

TEST_F(SessionInspectorViewModelTests, VerifyingReadsEveryCopyAndShowsEachResult) {
    const auto intact = store("intact.txt", "twelve bytes");
    const auto changed = store("changed.txt", "original");
    const auto missing = store("missing.txt", "gone soon");
    const auto linked = store("linked.txt", "moved away");
    record({intact, changed, missing, linked});
    // "tampered" is as long as "original", eight bytes each, so the size still agrees and only the
    // hash reveals the change.
    root_.write(folderOf(changed.id) / "changed.txt", "tampered");
    fs::remove_all(root_.path() / folderOf(missing.id));
    const fs::path copy = root_.path() / folderOf(linked.id) / "linked.txt";
    // The link leads to a file with exactly the recorded bytes. Following it would verify
    // successfully, so the expected "missing" shows that a link is not accepted in place of the
    // managed copy.
    fs::rename(copy, root_.path() / "elsewhere.txt");
    fs::create_symlink(root_.path() / "elsewhere.txt", copy);

    EXPECT_EQ(titles(inspector_)[1], "Stored Attachments");
    // The status is null until a copy has been checked; recording an attachment alone does not
    // start a check.
    EXPECT_TRUE(rowOf(inspector_, intact.id).value("status").isNull());
    inspector_.verifyStoredAttachments();
    // Read before the event loop runs again, so both this flag and the progress text below are
    // seen while the pass is still under way.
    EXPECT_FALSE(inspector_.isVerifyEnabled()) << "one pass at a time";
    EXPECT_EQ(statusText(inspector_, linked.id), "Verifying managed file\u2026");
    ASSERT_TRUE(settled());
    EXPECT_EQ(statusText(inspector_, intact.id), "Managed file verified \u00B7 12 bytes");
    EXPECT_EQ(statusText(inspector_, changed.id), "Managed file no longer matches its recorded SHA-256.");
    EXPECT_EQ(statusText(inspector_, missing.id), "Managed file is missing.");
    EXPECT_EQ(statusText(inspector_, linked.id), "Managed file is missing.");
    EXPECT_TRUE(rowOf(inspector_, changed.id).value("status").toMap().value("isWarning").toBool());
    EXPECT_FALSE(rowOf(inspector_, intact.id).value("status").toMap().value("isWarning").toBool());
    EXPECT_TRUE(fs::is_symlink(copy)) << "verification changes nothing";
}

TEST_F(SessionInspectorViewModelTests, ReuseAddsAVerifiedCopyOnceAndRefusesWhatTheComposerWouldRefuse) {
    const auto notes = store("notes.txt", "some notes");
    const auto changed = store("changed.txt", "original");
    const auto scan = store("scan.pdf", "%PDF-1.7 scanned");
    auto scanned = scan;
    // Only the format is changed on a copy; identifier, size and hash still fit the file on disk.
    // A refusal therefore cannot be due to the file.
    scanned.format = PLOVENAttachmentFormat::scannedPDF;
    record({notes, changed, scanned});
    root_.write(folderOf(changed.id) / "changed.txt", "tampered");

    inspector_.reuseStoredAttachment(toQString(notes.id));
    EXPECT_EQ(rowOf(inspector_, notes.id).value("isReusing").toBool(), true);
    ASSERT_TRUE(settled());
    EXPECT_EQ(window_.attachmentNotice(), "notes.txt was verified and added to the next request.");
    EXPECT_EQ(statusText(inspector_, notes.id), "Managed file verified \u00B7 10 bytes");
    // Reusing the same attachment again runs through without adding a second entry. The single
    // pending one counts towards the limit checked at the end.
    inspector_.reuseStoredAttachment(toQString(notes.id));
    ASSERT_TRUE(settled());
    ASSERT_EQ(window_.pendingAttachments(w_.sessionID).size(), 1U) << "pending once";

    // The failed check reaches the user twice: as the window's notice, with the file name in
    // front, and as the status of the row. Nothing is added to the request.
    inspector_.reuseStoredAttachment(toQString(changed.id));
    ASSERT_TRUE(settled());
    EXPECT_EQ(window_.attachmentNotice(), "changed.txt could not be added: Managed file no longer matches its recorded SHA-256.");
    EXPECT_EQ(statusText(inspector_, changed.id), "Managed file no longer matches its recorded SHA-256.");

    // A visual PDF for a model that is not the pinned Qwen4 model: refused before any file is read.
    inspector_.reuseStoredAttachment(toQString(scanned.id));
    // There is no wait before this line: the refusal comes within the call itself, and the null
    // status shows that no check was made.
    EXPECT_FALSE(rowOf(inspector_, scanned.id).value("isReusing").toBool());
    EXPECT_TRUE(rowOf(inspector_, scanned.id).value("status").isNull());
    // Only the end of the sentence is compared, because the text in front of it varies with the
    // model. value_or turns a missing notice into a failed expectation rather than an exception.
    EXPECT_EQ(window_.attachmentNotice().value_or("").ends_with(" does not support visual PDF input in PLOVEN."), true);

    // A request that already carries eight attachments takes no ninth.
    std::vector<PLOVENAcceptedAttachment> others;
    for (int i = 0; i < 7; ++i) others.push_back(store("other-" + std::to_string(i) + ".txt", "x"));
    // Seven more join the one already pending from notes.txt, which makes exactly eight. They go
    // straight into the window state without passing through the inspector.
    window_.appendAttachments(others, w_.sessionID);
    const auto extra = store("extra.txt", "one too many");
    // record() replaces the whole list, so the present attachments are fetched first and the new
    // one is added to them.
    auto all = w_.session().attachments;
    all.push_back(extra);
    record(all);
    inspector_.reuseStoredAttachment(toQString(extra.id));
    EXPECT_EQ(window_.attachmentNotice(), "extra.txt could not be added: No more than 8 attachments may be selected for one request.");
    EXPECT_EQ(window_.pendingAttachments(w_.sessionID).size(), 8U);
}

TEST_F(SessionInspectorViewModelTests, ReuseOfAnAttachmentRemovedWhileItsCopyIsReadAddsNothing) {
    const auto notes = store("notes.txt", "some notes");
    record({notes});
    inspector_.reuseStoredAttachment(toQString(notes.id));
    // The attachment is removed before the event loop has run, so the finished read finds a
    // session that no longer holds it and must check again before adding anything.
    record({});
    // settled() would not do here: with the row gone there is no reuse flag left to wait for, so
    // it could return before the result arrives. The notice is the sign that it has.
    ASSERT_TRUE(spinUntil([&] { return window_.attachmentNotice().has_value(); }));
    EXPECT_EQ(window_.attachmentNotice(), "notes.txt is no longer stored in this Session.");
    EXPECT_TRUE(window_.pendingAttachments(w_.sessionID).empty());
}

TEST_F(SessionInspectorViewModelTests, TheAuditReportsWithoutChangingAnythingAndUpdatesTheRows) {
    const auto intact = store("intact.txt", "twelve bytes");
    const auto missing = store("missing.txt", "gone soon");
    record({intact, missing});
    inspector_.auditAttachmentStorage();
    EXPECT_EQ(inspector_.auditStatus().toMap().value("text").toString(), "Auditing Session attachment storage\u2026");
    ASSERT_TRUE(settled());
    EXPECT_EQ(inspector_.auditStatus().toMap().value("text").toString(),
              "Storage audit healthy \u00B7 2 of 2 recorded files verified \u00B7 no unreferenced entries");
    EXPECT_TRUE(inspector_.auditIssues().isEmpty());

    fs::remove_all(root_.path() / folderOf(missing.id));
    // The stray file lies directly in the Attachments folder and belongs to no recorded
    // attachment. Together with the removed folder this makes the two issues reported below: one
    // record without a file and one file without a record.
    root_.write(fs::path("Sessions") / w_.sessionID.uuidString() / "Attachments" / "stray.txt", "left over");
    inspector_.auditAttachmentStorage();
    ASSERT_TRUE(settled());
    EXPECT_EQ(inspector_.auditStatus().toMap().value("text").toString(), "Storage audit found 2 issues. Nothing was deleted or repaired.");
    const QVariantList issues = inspector_.auditIssues();
    // An ASSERT, as the lines below index both entries. The problem with a recorded file is listed
    // before the unreferenced entry.
    ASSERT_EQ(issues.size(), 2);
    EXPECT_EQ(issues[0].toMap().value("displayName").toString(), "missing.txt");
    EXPECT_EQ(issues[0].toMap().value("message").toString(), "The recorded managed copy is missing.");
    EXPECT_EQ(issues[1].toMap().value("displayName").toString(), "stray.txt");
    // No verification was started in this test; the row takes its status from the audit, which
    // checks the same copies.
    EXPECT_EQ(statusText(inspector_, missing.id), "Managed file is missing.");
    EXPECT_TRUE(fs::exists(root_.path() / "Sessions" / w_.sessionID.uuidString() / "Attachments" / "stray.txt"));
    EXPECT_EQ(inspector_.auditIdentifier(), "session-attachment-storage-audit-" + toQString(w_.sessionID));
}

}  // namespace ploven::sessionInspectorViewModelTests
