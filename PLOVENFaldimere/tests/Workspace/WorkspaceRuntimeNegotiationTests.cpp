/*
 * Runs the start-up negotiation of a WorkspaceModel against scripted runtimes and checks the
 * status it settles on, the calls the shared client received and the budget that reached the
 * memory supervisor. The fixture stores a budget of 12 GiB, and `negotiated` builds a model and
 * spins the event loop until its status leaves `checking`. The tests differ in the dependencies
 * they pass: session workers with a supervisor, the shared client alone, or session workers beside
 * an installed protected fallback. Scripts, library and supervisor have to be in place before
 * `negotiated` is called, since the model is built there.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceRuntimeNegotiationTests {
namespace {

using namespace ploven::workspaceTesting;
using runtimeTesting::FakeRuntimeServing;

constexpr std::uint64_t gib = runtimeTestGiB;

// A library whose installed, acknowledged protected fallback is "CM-F".
std::shared_ptr<LocalModelLibrary> libraryWithProtectedFallback() {
    // The copy is changed before the catalogue is built from it, so the catalogue entry and the
    // acknowledgement below describe the same model.
    CuratedModel fallback = WorkspaceRuntime::model("CM-F");
    fallback.role = CuratedModel::Role::protectedFallback;
    fallback.runtimeProfile->protectsFallback = true;
    auto library = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({WorkspaceRuntime::model("CM-A"), fallback}));
    for (const std::string id : {"CM-A", "CM-F"}) library->setState(id, LocalModelState::installed);
    library->setProtectedFallbackModelID("CM-F");
    library->recordAcceptedAcknowledgement(fallback);
    return library;
}

class WorkspaceRuntimeNegotiationTest : public ::testing::Test {
protected:
    WorkspaceRuntimeNegotiationTest() {
        UserDefaults::standard().setInteger(LocalMemoryBudget::defaultsKey, 12);
        runtime_.shared->confirmFallbackChoices();
    }

    // The model once its negotiation has decided, with the stored budget of 12 GiB.
    std::unique_ptr<WorkspaceModel> negotiated(WorkspaceModel::Dependencies dependencies) {
        // `WorkspaceRuntime::dependencies` sets an override of 16 GiB; clearing it lets the stored
        // 12 GiB count, which the budget checks below expect.
        dependencies.localMemoryBudgetGiBOverride.reset();
        dependencies.machineMemoryBytesOverride = 64 * gib;
        auto model = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
        const WorkspaceModel* deciding = model.get();
        // An EXPECT still returns the model when the wait runs out; its status is then `checking`,
        // so the caller's own status check fails too.
        EXPECT_TRUE(eventLoopTesting::spinUntil([deciding] { return deciding->runtimeStatus() != WorkspaceModel::RuntimeStatus::checking; }));
        return model;
    }
    // Neither a supervisor nor a worker factory is set, which leaves the shared client as the one
    // runtime supplied.
    WorkspaceModel::Dependencies sharedOnly() {
        WorkspaceModel::Dependencies dependencies;
        dependencies.runtimeClient = runtime_.shared;
        dependencies.localModels = runtime_.library;
        return dependencies;
    }

    // The models are locals of the test bodies and so die before these members; the worker factory
    // needs that, because it captures the address of `runtime_`.
    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

TEST_F(WorkspaceRuntimeNegotiationTest, SessionWorkersWithoutAFallbackAreAvailableWithoutAnyProcess) {
    const auto model = negotiated(runtime_.dependencies());
    EXPECT_EQ(model->runtimeStatus(), WorkspaceModel::RuntimeStatus::available);
    EXPECT_TRUE(runtime_.shared->calls.empty());
    EXPECT_TRUE(runtime_.workers.empty());
    // The supervisor was built with 16 GiB, so 12 here shows that the stored budget replaced its
    // limit.
    EXPECT_EQ(runtime_.supervisor->manager().detailedSnapshot()->configuredMaxBytes, 12 * gib);
}

TEST_F(WorkspaceRuntimeNegotiationTest, SharedServiceIsNegotiatedAndGivenTheBudget) {
    const auto model = negotiated(sharedOnly());
    EXPECT_EQ(model->runtimeStatus(), WorkspaceModel::RuntimeStatus::available);
    ASSERT_GE(runtime_.shared->calls.size(), 2u);
    EXPECT_EQ(runtime_.shared->calls[0], "negotiate");
    // The budget travels in bytes: 12 * 2^30 gives "configureMemory 12884901888".
    EXPECT_EQ(runtime_.shared->calls[1], "configureMemory " + std::to_string(12 * gib));
}

TEST_F(WorkspaceRuntimeNegotiationTest, InstalledFallbackSendsSessionWorkersThroughTheSharedService) {
    runtime_.library = libraryWithProtectedFallback();
    ASSERT_TRUE(runtime_.library->protectedFallbackInstalledModel());
    SessionWorkerMemorySupervisor::EnvelopesByID envelopes;
    envelopes.emplace("CM-F", LocalMemoryEnvelope{"CM-F", catalogueTest::revisionA, 2 * gib, "EV-F", true});
    // The limit starts at 4 GiB, so the 12 GiB read back below can only come from the model. The
    // swap precedes `dependencies()`, which copies the supervisor and library pointers.
    runtime_.supervisor = std::make_shared<SessionWorkerMemorySupervisor>(64 * gib, 4 * gib, envelopes,
                                                                          SessionWorkerMemorySupervisor::AllowancesByID{});
    const auto model = negotiated(runtime_.dependencies());
    EXPECT_EQ(model->runtimeStatus(), WorkspaceModel::RuntimeStatus::available);
    ASSERT_FALSE(runtime_.shared->calls.empty());
    EXPECT_EQ(runtime_.shared->calls[0], "negotiate");
    EXPECT_EQ(runtime_.supervisor->manager().detailedSnapshot()->configuredMaxBytes, 12 * gib);
    EXPECT_EQ(model->protectedFallbackStatus(), ProtectedFallbackStatus{ProtectedFallbackStatus::Protected{"CM-F"}});
}

TEST_F(WorkspaceRuntimeNegotiationTest, EveryFailureOfTheSharedPathLeavesTheRuntimeUnavailable) {
    // The co_return after the throw is not reached, but it makes the lambda a coroutine: the error
    // is then held in the returned task and surfaces when that is awaited.
    const auto refusal = [](RuntimeClientError::Code code) {
        return [code]() -> QCoro::Task<RuntimeEvent> {
            throw RuntimeClientError(code);
            co_return RuntimeEvent{};
        };
    };
    struct Case {
        const char* name;
        std::function<void(FakeRuntimeServing&)> script;
    };
    // The first three cases end at the negotiation itself; the last leaves `onNegotiate` alone and
    // fails one step later, at the budget.
    const Case cases[] = {
        {"another kind of answer",
         [](FakeRuntimeServing& shared) { shared.onNegotiate = FakeRuntimeServing::answering<>(FakeRuntimeServing::answer(RuntimeEventKind::ready)); }},
        {"no answer in time", [&](FakeRuntimeServing& shared) { shared.onNegotiate = refusal(RuntimeClientError::Code::negotiationTimedOut); }},
        {"no service", [&](FakeRuntimeServing& shared) { shared.onNegotiate = refusal(RuntimeClientError::Code::serviceUnavailable); }},
        {"the budget refused",
         [](FakeRuntimeServing& shared) {
             shared.onConfigureMemory = FakeRuntimeServing::answering<std::uint64_t>(FakeRuntimeServing::answer(RuntimeEventKind::failed));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runtime for each case keeps one script from leaking into the next. It is
        // declared before the model and so outlives it.
        WorkspaceRuntime runtime;
        runtime.shared->confirmFallbackChoices();
        c.script(*runtime.shared);
        WorkspaceModel::Dependencies dependencies;
        dependencies.runtimeClient = runtime.shared;
        dependencies.localModels = runtime.library;
        const auto model = negotiated(std::move(dependencies));
        EXPECT_EQ(model->runtimeStatus(), WorkspaceModel::RuntimeStatus::unavailable);
    }
}

}  // namespace ploven::workspaceRuntimeNegotiationTests
