/*
 * Turns the outcome of a memory check into English sentences for the user. A bare reason maps to a
 * fixed text, while a host admission is first tried for a text with figures: the pressure wording
 * if pressure was the reason and a reading exists, then the shortfall wording, and last the fixed
 * text. Amounts go through one shared formatter, so their digits follow the locale although the
 * sentences do not.
 */
#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionPresentation.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryByteCount.hpp"

namespace ploven {

namespace {

// The switch has no default, so a compiler can warn when a new level lacks a word; the empty view
// after it covers values outside the enumeration.
std::string_view pressureWord(LocalMemoryPressure pressure) {
    switch (pressure) {
        case LocalMemoryPressure::normal: return "normal";
        case LocalMemoryPressure::elevated: return "elevated";
        case LocalMemoryPressure::high: return "warning-level";
        case LocalMemoryPressure::critical: return "critical";
        case LocalMemoryPressure::emergency: return "emergency";
    }
    return {};
}

// Dereferences the snapshot unchecked, so the caller must have tested that it is present, as
// hostMessage does.
std::string pressureMessage(const LocalHostMemoryAdmission& admission, std::string_view step) {
    const LocalHostMemorySnapshot& snapshot = *admission.snapshot;
    std::string text = "This computer reported ";
    text.append(pressureWord(snapshot.pressure)).append(" memory pressure at this check.");
    // A zero requirement means there is no figure to show, so the sentence about the step is left
    // out.
    if (admission.requiredBytes != 0) {
        text.append(" ").append(step).append(" required ").append(LocalMemoryByteCount::formatted(admission.requiredBytes));
        text.append(".");
    }
    // Without a pending total no headroom can be worked out, and the whole estimate is dropped.
    if (const auto pending = admission.pendingUnobservedBytes) {
        const std::uint64_t headroom = admission.protectedHeadroomBytes;
        text.append(" Estimated headroom after the ").append(LocalMemoryByteCount::formatted(headroom)).append(" reserve");
        if (*pending != 0) text.append(" and pending allocations");
        // Subtraction stops at zero: 3 GiB available with a 4 GiB reserve reads "0 GiB" where
        // plain unsigned arithmetic would wrap to a huge amount.
        text.append(" was ").append(LocalMemoryByteCount::formatted(
            saturatingSubtract(saturatingSubtract(snapshot.availableMemoryBytes, headroom), *pending)));
        const auto cacheInclusive = snapshot.cacheInclusiveAvailableMemoryBytes;
        // The second figure is shown only if counting the cache adds something and the result does
        // not exceed physical memory, which would make it implausible.
        if (cacheInclusive && snapshot.availableMemoryBytes < *cacheInclusive &&
            *cacheInclusive <= snapshot.physicalMemoryBytes) {
            text.append(", or ")
                .append(LocalMemoryByteCount::formatted(
                    saturatingSubtract(saturatingSubtract(*cacheInclusive, headroom), *pending)))
                .append(" including reclaimable file cache");
        }
        text.append(".");
    }
    return text;
}

}  // namespace

// The returned views point at string literals, so they stay valid for the life of the program and
// need no owner.
std::string_view LocalMemoryAdmissionPresentation::message(std::optional<LocalMemoryReasonCode> reason) {
    if (!reason) {
        return "PLOVEN could not safely reserve Local memory for this operation. Finish another Local request or "
               "reduce the transmitted context, then try again.";
    }
    switch (*reason) {
        // An admitting reason still gets a failure text, because a message is being asked for
        // after the operation did not go through.
        case LocalMemoryReasonCode::admittedMeasuredEnvelope:
            return "PLOVEN could not complete the Local memory reservation. Try again. If the problem continues, "
                   "contact support.";
        case LocalMemoryReasonCode::unknownRequiredCapacity:
            return "PLOVEN does not have a verified memory requirement for the selected Local model. Choose another "
                   "installed model or contact support.";
        case LocalMemoryReasonCode::insufficientEffectiveBudget:
            return "This operation exceeds the available Local memory budget. Choose a smaller model, reduce the "
                   "transmitted context, finish another Local request, or increase the limit in Settings > Models.";
        case LocalMemoryReasonCode::pressureBlocksNewWork:
            return "This computer is reporting high memory pressure. Close other apps or wait for memory pressure to "
                   "fall, then try again.";
        case LocalMemoryReasonCode::arithmeticOverflow:
            return "PLOVEN could not calculate a safe memory reservation. Reduce the request size or choose a smaller "
                   "Local model, then try again. If the problem continues, contact support.";
        case LocalMemoryReasonCode::hostMemoryUnavailable:
            return "PLOVEN could not read this computer\u2019s system memory status. Try again. If the problem "
                   "continues, contact support.";
        case LocalMemoryReasonCode::staleHostMemorySnapshot:
            return "The system memory reading is out of date. Try again.";
        case LocalMemoryReasonCode::insufficientHostMemory:
            return "This computer currently has insufficient available memory for this operation. Close other apps or "
                   "finish another Local request, then try again.";
    }
    // Reached only by a value outside the enumeration; a new reason needs its own case or its text
    // will be empty.
    return {};
}

std::string LocalMemoryAdmissionPresentation::hostMessage(const LocalHostMemoryAdmission& admission,
                                                          std::string_view step) {
    // Pressure is tested before the shortfall, so a refusal for pressure is explained by pressure
    // even when a shortfall could be stated too.
    if (admission.rejectionReason == LocalMemoryReasonCode::pressureBlocksNewWork && admission.snapshot) {
        return pressureMessage(admission, step);
    }
    // No shortfall means there are no figures to quote, and the fixed sentence of the reason is
    // used.
    const auto shortfall = admission.shortfallBytes();
    if (!shortfall) return std::string(message(admission.rejectionReason));
    // With 3 GiB required, 1 GiB available and a 2 GiB reserve the text begins "Next allocation
    // required 3 GiB. Available after the 2 GiB system reserve: 1 GiB. Shortfall: 2 GiB."
    std::string text(step);
    text.append(" required ").append(LocalMemoryByteCount::formatted(admission.requiredBytes)).append(". Available");
    if (admission.usedReclaimableFileCache == true) text.append(" including reclaimable file cache");
    text.append(" after the ").append(LocalMemoryByteCount::formatted(admission.protectedHeadroomBytes));
    text.append(" system reserve");
    // An absent pending total is treated like zero here, so the words appear only when a claim
    // really lowered the figure.
    if (admission.pendingUnobservedBytes.value_or(0) != 0) text.append(" and pending allocations");
    text.append(": ").append(LocalMemoryByteCount::formatted(admission.availableForIncrementalAllocationBytes));
    text.append(". Shortfall: ").append(LocalMemoryByteCount::formatted(*shortfall));
    text.append(". Close other apps or finish another Local request, then try again.");
    return text;
}

std::string LocalMemoryAdmissionPresentation::amount(std::uint64_t bytes) {
    return LocalMemoryByteCount::formatted(bytes);
}

}  // namespace ploven
