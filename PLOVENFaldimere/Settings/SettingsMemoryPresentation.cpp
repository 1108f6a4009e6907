/*
 * Formats memory snapshots, a stored budget and runtime states into display strings, keeping no
 * state between calls. Byte counts in the rows pass through one shared formatter, except the
 * machine's RAM, which is shown as a whole number. Two kinds of absence are told apart: with no
 * status at all every live row falls back, while a status without a policy sends only the policy
 * rows to their fallback and leaves the footprints live. Worker rows take their titles from the
 * label builder, which looks model names up in the catalogue.
 */
#include "PLOVENFaldimere/Settings/SettingsMemoryPresentation.hpp"

#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"

#include <algorithm>

namespace ploven {

namespace {

std::string gib(std::uint64_t bytes) { return ModelCatalogueFormat::binaryGiB(bytes); }

// Shared by the pressure and footprint rows so that they read alike. Each use wraps it in
// std::string, because a string_view does not convert to a string implicitly.
constexpr std::string_view awaitingRuntime = "Awaiting runtime";

// The stored budget, in bytes, as the range allows it. The stored value is normalised when the page
// appears; one edited outside the application meanwhile still reads within 4 GiB and the maximum.
std::uint64_t allowedBudgetBytes(std::int64_t storedBudgetGiB, std::int64_t maximumGiB) {
    // The maximum must not be below minimumGiB, as std::clamp needs ordered bounds. With a maximum
    // of 12, a stored 20 gives 12 GiB in bytes and a stored 2 gives 4 GiB.
    return LocalMemoryBudget::bytes(std::clamp(storedBudgetGiB, LocalMemoryBudget::minimumGiB, maximumGiB));
}

// Expects a name that is empty or starts with a lower-case ASCII letter, since the first character
// is shifted by a fixed distance: 'n' (110) becomes 110 - 97 + 65 = 78, 'N'. The rest of the name
// is kept as it is.
std::string capitalised(std::string_view name) {
    std::string text(name);
    if (!text.empty()) text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

// The lower bound and the reserve are written into the sentence as 4, so a change to the constants
// in LocalMemoryBudget has to be repeated here and in limitAlertMessage.
std::string SettingsMemoryPresentation::budgetRangeText(std::int64_t maximumGiB) {
    return "Allowed range: 4\u2013" + std::to_string(maximumGiB) +
           " GiB. The protected 4 GiB system reserve is never included.";
}

std::string SettingsMemoryPresentation::limitAlertMessage(std::int64_t maximumGiB) {
    return "PLOVEN can safely allocate at most " + std::to_string(maximumGiB) +
           " GiB on this computer: machine system memory minus the protected 4 GiB system reserve. A computer with "
           "more system memory is required for larger models.";
}

std::vector<SettingsMemoryRow> SettingsMemoryPresentation::machineRows(
    const SystemMemorySnapshot& machine, const std::optional<PLOVENLocalMemoryStatusSnapshot>& status) {
    // The conditional yields a temporary optional, which the const reference keeps alive until the
    // function returns. It is empty both without a status and with a status that has no policy, so
    // one test below covers both cases.
    const auto& policy = status ? status->policy : std::nullopt;
    // RAM is divided down to whole GiB, dropping any fraction. The reserve comes from the policy
    // when there is one, otherwise from the application's own constant.
    return {
        {"Machine RAM", std::to_string(machine.physicalBytes / LocalMemoryBudget::bytesPerGiB) + " GiB"},
        {"System reclaimable estimate", gib(machine.availableBytes)},
        {"Protected system reserve",
         gib(policy ? policy->protectedSystemReserveBytes
                    : LocalMemoryBudget::bytes(LocalMemoryBudget::protectedSystemReserveGiB))},
    };
}

std::vector<SettingsMemoryRow> SettingsMemoryPresentation::policyRows(
    const std::optional<PLOVENLocalMemoryStatusSnapshot>& status, std::int64_t storedBudgetGiB, std::int64_t maximumGiB) {
    // Both levels must be present before the policy is dereferenced. In this branch the stored
    // budget and the maximum are ignored: the rows show what the runtime reports, even if the
    // stored setting has changed since.
    if (status && status->policy) {
        const LocalMemorySafetySnapshot& policy = *status->policy;
        return {
            {"Configured Local limit", gib(policy.configuredMaxBytes)},
            {"Effective Local limit", gib(policy.effectiveBudgetBytes)},
            {"Model envelopes reserved", gib(policy.committedModelBytes)},
            {"Protected fallback reservation", gib(policy.fallbackReservationBytes)},
            {"Pending model loads", gib(policy.pendingLoadBytes)},
            {"Active request reservations", gib(policy.requestReservationBytes)},
            {"Unreserved PLOVEN capacity", gib(policy.unreservedBytes)},
            {"Memory pressure", capitalised(enumText(policy.pressure))},
        };
    }
    const std::uint64_t allowed = allowedBudgetBytes(storedBudgetGiB, maximumGiB);
    // The configured row shows the stored value unclamped and the effective row the clamped one,
    // so a stored 20 with a maximum of 12 shows both figures. With nothing reserved yet, the whole
    // effective budget counts as unreserved.
    return {
        {"Configured Local limit", gib(LocalMemoryBudget::bytes(storedBudgetGiB))},
        {"Effective Local limit", gib(allowed)},
        {"Model envelopes reserved", gib(0)},
        {"Protected fallback reservation", gib(0)},
        {"Pending model loads", gib(0)},
        {"Active request reservations", gib(0)},
        {"Unreserved PLOVEN capacity", gib(allowed)},
        {"Memory pressure", std::string(awaitingRuntime)},
    };
}

std::vector<SettingsMemoryRow> SettingsMemoryPresentation::footprintRows(
    const std::optional<PLOVENLocalMemoryStatusSnapshot>& status) {
    if (!status) return {{"Live runtime physical footprint", std::string(awaitingRuntime)}, {"Peak since worker launch", std::string(awaitingRuntime)}};
    // The count is taken from the same snapshot as the total, so the two agree. Only exactly one
    // worker takes the singular; an empty list reads "0 workers".
    const std::size_t count = status->workers.size();
    return {
        {"Live runtime physical footprint", gib(status->currentPhysicalFootprintBytes) + " across " + std::to_string(count) +
                                        (count == 1 ? " worker" : " workers")},
        {"Peak since worker launch", gib(status->lifetimeMaximumPhysicalFootprintBytes)},
    };
}

std::vector<SettingsMemoryRow> SettingsMemoryPresentation::workerRows(const PLOVENLocalMemoryStatusSnapshot& status,
                                                                      const std::optional<CuratedModelCatalogue>& catalogue) {
    std::vector<SettingsMemoryRow> rows;
    // Workers are neither merged nor sorted, so two with the same models give two rows, told apart
    // by the PID in their labels. No workers gives an empty list.
    for (const auto& worker : status.workers) {
        rows.push_back({workerLabel(worker, catalogue), gib(worker.physicalFootprintBytes) + " current \u00b7 " +
                                                            gib(worker.lifetimeMaximumPhysicalFootprintBytes) + " peak"});
    }
    return rows;
}

std::string SettingsMemoryPresentation::workerLabel(const PLOVENLocalWorkerMemoryObservation& worker,
                                                    const std::optional<CuratedModelCatalogue>& catalogue) {
    // Only the shared role is tested; every other alternative of the variant is labelled as a
    // session worker.
    const bool shared = std::holds_alternative<PLOVENLocalWorkerMemoryObservation::SharedRuntimeRole>(worker.role);
    std::string names;
    if (catalogue) {
        for (const auto& id : worker.modelIDs) {
            const auto found = std::find_if(catalogue->models.begin(), catalogue->models.end(),
                                            [&](const CuratedModel& model) { return model.id == id; });
            // An id the catalogue does not list adds nothing. The separator depends on the names
            // collected so far and not on the position in the list, so an unknown first id
            // followed by two known ones still gives "A, B" without a leading comma.
            if (found == catalogue->models.end()) continue;
            if (!names.empty()) names += ", ";
            names += found->displayName;
        }
    }
    // The first operand is made a std::string because two character pointers cannot be joined with
    // +. The fallback text is used whenever no name was collected.
    return std::string(shared ? "Shared fallback worker" : "Session worker") + " \u00b7 " +
           (names.empty() ? "No resident model" : names) + " \u00b7 PID " + std::to_string(worker.processID);
}

SettingsRuntimeStatusLine SettingsMemoryPresentation::runtimeStatusLine(WorkspaceRuntimeStatus status) {
    // Each state is listed and there is no default, so a compiler that warns about unhandled
    // enumerators can point here when one is added. Until it is handled, a new state would read as
    // checking.
    switch (status) {
        case WorkspaceRuntimeStatus::available:
        case WorkspaceRuntimeStatus::ready:
        case WorkspaceRuntimeStatus::generating:
            return {"Isolated Local runtime is available.", "checkmark-circle-outline", "available"};
        case WorkspaceRuntimeStatus::unavailable:
            return {"Isolated runtime service is unavailable.", "warning-triangle", "unavailable"};
        // These transitional states share the neutral line after the switch, so a loading or
        // waiting runtime is not reported as unavailable.
        case WorkspaceRuntimeStatus::checking:
        case WorkspaceRuntimeStatus::loading:
        case WorkspaceRuntimeStatus::preflighting:
        case WorkspaceRuntimeStatus::waiting:
            break;
    }
    return {"Checking isolated runtime service\u2026", "clock", "checking"};
}

}  // namespace ploven
