/*
 * Tests the memory checks made while a model loads in stages, mostly against a fake host that
 * scripts pressure samples, swap, footprint and heat. The resource guard makes a single decision;
 * the staged guard adds retries, waits for memory pressure to settle and a swap allowance, and
 * carries its counters from one call to the next. Its memory refusals come out wrapped with the
 * name of the stage, while cancellation passes through as a system_error. Further tests cover
 * stage texts, error descriptions, the parsing of Linux readings and a real checkpoint load
 * stopped by the guard.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashStagedLoadGuard.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/GlobalCheckpointTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <vector>

namespace ploven::flashLoadGuardTests {

using namespace flashhost;
using E = PLOVENFlashLoadMemoryError;

// Starts a guard as a load would begin: no swap in use, two retries left and no waiting time
// spent. Tests overwrite single fields to place it later in a load.
PLOVENFlashStagedLoadGuard makeGuard(PLOVENFlashLoadStage stage = PLOVENFlashLoadStage::globalWeights()) {
    return {.initialSwapBytes = 0,
            .remainingRetries = 2,
            .warningWaitUsed = 0,
            .stage = stage,
            .status = std::make_shared<PLOVENFlashLoadStatus>()};
}

// The error a guard call throws, unwrapped from `atStage` (whose name is returned too).
struct Failure {
    std::string stage;
    E::Case inner;
    std::optional<RuntimeLoadRecovery> recovery;
    std::string description;
};

// Returns nothing when the action succeeds. A memory error without the stage wrapper also returns
// nothing but is recorded as a test failure, and other exceptions pass through to the caller.
std::optional<Failure> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& error) {
        const auto* wrapped = std::get_if<E::AtStage>(&error.errorCase());
        if (wrapped == nullptr) ADD_FAILURE() << "not wrapped in atStage";
        if (wrapped == nullptr) return std::nullopt;
        return Failure{wrapped->stage, wrapped->inner->errorCase(), error.recovery(), error.errorDescription()};
    }
    return std::nullopt;
}

TEST(FlashLoadStage, NamesAndProgressTexts) {
    struct Case {
        PLOVENFlashLoadStage stage;
        const char* name;
        const char* plain;
        const char* waiting;
        bool late;
    };
    // The percentage counts finished layers and rounds down: starting layer 48 of 48 means 47 are
    // done, 97.9 and so 97%. A stage is late once 90% is finished, so layer 45 of 48 (91.7%) and
    // layer 10 of 10 are late, but 44 of 48 (89.6%) and 5 of 5 (80%) are not. Numbers outside 1 to
    // the count keep their diagnostic name but get the general text. Final verification is late
    // too.
    const Case cases[] = {
        {PLOVENFlashLoadStage::startingLayer(1, 48), "layer 1 of 48", "Loading model · 0%",
         "Loading model · 0% · Waiting for memory…", false},
        {PLOVENFlashLoadStage::startingLayer(48, 48), "layer 48 of 48", "Loading model · 97%",
         "Loading model · 97% · Waiting for memory…", true},
        {PLOVENFlashLoadStage::startingLayer(45, 48), "layer 45 of 48", "Loading model · 91%",
         "Loading model · 91% · Waiting for memory…", true},
        {PLOVENFlashLoadStage::startingLayer(44, 48), "layer 44 of 48", "Loading model · 89%",
         "Loading model · 89% · Waiting for memory…", false},
        {PLOVENFlashLoadStage::startingLayer(10, 10), "layer 10 of 10", "Loading model · 90%",
         "Loading model · 90% · Waiting for memory…", true},
        {PLOVENFlashLoadStage::startingLayer(5, 5), "layer 5 of 5", "Loading model · 80%",
         "Loading model · 80% · Waiting for memory…", false},
        {PLOVENFlashLoadStage::startingLayer(0, 10), "layer 0 of 10", "Loading model…",
         "Loading model · Waiting for memory…", false},
        {PLOVENFlashLoadStage::startingLayer(11, 10), "layer 11 of 10", "Loading model…",
         "Loading model · Waiting for memory…", false},
        {PLOVENFlashLoadStage::modelPreparation(), "model preparation", "Loading model…",
         "Loading model · Waiting for memory…", false},
        {PLOVENFlashLoadStage::tokenizerPreparation(), "tokenizer preparation", "Loading model…",
         "Loading model · Waiting for memory…", false},
        {PLOVENFlashLoadStage::globalWeights(), "global weight loading", "Loading model…",
         "Loading model · Waiting for memory…", false},
        {PLOVENFlashLoadStage::finalVerification(), "final memory verification", "Loading model · Finishing…",
         "Loading model · Waiting for memory…", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stage.diagnosticName(), c.name);
        EXPECT_EQ(c.stage.message(false), c.plain);
        EXPECT_EQ(c.stage.message(true), c.waiting);
        EXPECT_EQ(c.stage.isLate(), c.late);
    }
}

TEST(FlashLoadMemoryError, DescriptionsAdmissionAndRecovery) {
    // A size of one byte is spelled out in bytes, so a tiny shortfall does not round away to 0
    // GiB.
    EXPECT_STREQ(E(E::WorkerLimit{1, 0, 1}).what(),
                 "The next allocation needs 1 byte. Available within the worker limit: 0 GiB. Shortfall: 1 byte.");
    EXPECT_STREQ(E(E::SwapGrowth{1024}).what(),
                 "System swap usage grew by 1 KiB during loading, above the 512 MiB allowance.");
    EXPECT_STREQ(E(E::WorkerReadingUnavailable{}).what(), "The worker’s current memory usage could not be read.");
    EXPECT_STREQ(E(E::SwapReadingUnavailable{}).what(), "System swap usage could not be measured.");
    EXPECT_STREQ(E(E::ThermalPressure{}).what(),
                 "The system reported elevated thermal pressure. Try again after this computer cools down.");

    LocalHostMemoryAdmission admission;
    admission.rejectionReason = LocalMemoryReasonCode::pressureBlocksNewWork;
    const E timedOut(E::WarningTimedOut{admission, 4, 24});
    // Only the start is compared, since further text follows it. The two numbers are the wait at
    // this step and the total across the load.
    EXPECT_TRUE(std::string(timedOut.what())
                    .starts_with("Memory pressure did not settle within the recovery time (4.0 seconds at this step, "
                                 "24.0 seconds paused across the load). "));
    // Wrapping puts the stage in front of the description and passes on the recovery and the host
    // admission of the inner error.
    const E wrapped = E::atStage("layer 5 of 40", Date(), timedOut);
    EXPECT_EQ(wrapped.errorDescription(), "Qwen stopped during layer 5 of 40. " + timedOut.errorDescription());
    EXPECT_EQ(wrapped.recovery(), RuntimeLoadRecovery::retryAfterWarning);
    EXPECT_EQ(wrapped.hostAdmission(), admission);
    EXPECT_EQ(E(E::Host{admission}).hostAdmission(), admission);
    // A plain host refusal carries its admission but offers no recovery, unlike a warning that
    // timed out.
    EXPECT_EQ(E(E::Host{admission}).recovery(), std::nullopt);
    EXPECT_EQ(E(E::ThermalPressure{}).hostAdmission(), std::nullopt);
}

TEST(FlashResourceGuard, WorkerCapacityArithmetic) {
    struct Case {
        std::uint64_t bytes, limit, occupied;
        std::optional<E::WorkerLimit> refusal;
        bool unreadable = false;
    };
    // Available is the limit less what is occupied, never below zero, and the shortfall is what
    // the sum exceeds the limit by: 11 + 90 against 100 has 10 available and lacks 1. Even a
    // request for 0 bytes fails when 130 of 100 are occupied. UINT64_MAX + 101 would overflow, and
    // that is reported as an unreadable reading instead of wrapping into a small sum.
    const Case cases[] = {
        {0, 100, 100, std::nullopt},
        {1, 100, 100, E::WorkerLimit{1, 0, 1}},
        {0, 100, 130, E::WorkerLimit{0, 0, 30}},
        {10, 100, 90, std::nullopt},
        {11, 100, 90, E::WorkerLimit{11, 10, 1}},
        {5, 0, 0, E::WorkerLimit{5, 0, 5}},
        {UINT64_MAX, 100, 101, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " " + std::to_string(c.limit) + " " + std::to_string(c.occupied));
        try {
            PLOVENFlashResourceGuard::requireWorkerCapacity(c.bytes, c.limit, c.occupied);
            EXPECT_FALSE(c.refusal || c.unreadable);
        } catch (const E& error) {
            // An unreadable reading has no numbers to compare, so the case ends here.
            if (c.unreadable) {
                EXPECT_TRUE(std::holds_alternative<E::WorkerReadingUnavailable>(error.errorCase()));
                continue;
            }
            const auto* limit = std::get_if<E::WorkerLimit>(&error.errorCase());
            ASSERT_TRUE(limit && c.refusal);
            EXPECT_EQ(limit->required, c.refusal->required);
            EXPECT_EQ(limit->available, c.refusal->available);
            EXPECT_EQ(limit->shortfall, c.refusal->shortfall);
        }
    }
}

TEST(FlashResourceGuard, ReasonCodesInOrder) {
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> setUp;
        std::uint64_t bytes;
        const char* code;
    };
    // Heat is judged before host memory, as the second case sets both. With 5 GiB at hand a
    // request for 2 GiB is refused, so the host keeps a reserve beyond the request. An unreadable
    // footprint shares the code of the worker limit, and active memory counts even when the
    // footprint reads lower.
    const Case cases[] = {
        {"admitted", [](FakeHost&) {}, 1 * GiB, ""},
        {"thermal before host", [](FakeHost& h) { h.thermal = true; h.samples = {warning()}; }, 0, "thermal_pressure"},
        {"pressure", [](FakeHost& h) { h.samples = {warning()}; }, 0, "host_memory_unavailable"},
        {"headroom", [](FakeHost& h) { h.samples = {fine(5 * GiB)}; }, 2 * GiB, "host_memory_unavailable"},
        {"worker limit", [](FakeHost& h) { h.limit = 2 * GiB; }, 2 * GiB, "worker_allocation_limit"},
        {"footprint unreadable", [](FakeHost& h) { h.footprint.reset(); }, 0, "worker_allocation_limit"},
        {"active above footprint", [](FakeHost& h) { h.active = 65 * GiB; }, 0, "worker_allocation_limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case keeps its settings from leaking into the next one.
        FakeHost host;
        c.setUp(host);
        const auto environment = host.environment();
        std::string code;
        try {
            PLOVENFlashResourceGuard::require(c.bytes, environment);
        } catch (const PLOVENFlashError& error) {
            code = error.code();
        }
        EXPECT_EQ(code, c.code);
    }
}

// Heat is set as well, so a system_error proves that cancellation is looked at first, and the
// sample count shows that the host was not read.
TEST(FlashResourceGuard, CancellationComesFirst) {
    FakeHost host;
    host.thermal = true;
    std::stop_source stop;
    stop.request_stop();
    auto environment = host.environment();
    environment.cancellation = stop.get_token();
    EXPECT_THROW(PLOVENFlashResourceGuard::require(0, environment), std::system_error);
    EXPECT_EQ(host.samplesTaken, 0);
}

// A scarce sample costs one retry, one cache clear and a pause of 0.1 s before memory is read
// again. The count belongs to the load and not to the call: the first call uses one retry and
// succeeds, the second uses the last one and fails.
TEST(FlashStagedLoadGuard, InsufficientMemoryIsRetriedTwicePerLoad) {
    FakeHost host;
    host.samples = {scarce(), fine()};
    auto environment = host.environment();
    auto guard = makeGuard();
    guard.require(0, environment);
    EXPECT_EQ(guard.remainingRetries, 1);
    EXPECT_EQ(host.cacheClears, 1);
    EXPECT_EQ(host.sleeps, std::vector<double>{0.1});

    // The environment made earlier still reads from host, so the new samples take effect without
    // building another one.
    host.samples = {scarce(), scarce()};
    const auto failure = failureOf([&] { guard.require(0, environment); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage, "global weight loading");
    const auto* refusal = std::get_if<E::Host>(&failure->inner);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->admission.rejectionReason, LocalMemoryReasonCode::insufficientHostMemory);
    EXPECT_EQ(guard.remainingRetries, 0);
    EXPECT_EQ(host.cacheClears, 2);
}

// A single admitted sample is not enough: the warning after the first one starts the count again,
// and the load resumes at the fifth sample. The cache is cleared once for the whole wait, not at
// each poll.
TEST(FlashStagedLoadGuard, WarningResumesAfterTwoAdmittedSamplesInARow) {
    FakeHost host;
    host.samples = {warning(), fine(), warning(), fine(), fine()};
    auto environment = host.environment();
    auto guard = makeGuard(PLOVENFlashLoadStage::startingLayer(2, 10));
    std::vector<std::optional<std::string>> messages;
    auto recordingEnvironment = environment;
    // Records the status text while the guard is waiting, then hands the pause to the original
    // environment. Replacing sleep on a copy keeps that call from calling itself.
    recordingEnvironment.sleep = [&](double seconds) {
        messages.push_back(guard.status->message());
        environment.sleep(seconds);
    };
    guard.require(4096, recordingEnvironment);
    EXPECT_EQ(host.samplesTaken, 5);
    EXPECT_EQ(host.cacheClears, 1);
    // Four polls of 0.25 s between the first warning and the second admitted sample.
    EXPECT_EQ(host.sleeps, std::vector<double>(4, 0.25));
    // A wait that ends well is charged to the load, here 4 x 0.25 s.
    EXPECT_DOUBLE_EQ(guard.warningWaitUsed, 1.0);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Loading model · 10% · Waiting for memory…");
    // The waiting text must be gone once the load resumes.
    EXPECT_EQ(guard.status->message(), "Loading model · 10%");
}

TEST(FlashStagedLoadGuard, WarningBudgetAcrossTheLoad) {
    struct Case {
        double used;
        double expectedSeconds;
    };
    // A step may wait 8 s, but the load has 24 s in all. With 20 s used 4 s are left, and with 24
    // s used the guard gives up without waiting.
    for (const Case c : {Case{0, 8}, Case{20, 4}, Case{24, 0}}) {
        SCOPED_TRACE(c.used);
        FakeHost host;
        // The one sample has to serve for every poll, so pressure never settles.
        host.samples = {warning()};
        auto guard = makeGuard();
        guard.warningWaitUsed = c.used;
        const auto failure = failureOf([&] { guard.require(0, host.environment()); });
        ASSERT_TRUE(failure);
        const auto* timedOut = std::get_if<E::WarningTimedOut>(&failure->inner);
        ASSERT_TRUE(timedOut);
        EXPECT_NEAR(timedOut->seconds, c.expectedSeconds, 1e-9);
        EXPECT_NEAR(timedOut->total, c.used + c.expectedSeconds, 1e-9);
        EXPECT_EQ(failure->recovery, RuntimeLoadRecovery::retryAfterWarning);
        EXPECT_EQ(timedOut->lastWarning.snapshot->pressure, LocalMemoryPressure::high);
        // The budget is only spent by waits that resume.
        EXPECT_EQ(guard.warningWaitUsed, c.used);
    }
}

// A late stage may wait 16 s instead of 8 s as long as available memory keeps a margin and stays
// near its peak. An early stage gets 8 s however much memory there is. The reading of 5 GiB - 1 is
// one byte short of the margin, and a drop of exactly 512 MiB still counts as near the peak.
TEST(FlashStagedLoadGuard, LateStagesMayWaitLongerWhileMemoryHolds) {
    struct Case {
        const char* name;
        PLOVENFlashLoadStage stage;
        std::deque<Sample> samples;
        double expectedSeconds;
    };
    const std::uint64_t ample = 16 * GiB;
    const Case cases[] = {
        {"late with margin", PLOVENFlashLoadStage::startingLayer(48, 48), {warning(ample)}, 16},
        {"final check with margin", PLOVENFlashLoadStage::finalVerification(), {warning(ample)}, 16},
        {"early stage", PLOVENFlashLoadStage::startingLayer(10, 48), {warning(ample)}, 8},
        {"margin below 1 GiB", PLOVENFlashLoadStage::finalVerification(), {warning(5 * GiB - 1)}, 8},
        // Available memory falls more than 512 MiB below its peak after 1 s: back to 8 s for good.
        {"peak drop", PLOVENFlashLoadStage::finalVerification(),
         {warning(ample), warning(ample), warning(ample), warning(ample), warning(ample - 513 * MiB),
          warning(ample)},
         8},
        {"drop of exactly 512 MiB", PLOVENFlashLoadStage::finalVerification(),
         {warning(ample), warning(ample - 512 * MiB)}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.samples = c.samples;
        auto guard = makeGuard(c.stage);
        const auto failure = failureOf([&] { guard.require(0, host.environment()); });
        ASSERT_TRUE(failure);
        const auto* timedOut = std::get_if<E::WarningTimedOut>(&failure->inner);
        ASSERT_TRUE(timedOut);
        EXPECT_NEAR(timedOut->seconds, c.expectedSeconds, 1e-9);
    }
}

// A wait for pressure to settle must not hide a stronger reason to stop. Critical pressure, swap
// growth, a full worker and heat are reported as themselves rather than as a timeout, and so is
// memory that has turned scarce by the deadline.
TEST(FlashStagedLoadGuard, RefusalsWhileWaiting) {
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> setUp;
        std::function<bool(const E::Case&)> expected;
    };
    const Case cases[] = {
        {"insufficient memory at the deadline", [](FakeHost& h) { h.samples = {warning(), scarce()}; },
         [](const E::Case& c) { return std::holds_alternative<E::Host>(c); }},
        {"critical pressure", [](FakeHost& h) { h.samples = {{LocalMemoryPressure::critical, 32 * GiB}}; },
         [](const E::Case& c) { return std::holds_alternative<E::Host>(c); }},
        {"swap growth", [](FakeHost& h) { h.samples = {warning()}; h.swap = 512 * MiB + 1; },
         [](const E::Case& c) {
             // The reported growth is measured from the initial swap, which is 0 here, and one
             // byte above the allowance is enough.
             const auto* growth = std::get_if<E::SwapGrowth>(&c);
             return growth && growth->bytes == 512 * MiB + 1;
         }},
        {"swap unreadable", [](FakeHost& h) { h.samples = {warning()}; h.swap.reset(); },
         [](const E::Case& c) { return std::holds_alternative<E::SwapReadingUnavailable>(c); }},
        {"worker limit", [](FakeHost& h) { h.samples = {warning()}; h.footprint = 65 * GiB; },
         [](const E::Case& c) { return std::holds_alternative<E::WorkerLimit>(c); }},
        {"thermal", [](FakeHost& h) { h.thermal = true; },
         [](const E::Case& c) { return std::holds_alternative<E::ThermalPressure>(c); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        c.setUp(host);
        auto guard = makeGuard();
        const auto failure = failureOf([&] { guard.require(0, host.environment()); });
        ASSERT_TRUE(failure);
        EXPECT_TRUE(c.expected(failure->inner)) << failure->description;
    }
}

TEST(FlashStagedLoadGuard, FinalChecksOfSwapAndWorkerLimit) {
    struct Case {
        std::uint64_t bytes;
        std::optional<std::uint64_t> swap;
        std::uint64_t footprint;
        bool passes;
    };
    // Growth of exactly 512 MiB passes and one byte more fails. A worker filled to its limit
    // passes a check for 0 bytes but cannot take another 4096.
    const Case cases[] = {
        {0, 1 * GiB + 512 * MiB, 1 * GiB, true},
        {0, 1 * GiB + 512 * MiB + 1, 1 * GiB, false},
        {0, std::nullopt, 1 * GiB, false},
        // Swap is read only between steps, not before each tensor.
        {4096, std::nullopt, 1 * GiB, true},
        {4096, 1 * GiB, 64 * GiB, false},
        {0, 1 * GiB, 64 * GiB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " " + std::to_string(c.swap.value_or(0)));
        FakeHost host;
        host.swap = c.swap;
        host.footprint = c.footprint;
        auto guard = makeGuard();
        // Swap already in use before the load is not held against it; only growth beyond this
        // amount counts.
        guard.initialSwapBytes = 1 * GiB;
        EXPECT_EQ(!failureOf([&] { guard.require(c.bytes, host.environment()); }), c.passes);
    }
}

// The stop request arrives during the first pause, so the guard must check for it again before
// taking a second sample. The error stays a system_error, which lets a caller tell a cancelled
// load from a memory refusal.
TEST(FlashStagedLoadGuard, CancellationPassesUnwrapped) {
    FakeHost host;
    host.samples = {warning()};
    std::stop_source stop;
    auto environment = host.environment();
    environment.cancellation = stop.get_token();
    environment.sleep = [&](double) { stop.request_stop(); };
    auto guard = makeGuard();
    EXPECT_THROW(guard.require(0, environment), std::system_error);
    EXPECT_EQ(host.samplesTaken, 1);
}

TEST(FlashHostEnvironment, LinuxReadings) {
    // Used swap is total less free: 2048 - 1024 kB. A machine without swap reads as 0, while a
    // missing line, more free than total or a value that is no number gives no reading, so a
    // failure is not mistaken for zero use.
    EXPECT_EQ(PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo("MemTotal: 10 kB\nSwapTotal:     2048 kB\nSwapFree:  1024 kB\n"),
              1024 * 1024);
    EXPECT_EQ(PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo("SwapTotal: 0 kB\nSwapFree: 0 kB\n"), 0);
    EXPECT_EQ(PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo("SwapTotal: 1 kB\n"), std::nullopt);
    EXPECT_EQ(PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo("SwapTotal: 1 kB\nSwapFree: 2 kB\n"), std::nullopt);
    EXPECT_EQ(PLOVENFlashHostEnvironment::swapUsedBytesFromMeminfo("SwapTotal: x kB\nSwapFree: 2 kB\n"), std::nullopt);
    // The footprint adds anonymous, shared and swapped memory, 100 + 10 + 1 kB. File-backed pages
    // are left out, and so is VmRSS, which includes them. If parts are missing there is no reading
    // rather than a partial sum.
    EXPECT_EQ(PLOVENFlashHostEnvironment::footprintBytesFromProcessStatus(
                  "VmRSS:\t  900 kB\nRssAnon:\t  100 kB\nRssFile:\t 800 kB\nRssShmem:\t 10 kB\nVmSwap:\t 1 kB\n"),
              111 * 1024);
    EXPECT_EQ(PLOVENFlashHostEnvironment::footprintBytesFromProcessStatus("RssAnon: 100 kB\n"), std::nullopt);
    // The running process can be read, and every reading is taken anew: 64 MiB written show at the next one.
    const PLOVENFlashHostEnvironment& system = PLOVENFlashHostEnvironment::system();
    EXPECT_TRUE(system.swapUsedBytes().has_value());
    const std::optional<std::uint64_t> before = system.physicalFootprintBytes();
    ASSERT_TRUE(before.has_value());
    std::vector<char> written(std::size_t{64} << 20);
    // Writing to the pages makes them resident; memory that is merely reserved would not show in
    // the footprint.
    std::fill(written.begin(), written.end(), 1);
    volatile char last = written.back();
    (void)last;
    const std::optional<std::uint64_t> after = system.physicalFootprintBytes();
    ASSERT_TRUE(after.has_value());
    // Asking for 48 of the 64 MiB leaves room for other memory that the process gives back between
    // the two readings.
    EXPECT_GE(*after, *before + (std::uint64_t{48} << 20));
}

// Pressure is normal but no memory is available, so the guard uses up its retries and refuses. The
// error has to leave the checkpoint load through the callback.
TEST(FlashStagedLoadGuard, BoundsTheGlobalLoadBeforeItsFirstTensorIsRead) {
    const checkpointTest::GlobalCheckpoint checkpoint(true);
    FakeHost host;
    host.samples = {Sample{LocalMemoryPressure::normal, 0}};
    const PLOVENFlashHostEnvironment environment = host.environment();
    PLOVENFlashStagedLoadGuard guard{.initialSwapBytes = 0,
                                     .remainingRetries = 2,
                                     .warningWaitUsed = 0,
                                     .stage = PLOVENFlashLoadStage::globalWeights(),
                                     .status = std::make_shared<PLOVENFlashLoadStatus>()};
    int asked = 0;
    EXPECT_THROW(checkpoint.load([&](std::uint64_t bytes) {
        ++asked;
        guard.require(bytes, environment);
    }),
                 PLOVENFlashLoadMemoryError);
    // The retries happen inside one call of the guard, so the count stays at 1 unless the load
    // goes on to ask for another tensor after the refusal.
    EXPECT_EQ(asked, 1) << "the first tensor is refused before it is read";
}

}  // namespace ploven::flashLoadGuardTests
