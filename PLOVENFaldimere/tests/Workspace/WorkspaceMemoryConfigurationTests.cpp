/*
 * Drives a workspace model's runtime memory settings against fake runtimes that log their calls as
 * strings, and checks what was sent, in which order and with which error. The fixture builds
 * models from two dependency sets: a shared runtime alone, or session workers with a supervisor
 * that holds the memory reservations. A test scripts a fake's answer by replacing its handler,
 * then runs the operation to its end, directly or through a helper that turns a RuntimeClientError
 * into a comparable value. An answer confirms a request when its kind matches and, for headroom,
 * its text repeats the number sent; otherwise the operation ends with invalidEvent.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace ploven::workspaceMemoryConfigurationTests {
namespace {

using namespace ploven::workspaceTesting;
using runtimeTesting::FakeRuntimeServing;
using eventLoopTesting::runToCompletion;

constexpr std::uint64_t gib = runtimeTestGiB;

// The error a runtime operation ended with: its RuntimeClientError case, or none when it ended well.
template <typename Body>
std::optional<RuntimeClientError::Code> runtimeErrorOf(Body body) {
    // Other exception types are not caught, so they leave this helper and fail the test instead of
    // passing for a good end.
    try {
        runToCompletion(std::move(body));
    } catch (const RuntimeClientError& error) {
        return error.code();
    }
    return std::nullopt;
}

// The default kind is the one that confirms a headroom, so a caller that passes text alone varies
// nothing but the text.
RuntimeEvent memoryAnswer(std::optional<std::string> text, RuntimeEventKind kind = RuntimeEventKind::memoryConfigured) {
    RuntimeEvent event = FakeRuntimeServing::answer(kind);
    event.text = std::move(text);
    return event;
}

// One supervisor with a protected fallback of 3 GiB reserved and the pinned hybrid model's envelope.
std::shared_ptr<SessionWorkerMemorySupervisor> supervisorWithFallback() {
    SessionWorkerMemorySupervisor::EnvelopesByID envelopes;
    // The sizes differ so that a sum shows which reservations went into it: 6 + 3 = 9 GiB is CM-A
    // with the fallback, and the hybrid model has 10. CM-F alone has the last flag set, and it is
    // the one reserved as the fallback below.
    envelopes.emplace("CM-A", LocalMemoryEnvelope{"CM-A", catalogueTest::revisionA, 6 * gib, "EV-A", false});
    envelopes.emplace("CM-F", LocalMemoryEnvelope{"CM-F", catalogueTest::revisionA, 3 * gib, "EV-F", true});
    const std::string hybridID(PLOVENQwen4Policy::modelID);
    envelopes.emplace(hybridID, LocalMemoryEnvelope{hybridID, std::string(PLOVENQwen4Policy::revision), 10 * gib, "EV-Q", false});
    auto supervisor = std::make_shared<SessionWorkerMemorySupervisor>(64 * gib, 32 * gib, envelopes,
                                                                      SessionWorkerMemorySupervisor::AllowancesByID{});
    // The reservation reports refusal by returning false. Throwing ends the test at its setup,
    // because the headroom figures expected later rest on these 3 GiB.
    if (!supervisor->configureProtectedFallback("CM-F", catalogueTest::revisionA)) {
        throw std::runtime_error("the test fallback was not reserved");
    }
    return supervisor;
}

class WorkspaceMemoryConfigurationTest : public ::testing::Test {
protected:
    std::unique_ptr<WorkspaceModel> makeModel(WorkspaceModel::Dependencies dependencies) {
        return fixture_.makeLoadedModel(nullptr, std::move(dependencies));
    }
    // One shared runtime for every session, no supervisor.
    WorkspaceModel::Dependencies sharedOnly() {
        WorkspaceModel::Dependencies dependencies;
        dependencies.runtimeClient = runtime_.shared;
        dependencies.localModels = runtime_.library;
        // The machine size is pinned so that budget limits do not vary with the host that runs the
        // tests.
        dependencies.machineMemoryBytesOverride = 64 * gib;
        return dependencies;
    }
    WorkspaceModel::Dependencies workers(std::shared_ptr<SessionWorkerMemorySupervisor> supervisor = nullptr) {
        WorkspaceModel::Dependencies dependencies = runtime_.dependencies();
        // With no argument the supervisor from runtime_.dependencies() stands, and tests read it
        // through runtime_.supervisor. A test that passes its own must read that one instead.
        if (supervisor) dependencies.sessionWorkerMemorySupervisorOverride = std::move(supervisor);
        dependencies.machineMemoryBytesOverride = 64 * gib;
        return dependencies;
    }

    // Both members outlive the models, which are locals of the test bodies, so the fakes stay
    // valid for as long as a model uses them.
    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

TEST_F(WorkspaceMemoryConfigurationTest, BudgetReachesTheSupervisorBeforeTheRuntime) {
    struct Case {
        std::int64_t gigabytes;
        std::uint64_t supervisorBytes;
        std::uint64_t runtimeBytes;
    };
    const auto model = makeModel(workers());
    auto& manager = runtime_.supervisor->manager();
    // The runtime gets what was asked; only the application-side maximum has its 4 GiB floor.
    for (const Case c : {Case{2, 4 * gib, 2 * gib}, Case{12, 12 * gib, 12 * gib}}) {
        SCOPED_TRACE(c.gigabytes);
        // Stays empty if the handler never runs, and the comparison below then fails too.
        std::optional<std::uint64_t> supervisorWhenSent;
        runtime_.shared->onConfigureMemory = [&](std::uint64_t) -> QCoro::Task<RuntimeEvent> {
            // Reading the maximum while the runtime is being called is what proves the order. In
            // the second round a supervisor updated too late would still show the 4 GiB of the
            // first round instead of 12.
            supervisorWhenSent = manager.detailedSnapshot()->configuredMaxBytes;
            co_return FakeRuntimeServing::answer(RuntimeEventKind::memoryConfigured);
        };
        runToCompletion([&] { return model->applyRuntimeMemoryBudget(c.gigabytes, runtime_.shared); });
        EXPECT_EQ(supervisorWhenSent, c.supervisorBytes);
        // The last entry is compared because both rounds write to the same log, which is not
        // cleared between them.
        EXPECT_EQ(runtime_.shared->calls.back(), "configureMemory " + std::to_string(c.runtimeBytes));
    }
}

TEST_F(WorkspaceMemoryConfigurationTest, BudgetFailuresReachTheCaller) {
    const auto model = makeModel(workers());
    // A ready event is a valid answer of the wrong kind, so the budget counts as unconfirmed.
    runtime_.shared->onConfigureMemory = FakeRuntimeServing::answering<std::uint64_t>(FakeRuntimeServing::answer(RuntimeEventKind::ready));
    EXPECT_EQ(runtimeErrorOf([&] { return model->applyRuntimeMemoryBudget(8, runtime_.shared); }),
              RuntimeClientError::Code::invalidEvent);
    // The supervisor keeps the budget it was given first.
    EXPECT_EQ(runtime_.supervisor->manager().detailedSnapshot()->configuredMaxBytes, 8 * gib);

    runtime_.shared->onConfigureMemory = [](std::uint64_t) -> QCoro::Task<RuntimeEvent> {
        throw RuntimeClientError(RuntimeClientError::Code::serviceUnavailable);
        // Never reached, but it makes the lambda a coroutine, so the exception arrives through the
        // awaited task. Without it the lambda would be a plain function that throws at the call
        // itself.
        co_return RuntimeEvent{};
    };
    // An error the runtime raises itself passes through with its own code and is not turned into
    // invalidEvent.
    EXPECT_EQ(runtimeErrorOf([&] { return model->applyRuntimeMemoryBudget(8, runtime_.shared); }),
              RuntimeClientError::Code::serviceUnavailable);
}

TEST_F(WorkspaceMemoryConfigurationTest, WorkerConfigurationSendsTheBudgetThenTheFallbackReservationAsHeadroom) {
    const auto model = makeModel(workers(supervisorWithFallback()));
    const auto worker = std::make_shared<FakeRuntimeServing>();
    runToCompletion([&] { return model->applySessionWorkerMemoryConfiguration(10, worker); });
    // Comparing the whole log fixes the order of the two calls and rules out a third. The 3 GiB
    // are the fallback's reservation, as no session holds a model here.
    EXPECT_EQ(worker->calls, (std::vector<std::string>{"configureMemory " + std::to_string(10 * gib),
                                                       "configureExternalMemoryHeadroom " + std::to_string(3 * gib)}));

    // Without a supervisor the headroom is 0, confirmed as the single digit.
    const auto unsupervised = makeModel(sharedOnly());
    const auto plain = std::make_shared<FakeRuntimeServing>();
    std::optional<std::string> confirmed;
    plain->onConfigureExternalMemoryHeadroom = [&](std::uint64_t bytes) -> QCoro::Task<RuntimeEvent> {
        confirmed = std::to_string(bytes);
        // The text has to repeat the number that was sent, so "0" is accepted for a headroom of 0
        // bytes.
        co_return memoryAnswer("0");
    };
    runToCompletion([&] { return unsupervised->applySessionWorkerMemoryConfiguration(10, plain); });
    EXPECT_EQ(confirmed, "0");
}

TEST_F(WorkspaceMemoryConfigurationTest, HeadroomIsConfirmedOnlyByItsOwnPlainNumber) {
    const auto model = makeModel(workers(supervisorWithFallback()));
    const std::string bytes = std::to_string(3 * gib);
    struct Case {
        const char* name;
        RuntimeEvent answer;
        bool accepted;
    };
    // The variants with a zero, a sign or spaces name the same amount and would pass a lenient
    // number parser, yet they must be refused. The last case has the right digits and fails by its
    // kind alone.
    const Case cases[] = {
        {"the number", memoryAnswer(bytes), true},
        {"a leading zero", memoryAnswer("0" + bytes), false},
        {"a plus sign", memoryAnswer("+" + bytes), false},
        {"spaces", memoryAnswer(" " + bytes + " "), false},
        {"no text", memoryAnswer(std::nullopt), false},
        {"another number", memoryAnswer(std::to_string(3 * gib + 1)), false},
        {"another kind", memoryAnswer(bytes, RuntimeEventKind::modelRetentionConfigured), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto worker = std::make_shared<FakeRuntimeServing>();
        worker->onConfigureExternalMemoryHeadroom = FakeRuntimeServing::answering<std::uint64_t>(c.answer);
        const auto error = runtimeErrorOf([&] { return model->applySessionWorkerMemoryConfiguration(8, worker); });
        // The explicit std::optional gives both branches a common type, with an empty value
        // standing for an operation that ended well.
        EXPECT_EQ(error, c.accepted ? std::nullopt : std::optional(RuntimeClientError::Code::invalidEvent));
    }
}

TEST_F(WorkspaceMemoryConfigurationTest, HybridHeadroomCountsWhatOthersHold) {
    if (PLOVENQwen4Policy::revision.empty()) GTEST_SKIP() << "this build pins no hybrid model revision";
    const auto supervisor = supervisorWithFallback();
    const auto model = makeModel(workers(supervisor));
    const UUID hybridSession = UUID::random();
    const UUID otherSession = UUID::random();
    const auto worker = std::make_shared<FakeRuntimeServing>();

    // Not holding the hybrid model: no headroom to send.
    EXPECT_EQ(runtimeErrorOf([&] { return model->configureQwen4ExternalHeadroom(hybridSession, worker); }),
              RuntimeClientError::Code::invalidEvent);
    // The refusal comes before anything is sent, so the worker's settings stay as they were.
    EXPECT_TRUE(worker->calls.empty());

    // Room for both models beside the fallback (the start-up set the stored budget).
    supervisor->manager().setConfiguredMaxBytes(32 * gib);
    supervisor->reserveLoad(otherSession, "CM-A", catalogueTest::revisionA);
    ASSERT_TRUE(supervisor->commitLoad(otherSession, "CM-A"));
    // Reserved but not committed, which is enough to count as holding the hybrid model. The
    // headroom can therefore be sent before the load is committed.
    supervisor->reserveLoad(hybridSession, std::string(PLOVENQwen4Policy::modelID), std::string(PLOVENQwen4Policy::revision));
    runToCompletion([&] { return model->configureQwen4ExternalHeadroom(hybridSession, worker); });
    // The other session's model and the fallback's reservation.
    EXPECT_EQ(worker->calls, std::vector<std::string>{"configureExternalMemoryHeadroom " + std::to_string(9 * gib)});

    // The exact-digits rule holds on this path too: the right amount behind a leading zero is
    // refused.
    worker->onConfigureExternalMemoryHeadroom = FakeRuntimeServing::answering<std::uint64_t>(memoryAnswer("0" + std::to_string(9 * gib)));
    EXPECT_EQ(runtimeErrorOf([&] { return model->configureQwen4ExternalHeadroom(hybridSession, worker); }),
              RuntimeClientError::Code::invalidEvent);

    // Without a supervisor nothing is configured.
    const auto unsupervised = makeModel(sharedOnly());
    const auto plain = std::make_shared<FakeRuntimeServing>();
    // This differs from applySessionWorkerMemoryConfiguration, which sends a headroom of 0 when
    // there is no supervisor.
    runToCompletion([&] { return unsupervised->configureQwen4ExternalHeadroom(hybridSession, plain); });
    EXPECT_TRUE(plain->calls.empty());
}

TEST_F(WorkspaceMemoryConfigurationTest, RetentionFollowsAutomaticModelCaching) {
    const auto model = makeModel(workers());
    const auto worker = std::make_shared<FakeRuntimeServing>();
    const CuratedModel curated = WorkspaceRuntime::model("CM-A");
    runToCompletion([&] { return model->applyRetentionPreference(curated, worker); });
    // The preference is read at the time of the call, so the same model object sends true before
    // this change and false after it.
    runtime_.library->setAutomaticModelCaching(false);
    runToCompletion([&] { return model->applyRetentionPreference(curated, worker); });
    EXPECT_EQ(worker->calls, (std::vector<std::string>{"configureModelRetention CM-A " + catalogueTest::revisionA + " true",
                                                       "configureModelRetention CM-A " + catalogueTest::revisionA + " false"}));

    // The kind that confirms a budget does not confirm a retention setting.
    worker->onConfigureModelRetention = FakeRuntimeServing::answering<const std::string&, const std::string&, bool>(
        FakeRuntimeServing::answer(RuntimeEventKind::memoryConfigured));
    EXPECT_EQ(runtimeErrorOf([&] { return model->applyRetentionPreference(curated, worker); }),
              RuntimeClientError::Code::invalidEvent);

    CuratedModel unpinned = curated;
    // A retention request names the model by identifier and revision, so without a revision it is
    // refused before the worker is called.
    unpinned.revision.reset();
    // Emptied so that the check at the end covers the unpinned request alone.
    worker->calls.clear();
    EXPECT_EQ(runtimeErrorOf([&] { return model->applyRetentionPreference(unpinned, worker); }),
              RuntimeClientError::Code::invalidEvent);
    EXPECT_TRUE(worker->calls.empty());
}

}  // namespace ploven::workspaceMemoryConfigurationTests
