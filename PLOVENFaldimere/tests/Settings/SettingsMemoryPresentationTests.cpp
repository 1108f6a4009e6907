// The Memory tab's texts: the machine sample, the policy rows with and without a published policy,
// the worker rows and titles, and the runtime status line.
#include "PLOVENFaldimere/Settings/SettingsMemoryPresentation.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::settingsMemoryPresentationTests {

namespace {

// Kept as a 64-bit unsigned value so that products such as 17 * gib are computed in 64 bits; in 32
// bits they would wrap.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;
using Row = SettingsMemoryRow;

// Builds one worker with fixed sizes, 1.5 GiB now and 2 GiB at its peak, so tests vary just the
// role, the process and the models. A session worker gets a random ID, which no expected text may
// depend on.
PLOVENLocalWorkerMemoryObservation worker(std::int32_t pid, std::vector<std::string> models, bool shared = false) {
    PLOVENLocalWorkerMemoryObservation observation;
    if (shared) {
        observation.role = PLOVENLocalWorkerMemoryObservation::SharedRuntimeRole{};
    } else {
        observation.role = PLOVENLocalWorkerMemoryObservation::SessionRole{UUID::random()};
    }
    observation.processID = pid;
    observation.modelIDs = std::move(models);
    // Multiplying first keeps the integer arithmetic exact; dividing 3 by 2 first would give 1
    // GiB.
    observation.physicalFootprintBytes = 3 * gib / 2;
    observation.lifetimeMaximumPhysicalFootprintBytes = 2 * gib;
    return observation;
}

// Names differ from IDs, so a label that printed the ID instead of looking up the name would fail.
CuratedModelCatalogue catalogue() {
    auto first = catalogueTest::installableModel("CM-A");
    first.displayName = "Alpha 3B";
    auto second = catalogueTest::installableModel("CM-B");
    second.displayName = "Beta 7B";
    return catalogueTest::catalogueOf({first, second});
}

}  // namespace

TEST(SettingsMemoryPresentation, MachineRowsRoundTheRAMDownAndFallBackToTheFixedReserve) {
    // 17.5 GiB must read as 17 GiB: the machine's size is cut to whole GiB, while the other rows
    // keep one decimal. Without a status the reserve row shows the fixed 4.0 GiB.
    const SystemMemorySnapshot machine{17 * gib + gib / 2, 5 * gib};
    EXPECT_EQ(SettingsMemoryPresentation::machineRows(machine, std::nullopt),
              (std::vector<Row>{{"Machine RAM", "17 GiB"}, {"System reclaimable estimate", "5.0 GiB"},
                                {"Protected system reserve", "4.0 GiB"}}));
    PLOVENLocalMemoryStatusSnapshot status;
    // The policy is optional and has to be given a value before its fields are set through the
    // arrow.
    status.policy = LocalMemorySafetySnapshot{};
    status.policy->protectedSystemReserveBytes = 6 * gib;
    // A published policy's own reserve replaces the fixed 4 GiB.
    EXPECT_EQ(SettingsMemoryPresentation::machineRows({16 * gib, 0}, status)[2], (Row{"Protected system reserve", "6.0 GiB"}));
}

TEST(SettingsMemoryPresentation, PolicyRowsShowThePolicyOrTheStoredBudgetWhileTheRuntimeIsAwaited) {
    // The arguments are a stored budget of 20 and a maximum of 12. The effective limit is the
    // smaller one, and as nothing is reserved yet, all 12.0 GiB count as unreserved.
    const std::vector<Row> awaited{{"Configured Local limit", "20.0 GiB"},      {"Effective Local limit", "12.0 GiB"},
                                   {"Model envelopes reserved", "0.0 GiB"},     {"Protected fallback reservation", "0.0 GiB"},
                                   {"Pending model loads", "0.0 GiB"},          {"Active request reservations", "0.0 GiB"},
                                   {"Unreserved PLOVEN capacity", "12.0 GiB"}, {"Memory pressure", "Awaiting runtime"}};
    // A stored value above the maximum (set outside the application) is shown as stored, applied as allowed.
    EXPECT_EQ(SettingsMemoryPresentation::policyRows(std::nullopt, 20, 12), awaited);
    // A status without a policy (no worker supervisor) falls back the same way.
    PLOVENLocalMemoryStatusSnapshot withoutPolicy;
    // The status lists a worker, yet the rows still await the runtime: what decides is the policy,
    // not the presence of a status.
    withoutPolicy.workers = {worker(7, {})};
    EXPECT_EQ(SettingsMemoryPresentation::policyRows(withoutPolicy, 20, 12), awaited);

    PLOVENLocalMemoryStatusSnapshot status;
    status.policy = LocalMemorySafetySnapshot{};
    status.policy->configuredMaxBytes = 12 * gib;
    status.policy->effectiveBudgetBytes = 10 * gib;
    status.policy->committedModelBytes = 6 * gib;
    status.policy->fallbackReservationBytes = gib;
    status.policy->pendingLoadBytes = gib / 2;
    status.policy->requestReservationBytes = 3 * gib / 2;
    status.policy->unreservedBytes = 5 * gib / 2;
    status.policy->pressure = LocalMemoryPressure::elevated;
    // The stored budget of 4 passed here is ignored once a policy exists; the limit shown is the
    // policy's 12.0 GiB. All the amounts above differ, so two swapped rows would be noticed.
    EXPECT_EQ(SettingsMemoryPresentation::policyRows(status, 4, 12),
              (std::vector<Row>{{"Configured Local limit", "12.0 GiB"},      {"Effective Local limit", "10.0 GiB"},
                                {"Model envelopes reserved", "6.0 GiB"},     {"Protected fallback reservation", "1.0 GiB"},
                                {"Pending model loads", "0.5 GiB"},          {"Active request reservations", "1.5 GiB"},
                                {"Unreserved PLOVEN capacity", "2.5 GiB"}, {"Memory pressure", "Elevated"}}));
}

TEST(SettingsMemoryPresentation, FootprintRowsCountTheWorkersInTheSingularOnlyForOne) {
    EXPECT_EQ(SettingsMemoryPresentation::footprintRows(std::nullopt),
              (std::vector<Row>{{"Live runtime physical footprint", "Awaiting runtime"},
                                {"Peak since worker launch", "Awaiting runtime"}}));
    PLOVENLocalMemoryStatusSnapshot status;
    // The totals come from the status and are not summed from the workers: 3.0 GiB stays the same
    // with no workers as with two.
    status.currentPhysicalFootprintBytes = 3 * gib;
    status.lifetimeMaximumPhysicalFootprintBytes = 4 * gib;
    for (const auto& [count, ending] : std::vector<std::pair<int, std::string>>{{0, "across 0 workers"}, {1, "across 1 worker"},
                                                                                {2, "across 2 workers"}}) {
        // The assignment replaces the previous list, so the count starts afresh in each round.
        status.workers.assign(static_cast<std::size_t>(count), worker(1, {}));
        const auto rows = SettingsMemoryPresentation::footprintRows(status);
        EXPECT_EQ(rows[0].value, "3.0 GiB " + ending);
        // The worker count is attached to the live footprint alone; the peak row is the same in
        // all rounds.
        EXPECT_EQ(rows[1], (Row{"Peak since worker launch", "4.0 GiB"}));
    }
}

TEST(SettingsMemoryPresentation, WorkerTitlesNameTheRoleTheResidentModelsAndTheProcess) {
    const auto models = catalogue();
    // The names follow the worker's own order, Beta before Alpha, not the order of the catalogue.
    EXPECT_EQ(SettingsMemoryPresentation::workerLabel(worker(4242, {"CM-B", "CM-A"}), models),
              "Session worker \u00b7 Beta 7B, Alpha 3B \u00b7 PID 4242");
    // A model missing from the catalogue is left out of the title. If that leaves no name, the
    // title says so instead of showing a bare ID; with CM-A beside it, as in the next check, the
    // known name stands alone.
    EXPECT_EQ(SettingsMemoryPresentation::workerLabel(worker(17, {"CM-GONE"}), models),
              "Session worker \u00b7 No resident model \u00b7 PID 17");
    EXPECT_EQ(SettingsMemoryPresentation::workerLabel(worker(9, {"CM-A", "CM-GONE"}, true), models),
              "Shared fallback worker \u00b7 Alpha 3B \u00b7 PID 9");
    // Before the catalogue is loaded no name is known.
    EXPECT_EQ(SettingsMemoryPresentation::workerLabel(worker(9, {"CM-A"}, true), std::nullopt),
              "Shared fallback worker \u00b7 No resident model \u00b7 PID 9");

    PLOVENLocalMemoryStatusSnapshot status;
    // PID 5 is listed before PID 3 so that a sort by process number would fail the order check.
    status.workers = {worker(5, {"CM-A"}), worker(3, {}, true)};
    const auto rows = SettingsMemoryPresentation::workerRows(status, models);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "Session worker \u00b7 Alpha 3B \u00b7 PID 5") << "in the status's order";
    EXPECT_EQ(rows[0].value, "1.5 GiB current \u00b7 2.0 GiB peak");
}

TEST(SettingsMemoryPresentation, TheRuntimeStatusLineHasThreeStates) {
    using S = WorkspaceRuntimeStatus;
    const SettingsRuntimeStatusLine available{"Isolated Local runtime is available.", "checkmark-circle-outline", "available"};
    const SettingsRuntimeStatusLine checking{"Checking isolated runtime service\u2026", "clock", "checking"};
    const SettingsRuntimeStatusLine unavailable{"Isolated runtime service is unavailable.", "warning-triangle", "unavailable"};
    // Eight statuses share three lines. Generating still counts as available, while loading,
    // preflighting and waiting read as checking, so an unfinished start is not shown as
    // unavailable.
    const std::vector<std::pair<S, SettingsRuntimeStatusLine>> table{
        {S::available, available}, {S::ready, available},    {S::generating, available}, {S::unavailable, unavailable},
        {S::checking, checking},   {S::loading, checking},   {S::preflighting, checking}, {S::waiting, checking}};
    for (const auto& [status, line] : table) {
        // The number of the status is printed on failure, because several statuses expect the same
        // line.
        EXPECT_EQ(SettingsMemoryPresentation::runtimeStatusLine(status), line) << static_cast<int>(status);
    }
}

TEST(SettingsMemoryPresentation, TheRangeAndTheLimitAlertNameTheMaximum) {
    // The lower bound of 4 GiB is fixed in the text; the argument fills in the upper bound.
    EXPECT_EQ(SettingsMemoryPresentation::budgetRangeText(12),
              "Allowed range: 4\u201312 GiB. The protected 4 GiB system reserve is never included.");
    EXPECT_EQ(SettingsMemoryPresentation::limitAlertMessage(4),
              "PLOVEN can safely allocate at most 4 GiB on this computer: machine system memory minus the protected 4 GiB "
              "system reserve. A computer with more system memory is required for larger models.");
}

TEST(SystemMemorySnapshot, TheAvailableFigureIsMemAvailableBoundedByThePhysicalMemory) {
    // MemFree and MemAvailable differ, so reading the wrong line would show. MemTotal is also not
    // exactly 16 GiB: the physical size expected below is the argument, not this figure.
    const std::string meminfo = "MemTotal:       16303280 kB\nMemFree:         1200000 kB\nMemAvailable:    8000000 kB\n";
    // The file counts in units of 1024 bytes, so 8000000 kB becomes 8192000000 bytes, about 7.6
    // GiB.
    EXPECT_EQ(SystemMemorySnapshot::from(16 * gib, meminfo), (SystemMemorySnapshot{16 * gib, 8000000ull * 1024}));
    EXPECT_EQ(SystemMemorySnapshot::from(4 * gib, meminfo).availableBytes, 4 * gib) << "never more than the machine";
    // Without a MemAvailable line the figure is 0; MemFree is not used in its place. Text that is
    // not a number gives 0 as well.
    EXPECT_EQ(SystemMemorySnapshot::from(16 * gib, "MemTotal: 1 kB\nMemFree: 1 kB\n").availableBytes, 0u);
    EXPECT_EQ(SystemMemorySnapshot::from(16 * gib, "MemAvailable: lots\n").availableBytes, 0u);
    // The number itself fits in 64 bits, but times 1024 it is about 1.02e20, beyond the largest
    // 64-bit value of about 1.8e19. A wrapped product could look like a small, plausible figure.
    EXPECT_EQ(SystemMemorySnapshot::from(16 * gib, "MemAvailable: 99999999999999999 kB\n").availableBytes, 16 * gib)
        << "an overflowing figure reads as the whole machine";
    // This reads the machine the test runs on, so bounds are checked instead of values. Zero
    // available memory is allowed.
    const auto current = SystemMemorySnapshot::current();
    EXPECT_GT(current.physicalBytes, 0u);
    EXPECT_LE(current.availableBytes, current.physicalBytes);
}

}  // namespace ploven::settingsMemoryPresentationTests
