/*
 * Drives a WorkspaceModel through the upkeep of its sessions: attachment rejections, durable
 * attachment writes, archiving, deletion, default titles and the choice of the next selection. A
 * test builds a fixture, often a store that can hold or fail saves, and a loaded model, then acts
 * on the model and compares its memory with the store, the disk or a fake runtime. Saves run as a
 * chain on the event loop, so the store is read after drain, and a test that needs a given order
 * holds the saves, queues its steps and then releases them. DurableAppend runs the awaited
 * attachment write beside the test body, so that renames and deletions can be queued around it.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ploven::workspaceMaintenanceTests {
namespace {

using namespace ploven::workspaceTesting;

// Each call draws a new id, so two rejections of the same name count as different ones; a test
// that wants a duplicate must pass the same object again.
PLOVENRejectedAttachment rejection(const std::string& name) {
    return PLOVENRejectedAttachment{
        .id = UUID::random(), .displayName = name, .reason = PLOVENAttachmentReason::executableContent, .message = "refused"};
}

// Sets the id and the name and leaves the other fields at their defaults. Nothing is written to
// disk here: a test that checks the removal of a copy has to create that file itself.
PLOVENAcceptedAttachment accepted(const std::string& name) {
    PLOVENAcceptedAttachment attachment;
    attachment.id = UUID::random();
    attachment.displayName = name;
    return attachment;
}

// Keeps the order of the input, so comparing the result with a list checks the order as well as
// the members.
std::vector<UUID> idsOf(const auto& attachments) {
    std::vector<UUID> ids;
    for (const auto& attachment : attachments) ids.push_back(attachment.id);
    return ids;
}

// The attachments whose import's journal records are still in place.
std::vector<UUID> pendingCommits(const UUID& sessionID) {
    std::vector<UUID> ids;
    for (const auto& record : AttachmentImportService::pendingAttachmentCommits(sessionID)) ids.push_back(record.attachmentID);
    // Sorted by the id's text, so the result does not depend on the order in which the records are
    // listed.
    std::ranges::sort(ids, {}, &UUID::uuidString);
    return ids;
}

// Returns a copy, which stays valid while the store changes. A missing id throws and so fails the
// test, instead of handing back an empty session that might compare well by chance.
PLOVENSession storedSession(CoreDataSessionRepository& store, const UUID& id) {
    for (auto& session : store.sessions()) {
        if (session.id == id) return session;
    }
    throw std::runtime_error("the session is not in the store");
}

// Starts appendAttachmentsDurably; `ended` and `failure` tell how it ended.
struct DurableAppend {
    // Becomes true on success and on failure alike; it says only that the wait is over.
    bool ended = false;
    // Has a meaning once `ended` is true: empty for a write that went through, otherwise the text
    // of the exception.
    std::optional<std::string> failure;
    AsyncTask task;

    // The task starts here, so the place of this declaration among the renames and deletions of a
    // test decides the write's place in the chain. The task writes through `this` and uses the
    // model by reference, so both must stay where they are until it has ended.
    DurableAppend(WorkspaceModel& model, std::vector<PLOVENAcceptedAttachment> attachments, const UUID& sessionID) {
        task = AsyncTask::start([this, &model, attachments = std::move(attachments), sessionID]() -> QCoro::Task<void> {
            try {
                auto appending = model.appendAttachmentsDurably(attachments, sessionID);
                co_await appending;
            } catch (const std::exception& error) {
                // The exception is kept as text, because a throw inside the task would not reach
                // the test body by itself.
                failure = error.what();
            }
            // Set last, so a test that sees `ended` also sees the final value of `failure`.
            ended = true;
        });
    }
    // Runs the event loop, without which the task could not go on. The result is false if the
    // write has not ended by the time spinUntil gives up, so callers assert it before they read
    // `failure`.
    bool finish() {
        return eventLoopTesting::spinUntil([this] { return ended; });
    }
};

}  // namespace

TEST(WorkspaceMaintenance, RejectionsAreAppendedOnceDismissedAndCleared) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    const auto id = model->createSession();
    ASSERT_TRUE(id);
    const auto first = rejection("a.exe");
    const auto second = rejection("b.exe");
    const auto third = rejection("c.exe");
    model->appendAttachmentRejections({first, second}, *id);
    // Two of the three are known by now. Only `third` is added, at the end, and the order inside
    // this second call does not move the others: a, b, c and not b, c, a.
    model->appendAttachmentRejections({second, third, first}, *id);
    EXPECT_EQ(idsOf(model->session(id)->attachmentRejections), (std::vector<UUID>{first.id, second.id, third.id}));

    // Nothing new, nothing to dismiss, nothing to clear: no change and no save.
    const auto revision = model->persistence().revision();
    // The revision shows whether a save was requested and the date whether the session was
    // touched; the four calls below must move neither.
    const Date updatedAt = model->session(id)->updatedAt;
    model->appendAttachmentRejections({first, third}, *id);
    model->appendAttachmentRejections({}, *id);
    model->dismissAttachmentRejection(UUID::random(), *id);
    // An unknown session is ignored: no error and no new session.
    model->appendAttachmentRejections({rejection("lost.exe")}, UUID::random());
    EXPECT_EQ(model->persistence().revision(), revision);
    EXPECT_EQ(model->session(id)->updatedAt, updatedAt);

    model->dismissAttachmentRejection(second.id, *id);
    EXPECT_EQ(idsOf(model->session(id)->attachmentRejections), (std::vector<UUID>{first.id, third.id}));
    // The model shows the change at once, while the store gets it through the chain, so the chain
    // has to run empty before the store is read.
    drain(*model);
    EXPECT_EQ(idsOf(storedSession(store->store(), *id).attachmentRejections), (std::vector<UUID>{first.id, third.id}));

    model->clearAttachmentRejections(*id);
    // Taken after the first clear, which does count as a change; the second finds an empty list
    // and must leave the number alone.
    const auto cleared = model->persistence().revision();
    model->clearAttachmentRejections(*id);
    EXPECT_EQ(model->persistence().revision(), cleared);
    drain(*model);
    EXPECT_TRUE(storedSession(store->store(), *id).attachmentRejections.empty());
}

TEST(WorkspaceMaintenance, DurableAttachmentsAreALinkOfThePersistenceChain) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    const auto id = model->createSession();
    ASSERT_TRUE(id);
    // Lets the save of the new session finish first, so that the hold below catches the rename and
    // not the creation.
    drain(*model);
    const auto picture = accepted("picture.png");
    const auto notes = accepted("notes.txt");
    // The import staged both, and another one the session is not given.
    const auto elsewhere = accepted("elsewhere.txt");
    for (const auto& staged : {picture, notes, elsewhere}) AttachmentImportService::writePendingAttachmentCommit(staged, *id);

    // An older save is held in the store; a later one is requested while the attachments wait.
    store->holdSessionSaves();
    model->renameSession(*id, "older");
    DurableAppend append(*model, {picture, notes}, *id);
    model->renameSession(*id, "later");
    // Gives the write time to go wrong: were it not waiting for the held save, it would probably
    // end within this spin and the checks below would catch it.
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(append.ended);
    // The session in memory gets the attachments only after the store has them, so it never shows
    // files that a failed write would lose.
    EXPECT_TRUE(model->session(id)->attachments.empty());
    EXPECT_EQ(pendingCommits(*id).size(), 3u) << "the records stay until the store holds the attachments";
    store->releaseSessionSaves();
    ASSERT_TRUE(append.finish());
    EXPECT_FALSE(append.failure);
    EXPECT_EQ(idsOf(model->session(id)->attachments), (std::vector<UUID>{picture.id, notes.id}));
    // Only the records of the attachments that were written are removed. The third import still
    // needs its own.
    EXPECT_EQ(pendingCommits(*id), std::vector<UUID>{elsewhere.id});
    drain(*model);

    // Nothing queued before or after the write took the attachments out of the store.
    const PLOVENSession stored = storedSession(store->store(), *id);
    // The rename to "later" was requested while the session had no attachments. Had it saved the
    // session as it was then, it would have erased the two just written; title and attachments
    // must both survive.
    EXPECT_EQ(stored.title, "later");
    EXPECT_EQ(idsOf(stored.attachments), (std::vector<UUID>{picture.id, notes.id}));
    EXPECT_EQ(stored, *model->session(id));

    // Attachments it holds already are not written again.
    const auto revision = model->persistence().revision();
    // The same two in the other order, so the check for known attachments cannot rest on their
    // position.
    DurableAppend again(*model, {notes, picture}, *id);
    ASSERT_TRUE(again.finish());
    drain(*model);
    EXPECT_EQ(store->savedTitles().size(), 5u);
    // The repeated call still takes its one place in the chain, which is why the revision moves by
    // one and not by zero.
    EXPECT_EQ(model->persistence().revision(), revision + 1);
}

TEST(WorkspaceMaintenance, AFailedAttachmentSaveIsThrownAndLeavesTheSessionAlone) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    const auto id = model->createSession();
    ASSERT_TRUE(id);
    drain(*model);
    // A full copy, so that the comparison after the failure covers the date and the other fields,
    // not just the attachment list.
    const PLOVENSession before = *model->session(id);

    store->failSessionSaves = true;
    const auto picture = accepted("picture.png");
    AttachmentImportService::writePendingAttachmentCommit(picture, *id);
    DurableAppend failing(*model, {picture}, *id);
    ASSERT_TRUE(failing.finish());
    // The caller gets the store's own error text, while the model shows its fixed message; the two
    // are checked apart.
    EXPECT_EQ(failing.failure, std::optional<std::string>("save refused"));
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::attachmentSaveFailedMessage));
    EXPECT_EQ(*model->session(id), before);
    EXPECT_EQ(pendingCommits(*id), std::vector<UUID>{picture.id}) << "kept for the storage audit";

    // A deletion requested behind the write still wins: the session does not come back, and the
    // copies the write recorded go with the session's storage.
    store->failSessionSaves = false;
    // With the rename held, the write and the deletion both have to queue behind it, in the order
    // in which they are requested below.
    store->holdSessionSaves();
    model->renameSession(*id, "held");
    const auto late = accepted("late.png");
    AttachmentImportService::writePendingAttachmentCommit(late, *id);
    // The copy lies in a folder named after the attachment's id inside the session's managed
    // directory, so removing that folder removes the copy.
    const auto lateCopy = *AttachmentImportService::managedAttachmentsDirectory(*id) / late.id.uuidString() / "late.png";
    std::filesystem::create_directories(lateCopy.parent_path());
    std::ofstream(lateCopy) << "png";
    DurableAppend orphaned(*model, {late}, *id);
    model->deleteSession(*id);
    store->releaseSessionSaves();
    ASSERT_TRUE(orphaned.finish());
    // The write ran before the deletion, when the session was still stored, so it succeeded even
    // though its result is gone a moment later.
    EXPECT_FALSE(orphaned.failure);
    drain(*model);
    EXPECT_TRUE(store->store().sessions().empty());
    EXPECT_FALSE(model->session(id));
    EXPECT_FALSE(std::filesystem::exists(lateCopy.parent_path()));
    EXPECT_TRUE(pendingCommits(*id).empty());

    // An import that ends after its session is gone is a failure, and leaves nothing behind where
    // nothing would ever remove it.
    const auto after = accepted("after.txt");
    AttachmentImportService::writePendingAttachmentCommit(after, *id);
    // Two steps up from late.png lead through the folder of its id to the managed directory, so
    // this copy lies beside the place where the first one was.
    const auto afterCopy = lateCopy.parent_path().parent_path() / after.id.uuidString() / "after.txt";
    std::filesystem::create_directories(afterCopy.parent_path());
    std::ofstream(afterCopy) << "text";
    DurableAppend gone(*model, {after}, *id);
    ASSERT_TRUE(gone.finish());
    EXPECT_EQ(gone.failure, std::optional<std::string>(WorkspaceModel::attachmentSessionGoneMessage));
    EXPECT_TRUE(pendingCommits(*id).empty());
    EXPECT_FALSE(std::filesystem::exists(afterCopy.parent_path()));
}

// A deletion queued ahead of the write lands first and the write finds the session gone: it removes the
// copies it was given, as its failure says. The deletion takes what its session's storage held; the copy
// here reaches the disk just after, so that only the write can remove it.
TEST(WorkspaceMaintenance, AttachmentsWaitingBehindTheirSessionsDeletionAreRemoved) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    const auto id = model->createSession();
    ASSERT_TRUE(id);
    drain(*model);
    // The order matters from here on: held rename, deletion, then the write. The write is
    // requested last and so meets a session that is already deleted.
    store->holdSessionSaves();
    model->renameSession(*id, "held");
    model->deleteSession(*id);
    const auto picture = accepted("picture.png");
    const auto copy =
        *AttachmentImportService::managedAttachmentsDirectory(*id) / picture.id.uuidString() / "picture.png";
    // Used twice: once before the deletion runs, and again after it, to put back the record and
    // the copy that the deletion took.
    const auto stage = [&] {
        AttachmentImportService::writePendingAttachmentCommit(picture, *id);
        std::filesystem::create_directories(copy.parent_path());
        std::ofstream(copy) << "png";
    };
    stage();
    bool restaged = false;
    const auto connection =
        QObject::connect(&model->persistence(), &WorkspacePersistenceChain::completedRevisionChanged, [&] {
            // The slot runs for each completed revision. While the rename completes the session is
            // still there, so it returns; at the first completion without the session it stages
            // once, and later completions do nothing.
            if (restaged || model->session(id)) return;
            restaged = true;
            stage();
        });
    ASSERT_TRUE(connection);
    DurableAppend append(*model, {picture}, *id);
    store->releaseSessionSaves();
    ASSERT_TRUE(append.finish());
    // The slot refers to locals of this test, and the model was declared before them and outlives
    // them, so the connection must not last until the end of the scope.
    QObject::disconnect(connection);
    // Without this the test could pass with the copy removed by the deletion alone, and would say
    // nothing about the write.
    EXPECT_TRUE(restaged);
    EXPECT_EQ(append.failure, std::optional<std::string>(WorkspaceModel::attachmentSessionGoneMessage));
    drain(*model);
    EXPECT_FALSE(model->session(id));
    EXPECT_FALSE(std::filesystem::exists(copy.parent_path()));
    EXPECT_TRUE(pendingCommits(*id).empty());
}

TEST(WorkspaceMaintenance, DeletingASessionRemovesItsManagedAttachmentStorage) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    const auto id = model->createSession();
    ASSERT_TRUE(id);
    // Writing the record is enough to create the session's storage on disk, as the assertion below
    // confirms before the deletion is tried.
    AttachmentImportService::writePendingAttachmentCommit(accepted("notes.txt"), *id);
    // The parent of the attachments directory is the session's own folder; the whole of it has to
    // go, not only the attachments.
    const auto session = AttachmentImportService::managedAttachmentsDirectory(*id)->parent_path();
    ASSERT_TRUE(std::filesystem::exists(session));
    model->deleteSession(*id);
    drain(*model);
    EXPECT_FALSE(model->session(id));
    EXPECT_FALSE(std::filesystem::exists(session));
    EXPECT_FALSE(model->errorMessage());
}

TEST(WorkspaceMaintenance, ArchivingDropsQueuedRequestsAndReleasesTheWorker) {
    const WorkspaceFixture fixture;
    WorkspaceRuntime runtime;
    runtime.prepareWorker = [](const UUID&, runtimeTesting::FakeRuntimeServing& worker) {
        worker.onInvalidateQueuedRequests = [](const UUID&) -> QCoro::Task<std::int64_t> {
            throw RuntimeClientError(RuntimeClientError::Code::serviceUnavailable);
            // Never reached, but it makes the lambda a coroutine, so the error is delivered when
            // the task is awaited and not thrown by the call itself.
            co_return 0;
        };
    };
    const auto model = fixture.makeLoadedModel(nullptr, runtime.dependencies());
    const CuratedModel nemotron = WorkspaceRuntime::model(std::string(WorkspaceModel::nemotronModelID));
    const UUID ordinary = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    const UUID idleNemotron = sessionUsing(*model, nemotron);
    const UUID runningNemotron = sessionUsing(*model, nemotron);
    // Gives this session a worker before it is archived; the idle Nemotron session is left without
    // one.
    model->runtimeClient(runningNemotron);

    // An ordinary session's worker is made to drop its queue, even when that fails, then released.
    model->archive(ordinary);
    model->archive(idleNemotron);
    model->archive(runningNemotron);
    // Three sessions are archived but two terminations are expected, because the idle Nemotron
    // session has no worker to end.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return runtime.terminations.size() == 2; }));
    for (const UUID& sessionID : {ordinary, runningNemotron}) {
        // The exact list checks the order too: the queue is dropped before the worker ends, and
        // the failed first call does not stop the second.
        EXPECT_EQ(runtime.worker(sessionID).calls,
                  (std::vector<std::string>{"invalidateQueuedRequests " + sessionID.uuidString(), "terminateWorkerAndWait"}));
        EXPECT_FALSE(model->sessionRuntimeClients().contains(sessionID));
    }
    // No worker is started only to maintain the Nemotron model.
    EXPECT_FALSE(runtime.workers.contains(idleNemotron));
    EXPECT_TRUE(runtime.shared->calls.empty());
}

TEST(WorkspaceMaintenance, DeletionReleasesTheWorkerAfterTheStoreAndRunsOncePerNemotronSession) {
    const WorkspaceFixture fixture;
    WorkspaceRuntime runtime;
    const auto model = fixture.makeLoadedModel(nullptr, runtime.dependencies());
    const UUID nemotron = sessionUsing(*model, WorkspaceRuntime::model(std::string(WorkspaceModel::nemotronModelID)));
    model->runtimeClient(nemotron);
    // The saves from the setup must be done before the revision is read below, so that only the
    // deletion is counted.
    drain(*model);

    // Keeps the worker's exit open, which makes the moment between the store's deletion and the
    // worker's end visible.
    runtime.holdExits = true;
    const auto revision = model->persistence().revision();
    model->deleteSession(nemotron);
    // The second request comes while the first is still under way; it must neither add a revision
    // nor end the worker again.
    model->deleteSession(nemotron);
    EXPECT_EQ(model->persistence().revision(), revision + 1);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return runtime.heldExits.size() == 1; }));
    // Gone from the list once the store deleted it; its worker is still on its way out.
    EXPECT_FALSE(model->session(nemotron));
    runtime.heldExits.front().resolve(true);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !model->sessionRuntimeClients().contains(nemotron); }));
    EXPECT_EQ(runtime.terminations, std::vector<UUID>{nemotron});
}

TEST(WorkspaceMaintenance, TitlesAndTheSelectionAfterDeletions) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    // A new title fills the first free number; a gap before "New Session 2" is "New Session" itself.
    model->createSession();
    model->createSession();
    // The newest session is at the front, so this renames "New Session 2". The titles left are
    // "New Session" and "New Session 4", and the first free number is 2, not 3 or 5.
    model->renameSession(model->sessions().front().id, "New Session 4");
    EXPECT_EQ(model->session(model->createSession())->title, "New Session 2");
    // The oldest is at the back and holds the plain "New Session"; renaming it frees that title
    // for the next session. The spaces and the line break around "Trip" are trimmed.
    model->renameSession(model->sessions().back().id, "  Trip\n");
    EXPECT_EQ(model->session(model->createSession())->title, "New Session");
    const UUID renamed = model->sessions().back().id;
    EXPECT_EQ(model->session(renamed)->title, "Trip");
    const Date updatedAt = model->session(renamed)->updatedAt;
    // A title that is empty after trimming is ignored, and the date stays as it was.
    model->renameSession(renamed, " \n\t ");
    EXPECT_EQ(model->session(renamed)->title, "Trip");
    EXPECT_EQ(model->session(renamed)->updatedAt, updatedAt);

    // Deleting the selected session selects the first unarchived one, then an archived one, then none.
    std::vector<UUID> ids;
    for (const auto& session : model->sessions()) ids.push_back(session.id);
    // Four sessions exist by now, and the last in the list becomes the only archived one, so it
    // must be the last to be selected.
    model->archive(ids.back());
    for (std::size_t remaining = ids.size(); remaining > 0; --remaining) {
        const auto selected = model->selectedSessionID();
        ASSERT_TRUE(selected);
        // Read before the deletion, with the selected session as its first entry, so the next
        // selection is entry 1. With four sessions the list has 3, 2, 1 and 0 entries in turn: two
        // rounds move on to entry 1, the third reaches the archived session and the fourth leaves
        // no selection.
        const auto unarchived = model->filteredSessions(false, "");
        model->deleteSession(*selected);
        drain(*model);
        if (remaining == 1) {
            EXPECT_FALSE(model->selectedSessionID());
        } else if (unarchived.size() > 1) {
            EXPECT_EQ(model->selectedSessionID(), unarchived[1].id);
        } else {
            EXPECT_EQ(model->selectedSessionID(), ids.back());
        }
    }
}

}  // namespace ploven::workspaceMaintenanceTests
