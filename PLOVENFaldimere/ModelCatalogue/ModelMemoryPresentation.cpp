/*
 * Compares a model's memory needs with the configured Local budget and words the outcome. Two
 * measures are in use: capacitySummary compares the profile's raw byte allowance with the budget,
 * while the gate and the texts about it rest on the model's derived requirement in whole GiB.
 * capacityStatus asks passesInstallGate first and explains a refusal only afterwards, and
 * capacityBlock adds that line to the figures of the details. A change to the gate's rule must be
 * carried into the "requirement plus one" sums here.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelMemoryPresentation.hpp"

#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

namespace {

constexpr std::uint64_t bytesPerGiB = std::uint64_t{1} << 30;

// Negative budgets count as 0, and a product too large for 64 bits is held at the maximum. The
// division tests this before multiplying: up to 17,179,869,183 GiB is multiplied out, and anything
// above gives the maximum instead of wrapping to a small budget.
std::uint64_t budgetBytes(std::int64_t budgetGiB) {
    const auto giB = static_cast<std::uint64_t>(std::max<std::int64_t>(budgetGiB, 0));
    return giB > std::numeric_limits<std::uint64_t>::max() / bytesPerGiB ? std::numeric_limits<std::uint64_t>::max()
                                                                          : giB * bytesPerGiB;
}

// Byte counts are unsigned here; the formatter takes signed ones.
std::string unsignedByteCount(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Capped before the cast, so a huge count shows as the largest signed value and not as a
    // negative size.
    return ModelCatalogueFormat::byteCount(static_cast<std::int64_t>(std::min(bytes, largest)));
}

}  // namespace

ModelMemoryPresentation::CapacitySummary ModelMemoryPresentation::capacitySummary(const std::vector<CuratedModel>& models,
                                                                                  std::int64_t budgetGiB) {
    CapacitySummary summary;
    summary.budgetGiB = std::max<std::int64_t>(budgetGiB, 0);
    const std::uint64_t budget = budgetBytes(budgetGiB);
    for (const CuratedModel& model : models) {
        // Models without a runtime profile enter neither count, so fitCount never exceeds
        // profileCount.
        if (!model.runtimeProfile) continue;
        ++summary.profileCount;
        // An allowance equal to the budget fits here, whereas the gate wants a budget above the
        // derived requirement. The two can therefore disagree about the same model.
        if (model.runtimeProfile->requiredBytes <= budget) ++summary.fitCount;
    }
    return summary;
}

bool ModelMemoryPresentation::passesInstallGate(const CuratedModel& model, std::int64_t budgetGiB) {
    return model.fitsLocalMemoryBudget(budgetGiB);
}

std::string ModelMemoryPresentation::installGateBudgetText(const CuratedModel& model) {
    const auto requirement = model.localBudgetRequirementGiB();
    // The maximum value is excluded because adding one to it below would overflow.
    if (!requirement || *requirement < 0 || *requirement == std::numeric_limits<std::int64_t>::max()) {
        return "not established";
    }
    // The gate is strict, so a requirement of 6 GiB is first met by a budget of 7.
    return ModelCatalogueFormat::wholeNumber(*requirement + 1) + " GiB";
}

ModelMemoryPresentation::FitLine ModelMemoryPresentation::capacityStatus(const CuratedModel& model, std::int64_t budgetGiB,
                                                                          std::int64_t maximumGiB) {
    if (passesInstallGate(model, budgetGiB)) {
        return {true, "Fits this computer's configured Local model budget", "envelope-fit-" + model.id};
    }
    FitLine line{false, "", "envelope-insufficient-" + model.id};
    const auto requirement = model.localBudgetRequirementGiB();
    if (!requirement || *requirement == std::numeric_limits<std::int64_t>::max()) {
        line.text = "A supported Local budget requirement is not established.";
        return line;
    }
    // The gate admits a budget one GiB above the derived requirement.
    const std::int64_t minimumGiB = *requirement + 1;
    // Tested before the shortfall, since advice to raise the budget is useless beyond what the
    // machine permits. A minimum equal to the maximum can still be reached and goes on to that
    // advice.
    if (minimumGiB > maximumGiB) {
        line.text = "Needs a Local model budget of " + std::to_string(minimumGiB) + " GiB, and this computer permits at most " +
                    std::to_string(maximumGiB) + " GiB: a system with more system memory is required";
        return line;
    }
    // With a requirement of 6 and a budget of 4, the minimum is 7 and 3 GiB are missing. A budget
    // of exactly 6 is refused too and lacks 1 GiB. A negative budget counts as 0, so the amount
    // never exceeds the minimum.
    const std::int64_t missingGiB = minimumGiB - std::max<std::int64_t>(budgetGiB, 0);
    line.text = "Needs " + unsignedByteCount(budgetBytes(missingGiB)) + " more Local model budget: raise it to " +
                std::to_string(minimumGiB) + " GiB or more in Settings \u2192 Models \u2192 Memory";
    return line;
}

ModelMemoryPresentation::CapacityBlock ModelMemoryPresentation::capacityBlock(const CuratedModel& model,
                                                                              const CuratedModelMemoryRecommendation& recommendation,
                                                                              std::int64_t budgetGiB, std::int64_t maximumGiB) {
    CapacityBlock block;
    if (model.runtimeProfile) {
        // When no recommendation can be derived, the baseline and its note stay empty, but the
        // figures and the fit line below are still filled in.
        if (const auto derived = CuratedModelMemoryRecommendationPolicy::derive(*model.runtimeProfile)) {
            // The smallest budget that admits the model, as in the catalogue's rows (the derived figure
            // itself is refused), and the smallest machine whose largest budget reaches it.
            if (const auto system = model.minimumSystemMemoryGiB()) {
                block.baseline.push_back({"Baseline system recommendation", std::to_string(*system) + " GiB or more"});
            }
            block.baseline.push_back(
                {"Baseline Local recommendation", std::to_string(*model.minimumLocalBudgetGiB()) + " GiB or more"});
            block.baseline.push_back({"Additional transient allowance", unsignedByteCount(derived->transientAllowanceBytes)});
            // Tied to this one catalogue id: the note disappears if the id changes in the
            // catalogue but not here.
            if (model.id == "CM-NEMOTRON35-30B-A3B-4B") {
                block.baselineNote = "Set the Local memory budget to at least " + std::to_string(*model.minimumLocalBudgetGiB()) +
                                     " GiB to enable installation. Longer context and additional loaded models may "
                                     "require more capacity.";
            }
        }
    }
    // Present for every model, as it comes from the recommendation passed in and not from an
    // optional part of the record.
    block.figures.push_back({"Exact installed manifest size", ModelCatalogueFormat::binaryGiB(recommendation.estimatedModelBytes)});
    if (model.upstreamFootprintEstimate) {
        // Shown in GB as the record states it, without conversion, unlike the GiB figure above.
        block.figures.push_back({"Upstream Q4 memory reference",
                                 ModelCatalogueFormat::oneFractionDigit(model.upstreamFootprintEstimate->q4InferenceMemoryGB) + " GB"});
    }
    if (model.runtimeProfile) {
        block.figures.push_back({"Model memory allowance", unsignedByteCount(model.runtimeProfile->requiredBytes)});
        // Without a runtime profile the fit line stays unset, which differs from a line saying
        // that the model does not fit.
        block.fitLine = capacityStatus(model, budgetGiB, maximumGiB);
    }
    // A record that counts a usual request in its baseline says so; the others' baseline is the model alone.
    const bool countsUsualRequest = model.runtimeProfile && model.runtimeProfile->recommendationRequestReservationBytes;
    block.note =
        countsUsualRequest
            ? "The baseline covers the model, its transient allowance and the memory of a usual reply. Longer "
              "conversations need more: PLOVEN shortens a reply to what the budget leaves, and the reply says so."
            : "The baseline covers the model envelope and transient allowance. A separately protected fallback "
              "and exact request KV-cache also consume the configured Local budget. PLOVEN automatically "
              "reduces the output cap to the aggregate capacity available for each request.";
    return block;
}

}  // namespace ploven
