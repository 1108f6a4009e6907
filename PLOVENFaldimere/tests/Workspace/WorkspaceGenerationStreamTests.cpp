/*
 * Follows a generated reply from runtime events to the stored session. Token text is collected in
 * a batch, a flush writes the batch to the reply, and a checkpoint or the end of the request saves
 * it. Tests of single events hand them to the pipeline directly, while stream tests feed the fake
 * runtime's continuation and let the request's own task apply them. The flush and checkpoint
 * delays are chosen for each workspace, so that the timer of interest fires and the other stays
 * out of the way. Work runs on an event loop, so tests spin it before checking anything a timer or
 * task has to do.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ploven::workspaceGenerationStreamTests {
namespace {

using namespace std::chrono_literals;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;

// One call of the update handler, kept in the order received. A false isStreaming marks the call
// that closes the reply.
struct HandlerCall {
    std::string turnID;
    std::string text;
    bool isStreaming = false;
};

// A loaded workspace over the real store whose one session streams a request from a scripted
// runtime, driven there through the pipeline's preparation; every call of the reply handler is kept.
struct StreamingWorkspace {
    // The order of the members counts: the store is made from the fixture in its initializer, and
    // destruction in reverse order ends the model before the runtime, the store and the fixture it
    // works with.
    WorkspaceFixture fixture;
    std::shared_ptr<ScriptedSessionStore> store = fixture.makeStore();
    std::shared_ptr<FakeRuntimeServing> runtime = std::make_shared<FakeRuntimeServing>();
    std::unique_ptr<WorkspaceModel> model;
    UUID sessionID;
    PLOVENRequestSnapshot snapshot;
    std::vector<HandlerCall> handlerCalls;
    // A second handle to the stream task. The request's own record disappears when the request
    // ends, and the destructor must still be able to reach the task then.
    AsyncTask streamTask;

    // With beginning set to false the session is ready but no request has been prepared, so a test
    // can change the runtime's script first and call begin() itself.
    explicit StreamingWorkspace(std::chrono::milliseconds flushDelay = 10ms,
                                std::chrono::milliseconds checkpointDelay = 40ms, bool beginning = true) {
        WorkspaceModel::Dependencies dependencies;
        dependencies.runtimeClient = runtime;
        dependencies.streamFlushDelay = flushDelay;
        dependencies.generationCheckpointDelay = checkpointDelay;
        model = fixture.makeLoadedModel(store, std::move(dependencies));
        model->assistantTurnUpdateHandler = [this](const std::string& id, const std::string& text, bool streaming) {
            handlerCalls.push_back({id, text, streaming});
        };
        sessionID = *model->createSession();
        // The list is a copy, so the edited sessions take effect only when they are set again
        // below.
        std::vector<PLOVENSession> sessions = model->sessions();
        for (auto& session : sessions) {
            if (session.id != sessionID) continue;
            session.selectedModelID = "CM-TINY-1B-4B";
            session.selectedModelRevision = catalogueTest::revisionA;
        }
        model->setSessions(std::move(sessions));
        // The session's selection, this mark and the snapshot below all have to name the same
        // model, otherwise the request would not find its model loaded.
        model->markModelLoaded("CM-TINY-1B-4B", sessionID);
        // Admits each request with 64 output tokens, the same limit the snapshot asks for, so the
        // budget never shortens or refuses it.
        runtime->onPreflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
            PLOVENOutputBudgetResolution budget;
            budget.effectiveOutputTokens = 64;
            co_return RuntimePreflightOutcome::admitted(budget);
        };
        snapshot = PLOVENRequestSnapshot::directTextNoMemory(UUID::random(), Date::now(), "CM-TINY-1B-4B",
                                                             catalogueTest::revisionA, "Tell me a story", 64, std::nullopt);
        if (beginning) begin();
    }
    // The request's preparation up to its generation start: the user turn and the streaming reply are
    // saved, the request generates and its stream task waits for the runtime's first event.
    void begin() {
        pipeline().prepareGeneration(snapshot, sessionID);
        // Preparation goes on after the call has returned. Two turns, the user's and the reply,
        // show that it has got as far as the reply.
        if (!spinUntil([&] { return model->session(sessionID)->turns.size() == 2; }))
            throw std::runtime_error("the generation did not start");
        // The snapshot saved with the user turn replaces the one built in the constructor, since
        // event() takes the request id from it and the pipeline ignores events with a different
        // id.
        snapshot = *model->session(sessionID)->turns.front().requestSnapshot;
        // A request that fails on sending may already have left this stage, so both the stage and
        // its stream are checked. streamTask then keeps its default value.
        if (const auto* generating = model->requests().stage<WorkspaceSessionRequest::Generating>(sessionID);
            generating && generating->stream) {
            streamTask = *generating->stream;
        }
        // The saves of the preparation are finished before a test starts, so revisions and save
        // counts taken later cover only what the test itself does.
        drain(*model);
    }

    WorkspaceRequestPipeline& pipeline() { return model->requestPipeline(); }
    ~StreamingWorkspace() {
        // No task of the request may outlive the test, asleep or waiting for an event.
        std::vector<AsyncTask> pending = requestTasks(*model, sessionID);
        // Added separately because the request's list may no longer contain it once the request
        // has ended.
        pending.push_back(streamTask);
        // Cancelling is only a request. The loop must then run until each task has finished, or a
        // task could resume after the members it uses are gone.
        for (const auto& task : pending) task.cancel();
        spinUntil([&] { return std::ranges::all_of(pending, [](const AsyncTask& task) { return task.isFinished(); }); });
    }
    // The update handler installed on the model holds the address of this object, so it must be
    // neither copied nor moved.
    StreamingWorkspace(const StreamingWorkspace&) = delete;
    StreamingWorkspace& operator=(const StreamingWorkspace&) = delete;

    // The reply is the last turn, after the user's. It is returned by value, so a test can keep it
    // and compare it with a later state.
    PLOVENTurn reply() const { return model->session(sessionID)->turns.back(); }
    // Stamps the id of the current request on the fake's standard event, as the pipeline would
    // otherwise ignore it. Cases about another request overwrite the id afterwards.
    RuntimeEvent event(RuntimeEventKind kind, const std::optional<std::string>& text = std::nullopt) const {
        RuntimeEvent result = FakeRuntimeServing::answer(kind);
        result.requestID = snapshot.requestID;
        result.text = text;
        return result;
    }
    // The stored copy of the reply, after every save requested so far.
    PLOVENTurn storedReply() {
        drain(*model);
        for (const auto& session : store->store().sessions()) {
            if (session.id == sessionID) return session.turns.back();
        }
        throw std::runtime_error("the session is not in the store");
    }
    // The runtime's generation that the stream task consumes, fed by the test.
    EventStream<RuntimeEvent>::Continuation& startStream() {
        if (runtime->generations.empty()) throw std::runtime_error("no generation was started");
        return runtime->generations.back().continuation;
    }
    bool isRegistered() { return model->requests().generatingRequestID(sessionID) == snapshot.requestID; }
    // Null once the request has left its generating stage, so the three checks below are false for
    // an ended request as well as for one with nothing pending. It is looked up anew each time
    // because the record can go away whenever an event is applied.
    const WorkspaceSessionRequest::Generating* generation() {
        return model->requests().stage<WorkspaceSessionRequest::Generating>(sessionID);
    }
    bool hasBatch() { return generation() && generation()->batch; }
    bool hasCheckpoint() { return generation() && generation()->checkpoint; }
    bool hasFlush() { return generation() && generation()->flush; }
};

// The counts of 5 and 2 differ, so a case that expects them can tell prompt tokens from generated
// ones.
RuntimeGenerationMetrics metrics() {
    RuntimeGenerationMetrics result;
    result.promptTokenCount = 5;
    result.generationTokenCount = 2;
    result.promptSeconds = 0.5;
    result.generationSeconds = 1;
    return result;
}

}  // namespace

TEST(WorkspaceEventApplication, EachEventKindChangesTheReplyAsItShould) {
    // Declared outside the cases because two functions of the cancelled case share it: one copies
    // the deadline while the generation still exists, the other reads it after the generation is
    // gone.
    AsyncTask deadline;
    // The event function may also arrange the workspace. It runs before the revision is taken, so
    // its own changes do not count, and check can compare the revision before and after the event
    // alone.
    struct Case {
        std::string name;
        std::function<RuntimeEvent(StreamingWorkspace&)> event;
        std::function<void(StreamingWorkspace&, std::uint64_t revisionBefore)> check;
    };
    const auto streamingWithText = [](StreamingWorkspace& w) {
        EXPECT_EQ(w.reply().text, "Hi") << "the batch is written at once";
        EXPECT_EQ(w.reply().state, PLOVENTurnState::streaming);
        EXPECT_TRUE(w.isRegistered());
        EXPECT_FALSE(w.hasBatch());
    };
    // What the three ways of ending have in common: the waiting text is written first, then the
    // reply is closed with its times, the timers go, the handler is told that streaming is over,
    // and the result is stored.
    const auto terminal = [](StreamingWorkspace& w, PLOVENTurnState state) {
        EXPECT_EQ(w.reply().state, state);
        EXPECT_EQ(w.reply().text, "Hi");
        EXPECT_TRUE(w.reply().completedAt);
        ASSERT_TRUE(w.reply().generationMetrics);
        EXPECT_TRUE(w.reply().generationMetrics->terminalAt);
        EXPECT_FALSE(w.isRegistered());
        EXPECT_FALSE(w.hasCheckpoint());
        EXPECT_FALSE(w.hasFlush());
        ASSERT_FALSE(w.handlerCalls.empty());
        EXPECT_FALSE(w.handlerCalls.back().isStreaming);
        EXPECT_EQ(w.handlerCalls.back().turnID, w.reply().id.uuidString());
        const PLOVENTurn stored = w.storedReply();
        EXPECT_EQ(stored.state, state) << "the terminal state is saved at once";
        EXPECT_EQ(stored.text, "Hi");
    };
    const std::vector<Case> cases{
        {"a token is only collected", [](auto& w) { return w.event(RuntimeEventKind::token, "!"); },
         [](StreamingWorkspace& w, std::uint64_t revision) {
             EXPECT_EQ(w.reply().text, "");
             // The text Hi from the loop below and this event's exclamation mark share one batch,
             // hence two chunks, while the reply is still empty.
             EXPECT_EQ(w.generation()->batch->text, "Hi!");
             EXPECT_EQ(w.generation()->batch->chunkCount, 2);
             EXPECT_EQ(w.model->persistence().revision(), revision);
         }},
        {"progress writes the batch at once without a save",
         [](auto& w) { return w.event(RuntimeEventKind::requestProgress); },
         [&](StreamingWorkspace& w, std::uint64_t revision) {
             streamingWithText(w);
             EXPECT_EQ(w.model->persistence().revision(), revision);
             // Writing the batch changes the reply in memory only, so a checkpoint stays pending
             // to save it later.
             EXPECT_TRUE(w.hasCheckpoint());
         }},
        {"cancelling writes the batch too", [](auto& w) { return w.event(RuntimeEventKind::cancelling); },
         [&](StreamingWorkspace& w, std::uint64_t) { streamingWithText(w); }},
        {"the start is stamped and saved in place of the checkpoint",
         [](auto& w) { return w.event(RuntimeEventKind::generationStarted); },
         [&](StreamingWorkspace& w, std::uint64_t revision) {
             streamingWithText(w);
             EXPECT_TRUE(w.reply().generationMetrics->generationStartedAt);
             // The flushed text and the start time go into one save, which is why the revision
             // rises by exactly 1. That save covers what the checkpoint was waiting for, so the
             // checkpoint is dropped.
             EXPECT_EQ(w.model->persistence().revision(), revision + 1);
             EXPECT_FALSE(w.hasCheckpoint());
             EXPECT_TRUE(w.storedReply().generationMetrics->generationStartedAt);
         }},
        {"completed with metrics",
         [](auto& w) {
             auto event = w.event(RuntimeEventKind::completed);
             event.generationMetrics = metrics();
             return event;
         },
         [&](StreamingWorkspace& w, std::uint64_t) {
             terminal(w, PLOVENTurnState::completed);
             EXPECT_EQ(w.reply().generationMetrics->exactGeneratedTokens, 2);
             EXPECT_EQ(w.reply().generationMetrics->exactPromptTokens, 5);
         }},
        {"completed without metrics", [](auto& w) { return w.event(RuntimeEventKind::completed); },
         [&](StreamingWorkspace& w, std::uint64_t) {
             terminal(w, PLOVENTurnState::completed);
             // One chunk was streamed, but chunks are not tokens: without the runtime's numbers
             // the exact count stays empty.
             EXPECT_FALSE(w.reply().generationMetrics->exactGeneratedTokens);
         }},
        {"cancelled ends the cancellation deadline",
         [&](auto& w) {
             // Stopping starts a deadline for the runtime to answer. A handle to it has to be
             // taken now, as the cancelled event removes the generation that holds it.
             w.model->cancelGeneration(w.sessionID);
             deadline = *w.generation()->cancellationDeadline;
             return w.event(RuntimeEventKind::cancelled);
         },
         [&](StreamingWorkspace& w, std::uint64_t) {
             terminal(w, PLOVENTurnState::cancelled);
             EXPECT_TRUE(deadline.isCancelled());
             EXPECT_FALSE(w.model->isStoppingRequest(w.sessionID));
         }},
        {"failed takes the code and message but not the metrics",
         [](auto& w) {
             auto event = w.event(RuntimeEventKind::failed);
             event.errorCode = RuntimeErrorCode::generationFailed;
             event.message = "The model stopped.";
             // Attached so that the check can show they are not taken over: exactGeneratedTokens
             // must stay empty although the event offers 2.
             event.generationMetrics = metrics();
             return event;
         },
         [&](StreamingWorkspace& w, std::uint64_t) {
             terminal(w, PLOVENTurnState::failed);
             EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::generationFailed);
             EXPECT_EQ(w.reply().errorMessage, "The model stopped.");
             EXPECT_FALSE(w.reply().generationMetrics->exactGeneratedTokens);
         }},
        {"failed without code or message leaves both empty",
         [](auto& w) {
             PLOVENSession session = *w.model->session(w.sessionID);
             // Old error values are planted on the reply, so the check proves that the event
             // clears them and does not just leave alone what it has no value for.
             session.turns.back().errorCode = RuntimeErrorCode::insufficientMemory;
             session.turns.back().errorMessage = "old";
             w.model->setSessions({session});
             return w.event(RuntimeEventKind::failed);
         },
         [&](StreamingWorkspace& w, std::uint64_t) {
             terminal(w, PLOVENTurnState::failed);
             EXPECT_FALSE(w.reply().errorCode);
             EXPECT_FALSE(w.reply().errorMessage);
         }},
        {"another request's event changes nothing, not even the batch",
         [](auto& w) {
             auto event = w.event(RuntimeEventKind::completed);
             // With the right id this event would write the batch and end the request. The id
             // therefore has to be compared before anything else happens.
             event.requestID = UUID::random();
             return event;
         },
         [](StreamingWorkspace& w, std::uint64_t revision) {
             EXPECT_EQ(w.reply().text, "");
             EXPECT_TRUE(w.hasBatch());
             EXPECT_TRUE(w.isRegistered());
             EXPECT_EQ(w.model->persistence().revision(), revision);
         }},
        {"another request's progress does not flush the batch",
         [](auto& w) {
             auto event = w.event(RuntimeEventKind::requestProgress);
             // Progress of the request itself would write the batch at once, as an earlier case
             // shows, so the text still waiting proves that the id is checked before the flush.
             event.requestID = UUID::random();
             return event;
         },
         [](StreamingWorkspace& w, std::uint64_t) {
             EXPECT_EQ(w.reply().text, "");
             EXPECT_EQ(w.generation()->batch->text, "Hi");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A flush delay no case reaches: only the events write the batch.
        StreamingWorkspace w(5000ms, 5000ms);
        // Each case begins with Hi in the batch and an empty reply, so a check can tell whether
        // its event wrote the batch.
        w.pipeline().apply(w.event(RuntimeEventKind::token, "Hi"), w.sessionID);
        const RuntimeEvent event = c.event(w);
        const std::uint64_t revision = w.model->persistence().revision();
        w.pipeline().apply(event, w.sessionID);
        c.check(w, revision);
    }
}

TEST(WorkspaceEventApplication, AnEventAfterTheTerminalOneIsIgnored) {
    StreamingWorkspace w;
    w.pipeline().apply(w.event(RuntimeEventKind::completed), w.sessionID);
    // The whole turn is kept and compared, so a late event may not change even a time or a metric,
    // let alone turn completed into failed.
    const PLOVENTurn completed = w.reply();
    const std::uint64_t revision = w.model->persistence().revision();
    w.pipeline().apply(w.event(RuntimeEventKind::token, "late"), w.sessionID);
    w.pipeline().apply(w.event(RuntimeEventKind::failed), w.sessionID);
    EXPECT_EQ(w.reply(), completed);
    EXPECT_FALSE(w.hasBatch());
    EXPECT_EQ(w.model->persistence().revision(), revision);
}

TEST(WorkspaceStreamBatching, ChunksWithinTheFlushDelayReachTheReplyInOneWrite) {
    StreamingWorkspace w(30ms, 5000ms);
    // All four chunks are applied without running the event loop in between, so no flush can come
    // between them.
    for (const char* chunk : {"Once", "", " upon", " a time"}) {
        w.pipeline().apply(w.event(RuntimeEventKind::token, chunk), w.sessionID);
    }
    EXPECT_EQ(w.reply().text, "");
    ASSERT_TRUE(spinUntil([&] { return !w.handlerCalls.empty(); }));
    // Longer than the flush delay of 30 ms, so a second flush, if one were still pending, would
    // have added another handler call by now.
    spinFor(50ms);
    ASSERT_EQ(w.handlerCalls.size(), 1u);
    EXPECT_TRUE(w.handlerCalls[0].isStreaming);
    EXPECT_EQ(w.handlerCalls[0].text, "Once upon a time");
    EXPECT_EQ(w.reply().text, "Once upon a time");
    // The empty chunk moved the batch's times but is not counted.
    EXPECT_EQ(w.reply().generationMetrics->streamedChunkCount, 3);
    EXPECT_FALSE(w.hasFlush());
    // The text is in the reply but not yet saved: the checkpoint delay of 5 seconds is far from
    // over.
    EXPECT_TRUE(w.hasCheckpoint());
}

TEST(WorkspaceStreamBatching, ACheckpointSavesEverythingFlushedBeforeItWithoutBeingPostponed) {
    // A flush takes 5 ms and a checkpoint 80 ms, which leaves room for two separate flushes before
    // the first save.
    StreamingWorkspace w(5ms, 80ms);
    // The size of this list serves as a count of saves; its contents do not matter here.
    const std::size_t savesBefore = w.store->savedTitles().size();
    w.pipeline().apply(w.event(RuntimeEventKind::token, "A"), w.sessionID);
    ASSERT_TRUE(spinUntil([&] { return w.reply().text == "A"; }));
    ASSERT_TRUE(w.hasCheckpoint());
    // This flush finds the checkpoint started after A still pending and must leave its time alone.
    // If each flush started it anew, steady output could put off the save without end.
    w.pipeline().apply(w.event(RuntimeEventKind::token, "B"), w.sessionID);
    ASSERT_TRUE(spinUntil([&] { return w.reply().text == "AB"; }));
    EXPECT_EQ(w.store->savedTitles().size(), savesBefore) << "nothing saved before the checkpoint";

    ASSERT_TRUE(spinUntil([&] { return !w.hasCheckpoint(); }));
    EXPECT_EQ(w.storedReply().text, "AB");
    EXPECT_EQ(w.storedReply().state, PLOVENTurnState::streaming);
    // Longer than the checkpoint delay of 80 ms, so a second checkpoint started for B would have
    // saved by now and raised the count by 2.
    spinFor(100ms);
    EXPECT_EQ(w.store->savedTitles().size(), savesBefore + 1) << "one checkpoint for both flushes";
}

TEST(WorkspaceStreamBatching, ATerminalEventRightAfterAChunkWritesItAndStopsThePendingFlush) {
    StreamingWorkspace w(30ms, 5000ms);
    w.pipeline().apply(w.event(RuntimeEventKind::token, "Done."), w.sessionID);
    // Applied directly after the chunk, within the 30 ms of the flush delay, so the text can only
    // have reached the reply through this event.
    w.pipeline().apply(w.event(RuntimeEventKind::completed), w.sessionID);
    EXPECT_EQ(w.reply().text, "Done.");
    EXPECT_EQ(w.reply().state, PLOVENTurnState::completed);
    EXPECT_FALSE(w.hasFlush());
    // Twice the flush delay, enough for a timer that was not stopped to show itself as a third
    // handler call.
    spinFor(60ms);
    ASSERT_EQ(w.handlerCalls.size(), 2u) << "the flush of the terminal event and its close, nothing later";
    EXPECT_TRUE(w.handlerCalls[0].isStreaming);
    EXPECT_FALSE(w.handlerCalls[1].isStreaming);
    EXPECT_EQ(w.handlerCalls[1].text, "Done.");
}

TEST(WorkspaceStreamBatching, WithReasoningSeparationEachFlushProjectsTheWholeOutputSoFar) {
    StreamingWorkspace w(5000ms, 5000ms);
    PLOVENSession session = *w.model->session(w.sessionID);
    // Reasoning separation is switched on for the reply itself, so it holds for the flushes that
    // follow. It has to be set before the first chunk, or the raw output would lack the beginning.
    session.turns.back().reasoningPresentation = PLOVENReasoningPresentationSnapshot{};
    session.turns.back().reasoningPresentation->enabled = true;
    w.model->setSessions({session});
    for (const char* chunk : {"Hel", "lo"}) {
        w.pipeline().apply(w.event(RuntimeEventKind::token, chunk), w.sessionID);
        // Progress writes the batch at once, so the two chunks arrive in two flushes. The raw
        // output goes from Hel to Hello, and a flush that kept only its own batch would leave lo.
        w.pipeline().apply(w.event(RuntimeEventKind::requestProgress), w.sessionID);
    }
    EXPECT_EQ(w.reply().rawModelOutput, "Hello");
}

TEST(WorkspaceGenerationStream, TheRequestStreamsFromItsSnapshotToTheSavedReply) {
    StreamingWorkspace w;
    auto& feed = w.startStream();
    // The request must be sent as it was saved, so the arguments are compared with the stored
    // snapshot that begin() has fetched and not with values repeated here.
    const RuntimeGenerationArguments& arguments = w.runtime->generations.back().arguments;
    EXPECT_EQ(arguments.modelID, "CM-TINY-1B-4B");
    EXPECT_EQ(arguments.revision, catalogueTest::revisionA);
    EXPECT_EQ(arguments.prompt, w.snapshot.transmittedText);
    EXPECT_EQ(arguments.maxTokens, w.snapshot.parameters.effectiveMaxOutputTokens);
    EXPECT_EQ(arguments.requestID, w.snapshot.requestID);
    EXPECT_EQ(arguments.sessionID, w.sessionID);
    EXPECT_TRUE(arguments.media.empty());
    EXPECT_FALSE(arguments.instructions);
    EXPECT_TRUE(w.generation()->stream);

    feed.yield(w.event(RuntimeEventKind::generationStarted));
    feed.yield(w.event(RuntimeEventKind::token, "Once"));
    feed.yield(w.event(RuntimeEventKind::token, " more"));
    auto done = w.event(RuntimeEventKind::completed);
    done.generationMetrics = metrics();
    feed.yield(done);
    // The stream ends after its terminal event, which must not be mistaken for a stream that broke
    // off; the reply stays completed.
    feed.finish();
    ASSERT_TRUE(spinUntil([&] { return !w.isRegistered(); }));
    EXPECT_EQ(w.reply().state, PLOVENTurnState::completed);
    EXPECT_EQ(w.reply().text, "Once more");
    EXPECT_FALSE(w.generation());
    EXPECT_EQ(w.storedReply().text, "Once more");
}

TEST(WorkspaceGenerationStream, AStreamThatEndsWithoutATerminalEventFailsTheReplyAndFreesTheWorkspace) {
    StreamingWorkspace w;
    auto& feed = w.startStream();
    feed.yield(w.event(RuntimeEventKind::token, "Half a"));
    // No event has closed the reply, so the stream task has to do it. Otherwise the reply would go
    // on streaming and the session would stay busy.
    feed.finish();
    ASSERT_TRUE(spinUntil([&] { return !w.isRegistered(); }));
    EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
    EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::serviceUnavailable);
    // The text was still in the batch or just flushed when the stream ended; in both cases it is
    // kept with the failed reply.
    EXPECT_EQ(w.reply().text, "Half a");
    EXPECT_TRUE(w.model->requests().activeSessionIDs().empty());
    EXPECT_EQ(w.storedReply().state, PLOVENTurnState::failed);
}

TEST(WorkspaceGenerationStream, ABrokenStreamKeepsThePartialReplyAndFailsIt) {
    struct Case {
        std::string name;
        // Each case calls begin() itself, because one of them has to replace the runtime's answer
        // before the generation is requested. The workspace below is therefore made without
        // beginning.
        std::function<void(StreamingWorkspace&)> breakStream;
        std::string text;
    };
    const std::vector<Case> cases{
        {"the channel fails after output",
         [](StreamingWorkspace& w) {
             w.begin();
             auto& feed = w.startStream();
             feed.yield(w.event(RuntimeEventKind::token, "Par"));
             feed.finish(std::make_exception_ptr(std::runtime_error("the channel broke")));
         },
         "Par"},
        {"the command cannot be sent",
         [](StreamingWorkspace& w) {
             // Fails in the call itself, so there is never a stream or an event. Both turns exist
             // by then, which lets begin() return normally and leaves a reply that can be failed.
             w.runtime->onStreamGeneration = [](const RuntimeGenerationArguments&) {
                 throw std::runtime_error("the channel broke");
             };
             w.begin();
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamingWorkspace w(10ms, 40ms, false);
        c.breakStream(w);
        ASSERT_TRUE(spinUntil([&] { return !w.isRegistered(); }));
        EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
        EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::serviceUnavailable);
        // Both ways of breaking throw the same text, and it reaches the reply unchanged.
        EXPECT_EQ(w.reply().errorMessage, "the channel broke");
        EXPECT_EQ(w.reply().text, c.text);
    }
}

TEST(WorkspaceGenerationStream, AFailureBeforeOutputWithoutAFallbackReasonEndsTheTaskButOneAfterOutputDoesNot) {
    {
        StreamingWorkspace w;
        auto& feed = w.startStream();
        auto failed = w.event(RuntimeEventKind::failed);
        // The failure comes before any output and with a code that gives no reason to switch to
        // the fallback, so the request ends here with this code.
        failed.errorCode = RuntimeErrorCode::invalidMediaReference;
        feed.yield(failed);
        ASSERT_TRUE(spinUntil([&] { return !w.isRegistered(); }));
        EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
        EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::invalidMediaReference);
        // The task dropped the stream: the runtime hears nothing more from it.
        EXPECT_TRUE(spinUntil([&] { return !feed.yield(w.event(RuntimeEventKind::requestProgress)); }));
    }
    // The first workspace was destroyed with its block, tasks included, so nothing of it runs
    // beside this one.
    StreamingWorkspace w;
    auto& feed = w.startStream();
    // The one difference from the first half: some output has arrived before the same failure, and
    // the task then goes on reading to the end of the stream.
    feed.yield(w.event(RuntimeEventKind::token, "Some"));
    auto failed = w.event(RuntimeEventKind::failed);
    failed.errorCode = RuntimeErrorCode::invalidMediaReference;
    feed.yield(failed);
    ASSERT_TRUE(spinUntil([&] { return !w.isRegistered(); }));
    // Gives the task time to drop the stream, if it were going to. yield returns false once nobody
    // reads any more, so the true below means that the task is still there.
    spinFor(20ms);
    EXPECT_TRUE(feed.yield(w.event(RuntimeEventKind::requestProgress))) << "consumed to the end";
    EXPECT_EQ(w.reply().text, "Some");
    // Ends the stream so that the task, which is still reading, can finish by itself.
    feed.finish();
}

TEST(WorkspaceGenerationStream, ACancelledTaskAppliesNoFailure) {
    StreamingWorkspace w;
    auto& feed = w.startStream();
    feed.yield(w.event(RuntimeEventKind::token, "Stopped"));
    // The text has to be in the reply before the cancellation, which shows that the task is
    // running and leaves no batch open.
    ASSERT_TRUE(spinUntil([&] { return w.reply().text == "Stopped"; }));
    // Cancels the task alone and not the request through cancelGeneration, so whatever happens to
    // the reply afterwards could only come from the task.
    w.generation()->stream->cancel();
    spinFor(20ms);
    EXPECT_FALSE(feed.yield(w.event(RuntimeEventKind::token, "more"))) << "the stream was dropped";
    EXPECT_EQ(w.reply().state, PLOVENTurnState::streaming);
    EXPECT_TRUE(w.isRegistered()) << "the stop path clears it, not the task";
}

}  // namespace ploven::workspaceGenerationStreamTests
