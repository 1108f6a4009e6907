/*
 * Sends prompts through a whole workspace and checks where each one ends: refused in silence,
 * refused with an error message, answered by the app itself, or passed on to the model's worker.
 * Each case builds a new SendingWorkspace, since an archived session or a requested shutdown would
 * otherwise carry over into the next case. Whatever blocks or shapes a send has to be in place
 * before the call. The outcome is then read from the turns, the pending submission, the worker's
 * call counts and the stored session.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ploven::workspaceSendingTests {
namespace {

using namespace ploven::workspaceTesting;
using Status = WorkspaceModel::RuntimeStatus;

// Sets only the identifier, the format and the name. A video made here therefore has no managed
// reference, which one of the refusal cases below relies on.
PLOVENAcceptedAttachment attachment(PLOVENAttachmentFormat format) {
    PLOVENAcceptedAttachment result;
    result.id = UUID::random();
    result.format = format;
    result.displayName = "file";
    return result;
}

// A library whose CM-A also takes the given modalities.
std::shared_ptr<LocalModelLibrary> libraryWithModelA(std::vector<PLOVENModelInputModality> modalities) {
    CuratedModel a = WorkspaceRuntime::model("CM-A");
    // The list replaces the model's modalities instead of adding to them, so a caller that still
    // wants text has to pass it too.
    a.inputModalities = modalities;
    auto library = std::make_shared<LocalModelLibrary>(
        catalogueTest::catalogueOf({a, WorkspaceRuntime::model("CM-B"), WorkspaceRuntime::model("CM-C")}));
    for (const std::string id : {"CM-A", "CM-B", "CM-C"}) library->setState(id, LocalModelState::installed);
    return library;
}

}  // namespace

// A refusal here shows only in the false return value: no error message, no pending submission, no
// new turn, and no load or preflight at the session's worker.
TEST(WorkspaceSending, RefusalsWithoutASentenceChangeNothing) {
    struct Case {
        std::string name;
        std::function<void(SendingWorkspace&)> arrange;
        // Cases that give no prompt of their own send this one, and the check of canSend below
        // uses it to tell them apart from the blank prompt.
        std::string prompt = "Hello";
    };
    const std::vector<Case> cases{
        {"a prompt of white space", [](SendingWorkspace&) {}, " \n\t "},
        {"a quit is being prepared", [](SendingWorkspace& w) { w.model->persistence().requestShutdown(); }},
        {"fallback changes are blocked", [](SendingWorkspace& w) { w.model->fallback().setRuntimeBlocked(true); }},
        {"the runtime is unavailable", [](SendingWorkspace& w) { w.model->setRuntimeStatus(Status::unavailable); }},
        {"the session's worker checks its runtime",
         [](SendingWorkspace& w) { w.model->workers().statuses[w.sessionID] = Status::checking; }},
        {"another session has a submission in flight",
         [](SendingWorkspace& w) {
             const UUID other = sessionUsing(*w.model, WorkspaceRuntime::model("CM-B"));
             // Its preflight never answers: the request ends with the test.
             w.preflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
                 co_await sleepFor(std::chrono::minutes(1));
                 co_return RuntimePreflightOutcome::admitted(admittedBudget());
             };
             ASSERT_TRUE(w.model->sendPrompt("Hi", other, PLOVENContextStrategy::noMemory, 64));
             // sendPrompt can return before the request is in preparation, so the event loop runs
             // until that stage is reached and the case starts from a known state.
             ASSERT_TRUE(eventLoopTesting::spinUntil(
                 [&] { return w.model->requests().preparingRequestID(other).has_value(); }));
         }},
        {"the session's worker is being reset",
         [](SendingWorkspace& w) { w.model->workers().resetting.insert(w.sessionID); }},
        {"the session's model is not installed",
         [](SendingWorkspace& w) { w.runtime.library->setState("CM-A", LocalModelState::notInstalled); }},
        {"the session is archived", [](SendingWorkspace& w) { w.model->archive(w.sessionID); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendingWorkspace w;
        c.arrange(w);
        const auto turnsBefore = w.session().turns;
        const bool offered = w.model->canSend(w.sessionID);
        EXPECT_FALSE(w.send(c.prompt));
        // canSend gets no prompt and cannot know that this one is blank, so its answer is checked
        // only where the workspace itself blocks the send.
        if (c.prompt == "Hello") {
            EXPECT_FALSE(offered);
        }
        EXPECT_FALSE(w.model->errorMessage());
        EXPECT_FALSE(w.model->pendingSubmission(w.sessionID));
        EXPECT_EQ(w.session().turns, turnsBefore);
        const bool asked = w.runtime.workers.contains(w.sessionID) &&
                           (w.worker().count("load") > 0 || w.worker().count("preflight") > 0);
        EXPECT_FALSE(asked) << "no runtime was asked";
    }
    // The same workspace without any arrangement: it refuses a missing and an unknown session but
    // offers the real one, which shows that the refusals above come from what arrange did.
    SendingWorkspace w;
    EXPECT_FALSE(w.model->canSend(std::nullopt));
    EXPECT_FALSE(w.model->sendPrompt("Hello", UUID::random(), PLOVENContextStrategy::noMemory, 0));
    EXPECT_TRUE(w.model->canSend(w.sessionID)) << "the sound case";
}

TEST(WorkspaceSending, AttachmentsTheModelCannotTakeAreRefusedWithTheirLabels) {
    using Format = PLOVENAttachmentFormat;
    struct Case {
        std::string name;
        std::vector<Format> formats;
        std::vector<PLOVENModelInputModality> extraModalities;
        // Empty means the request is accepted; this one value decides the expected return value,
        // error message and preflight count.
        std::optional<std::string> refusal;
    };
    const std::string unsupported = "Tiny CM-A cannot process the pending ";
    const std::string remove = " input in PLOVEN. Remove those attachments or select a compatible installed model.";
    // A document modality is enough for a searchable PDF but not for a scanned one here. The video
    // has its modality and fails on the missing reference, hence the different sentence.
    const std::vector<Case> cases{
        {"an image for a text model", {Format::image}, {}, unsupported + "image" + remove},
        {"audio and an image, sorted and once each",
         {Format::image, Format::audio, Format::image},
         {},
         unsupported + "audio, image" + remove},
        {"a scanned PDF for a document model that is not the pinned one",
         {Format::scannedPDF},
         {PLOVENModelInputModality::document},
         unsupported + "visual PDF" + remove},
        {"a video without a managed reference",
         {Format::video},
         {PLOVENModelInputModality::video},
         "One or more pending media attachments has an invalid managed reference. Remove and import the affected file again."},
        {"a searchable PDF for a document model", {Format::searchablePDF}, {PLOVENModelInputModality::document}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PLOVENModelInputModality> modalities{PLOVENModelInputModality::text};
        modalities.insert(modalities.end(), c.extraModalities.begin(), c.extraModalities.end());
        SendingWorkspace w([&](WorkspaceModel::Dependencies& d) { d.localModels = libraryWithModelA(modalities); });
        std::vector<PLOVENAcceptedAttachment> attachments;
        for (const auto format : c.formats) attachments.push_back(attachment(format));
        const bool sent = w.send("Look at this", attachments);
        EXPECT_EQ(sent, !c.refusal);
        EXPECT_EQ(w.model->errorMessage(), c.refusal);
        // An accepted request went on to the model (with these runtimes, at once to its generation).
        const bool went = w.runtime.workers.contains(w.sessionID) && w.worker().count("preflight") == 1;
        EXPECT_EQ(went, !c.refusal);
    }
}

TEST(WorkspaceSending, NameAndModelQuestionsAreAnsweredLocallyAndSaved) {
    struct Case {
        std::string prompt;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"what is my name", "You\u2019ve asked me to call you Ada."},
        {"  What is my name?  ", "You\u2019ve asked me to call you Ada."},
        {"which model are you using",
         "I\u2019m PLOVEN, your AI assistant. This conversation is set to use the installed local model Tiny CM-A (catalogue "
         "ID CM-A, pinned revision " +
             catalogueTest::revisionA + ")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        SendingWorkspace w;
        // Stored with blanks around it, while the expected answers have the bare name, so the
        // blanks must be gone by the time the answer is built.
        w.preferences->setFriendlyName("  Ada ");
        std::vector<std::string> handled;
        w.model->assistantTurnUpdateHandler = [&](const std::string&, const std::string& text, bool streaming) {
            EXPECT_FALSE(streaming);
            handled.push_back(text);
        };
        ASSERT_TRUE(w.send(c.prompt));
        const auto turns = w.session().turns;
        ASSERT_EQ(turns.size(), 2u);
        EXPECT_EQ(turns[0].role, PLOVENTurnRole::user);
        EXPECT_EQ(turns[0].state, PLOVENTurnState::completed);
        EXPECT_EQ(turns[1].role, PLOVENTurnRole::assistant);
        EXPECT_EQ(turns[1].text, c.answer);
        EXPECT_EQ(turns[1].origin, PLOVENTurnOrigin::appModelDisclosure);
        // Question and answer are written as one pair, with one request identifier and one time.
        EXPECT_EQ(turns[0].requestID, turns[1].requestID);
        EXPECT_EQ(turns[0].createdAt, turns[1].createdAt);
        ASSERT_TRUE(turns[1].requestSnapshot);
        EXPECT_FALSE(turns[1].requestSnapshot->persona) << "a local answer carries no persona";
        EXPECT_FALSE(w.model->pendingSubmission(w.sessionID));
        EXPECT_FALSE(w.runtime.workers.contains(w.sessionID)) << "the runtime is not involved";
        EXPECT_EQ(handled, std::vector<std::string>{c.answer});
        EXPECT_EQ(w.stored().turns, turns);
        EXPECT_TRUE(w.model->canSend(w.sessionID));
    }
    // With an attachment the same question goes to the model.
    SendingWorkspace w([](WorkspaceModel::Dependencies& d) {
        d.localModels = libraryWithModelA({PLOVENModelInputModality::text, PLOVENModelInputModality::document});
    });
    ASSERT_TRUE(w.send("what is my name", {attachment(PLOVENAttachmentFormat::searchablePDF)}));
    w.generation();
    // An answer from the model has no origin, whereas a local one is marked appModelDisclosure.
    EXPECT_FALSE(w.session().turns.back().origin);
}

TEST(WorkspaceSending, ACompanionCharacterIsSavedEvenWhenTheRequestFailsBeforeItsTurns) {
    SendingWorkspace w;
    w.withoutFallbackModels();
    w.loadModel();
    w.preflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
        throw std::runtime_error("the worker went away");
        // Never reached, but a co_return makes the lambda a coroutine, so the exception travels in
        // the task and surfaces where it is awaited, not at the call.
        co_return RuntimePreflightOutcome::admitted({});
    };
    // Accepted all the same: the failure happens later in the preflight, so the result shows only
    // once the workspace is idle again.
    ASSERT_TRUE(w.model->sendPrompt("Hello", w.sessionID, PLOVENContextStrategy::noMemory, 64, {}, {}, CompanionCharacter::ploven));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return w.isIdle(); }));
    // The text of the exception follows a fixed prefix, and the same sentence is kept in two
    // places, as the workspace's error and on the pending submission.
    const std::string reason = "PLOVEN could not calculate the Local output budget: the worker went away";
    EXPECT_EQ(w.model->errorMessage(), reason);
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, reason);
    // No turns were written, so the stored character must come from a save that does not wait for
    // them.
    EXPECT_TRUE(w.session().turns.empty());
    EXPECT_EQ(w.stored().companionCharacter, PLOVENCompanionCharacter::ploven);
    EXPECT_TRUE(w.model->companionExactModelSessionIDs().contains(w.sessionID));
    // The companion persona went with the preflight, and a failed submission blocks no one.
    EXPECT_TRUE(w.worker().count("preflight") == 1u);
    EXPECT_TRUE(w.model->canSend(w.sessionID));
}

}  // namespace ploven::workspaceSendingTests
