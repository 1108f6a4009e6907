/*
 * Keeps a ledger of Local memory and grants or refuses claims on it. A model load is reserved,
 * then committed or released; a request is reserved with an output budget, activated, checked at
 * completion and released, while external requests hold a plain byte count. Free memory is not
 * stored but recomputed from the maps at each decision, so a claim frees its bytes simply by
 * leaving its map. Public operations lock the mutex once and keep it from check to change; the
 * helpers they call take no lock and rely on that.
 */
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryError.hpp"
#include "PLOVENCore/MemoryAdmission/PLOVENRequestFingerprint.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPolicy.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace ploven {

namespace {

using Error = LocalRequestMemoryError;

// Elevated pressure still lets work in; blocking starts at high.
bool blocksNewWork(LocalMemoryPressure pressure) {
    return pressure == LocalMemoryPressure::high || pressure == LocalMemoryPressure::critical ||
           pressure == LocalMemoryPressure::emergency;
}

std::string lowerCased(std::string text) {
    // Taking the character as unsigned matters, because std::tolower is undefined for negative
    // values other than EOF.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Adds one figure per map entry; an empty map gives 0, and an absent result means the sum does not
// fit 64 bits, not that there was nothing to add.
template <class Map, class Value>
std::optional<std::uint64_t> sumOf(const Map& map, Value value) {
    std::optional<std::uint64_t> sum = 0;
    for (const auto& entry : map) {
        sum = checkedAdd(*sum, value(entry.second));
        if (!sum) return std::nullopt;
    }
    return sum;
}

// Output tokens that fit after the headroom and the fixed bytes; throws on a block-count overflow.
std::int64_t admissibleOutputTokens(std::uint64_t available, std::uint64_t headroom, LocalMemoryPressure pressure,
                                    const LocalRequestMemoryProfile& profile, std::uint64_t blockBytes,
                                    std::int64_t exactPromptTokens) {
    // With 10 GiB available, 2 GiB headroom and 1 GiB fixed, 7 GiB is free; blocks of 512 MiB for
    // 256 tokens give 14 blocks or 3584 tokens, and a 1000-token prompt leaves 2584 for output.
    const std::uint64_t fixed = profile.fixedBytesUpperBound.value_or(0);
    std::uint64_t free = 0;
    // The first comparison comes before the subtraction so that it cannot wrap. Blocking pressure
    // leaves the free amount at 0 and so offers no tokens.
    if (available > headroom && !blocksNewWork(pressure) && available - headroom >= fixed) {
        free = available - headroom - fixed;
    }
    // The division drops a partly fitting block, since memory is claimed in whole blocks.
    const auto capacity =
        checkedMultiply(free / blockBytes, static_cast<std::uint64_t>(profile.allocationStepTokens));
    if (!capacity) throw Error(Error::Code::arithmeticOverflow);
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Capped before the cast, so a huge capacity cannot turn into a negative token count.
    const auto tokens = static_cast<std::int64_t>(std::min(*capacity, largest));
    // A negative prompt is refused by the budget policy right after.
    if (exactPromptTokens < 0) return tokens;
    return tokens > exactPromptTokens ? tokens - exactPromptTokens : 0;
}

// Whole allocation blocks for prompt plus output, plus the fixed bytes; must leave the headroom.
std::uint64_t reservedBytes(std::int64_t exactPromptTokens, std::int64_t effectiveOutputTokens,
                            std::uint64_t available, std::uint64_t headroom, const LocalRequestMemoryProfile& profile,
                            std::uint64_t blockBytes) {
    // Without output the request will be refused, so there is nothing to hold.
    if (effectiveOutputTokens < 1) return 0;
    const auto step = static_cast<std::uint64_t>(profile.allocationStepTokens);
    const auto tokens = checkedAdd(exactPromptTokens, effectiveOutputTokens);
    // Catches a signed overflow and a negative total before the cast to unsigned would turn the
    // latter into a huge count.
    if (!tokens || *tokens < 0) throw Error(Error::Code::arithmeticOverflow);
    // Adding step - 1 makes the division round up: 1000 prompt and 2100 output tokens with a step
    // of 256 give 3355 / 256, or 13 blocks, which hold 3328 tokens.
    const auto rounded = checkedAdd(static_cast<std::uint64_t>(*tokens), step - 1);
    if (!rounded) throw Error(Error::Code::arithmeticOverflow);
    const auto blockTotal = checkedMultiply(*rounded / step, blockBytes);
    if (!blockTotal) throw Error(Error::Code::arithmeticOverflow);
    const auto reserved = checkedAdd(*blockTotal, profile.fixedBytesUpperBound.value_or(0));
    // Checks the rounded result once more against the ledger, comparing with the available bytes
    // first so that the subtraction cannot wrap.
    if (!reserved || *reserved > available || available - *reserved < headroom) {
        throw Error(Error::Code::arithmeticOverflow);
    }
    return *reserved;
}

// Collects the inputs and results for the caller to report. The per-token figure is carried for
// information; the sizing above works with the block figure.
LocalRequestMemoryCalculation calculation(std::uint64_t available, std::uint64_t reserved,
                                          const LocalRequestMemoryProfile& profile, std::uint64_t tokenBytes,
                                          std::uint64_t blockBytes, std::int64_t admissibleTokens) {
    return LocalRequestMemoryCalculation{
        .policyVersion = LocalMemorySafetyManager::policyVersion,
        .availableBytesBeforeReservation = available,
        .reservedBytes = reserved,
        .bytesPerTokenUpperBound = tokenBytes,
        .bytesPerAllocationBlockUpperBound = blockBytes,
        .allocationStepTokens = profile.allocationStepTokens,
        .memoryAdmissibleOutputTokens = admissibleTokens,
        .fixedBytesUpperBound = profile.fixedBytesUpperBound,
        .evidenceID = profile.evidenceID,
        .calculationMethod = profile.calculationMethod,
    };
}

}  // namespace

// Only stores the figures. The budget is derived from them at each use, so later changes of
// maximum or pressure need no recalculation step.
LocalMemorySafetyManager::LocalMemorySafetyManager(std::uint64_t machineMemoryBytes, std::uint64_t configuredMaxBytes,
                                                   std::uint64_t protectedSystemReserveBytes,
                                                   LocalMemoryPressure pressure)
    : machineMemoryBytes_(machineMemoryBytes),
      configuredMaxBytes_(configuredMaxBytes),
      protectedSystemReserveBytes_(protectedSystemReserveBytes),
      pressure_(pressure) {}

// Affects later decisions only; what is already reserved, active or committed stays in the ledger.
void LocalMemorySafetyManager::setPressure(LocalMemoryPressure pressure) {
    const std::lock_guard lock(mutex_);
    pressure_ = pressure;
}

// Nothing is evicted when the maximum falls. With 8 GiB committed and a new maximum of 6 GiB the
// totals become absent, and new claims are refused until enough is released or the maximum rises.
void LocalMemorySafetyManager::setConfiguredMaxBytes(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    configuredMaxBytes_ = bytes;
}

// An absent envelope lifts the protection. When false is returned the earlier fallback stays in
// force.
bool LocalMemorySafetyManager::configureProtectedFallback(const std::optional<LocalMemoryEnvelope>& envelope) {
    const std::lock_guard lock(mutex_);
    if (!envelope) {
        protectedFallback_.reset();
        return true;
    }
    if (!envelope->protectsFallback || envelope->requiredBytes == 0) return false;
    // Totals are taken without any fallback, so the old one does not count against its
    // replacement. If 10 GiB is free of other claims and the old fallback holds 4 GiB, a new one
    // of 8 GiB still fits.
    const auto withoutFallback = totals(std::nullopt);
    // An envelope that is already loaded or being loaded costs nothing more to protect.
    const std::uint64_t additionalBytes = isHeld(*envelope) ? 0 : envelope->requiredBytes;
    if (!withoutFallback || withoutFallback->availableBytes < additionalBytes) return false;
    protectedFallback_ = envelope;
    return true;
}

// Returned by value, so the caller's copy stays valid after the lock is gone.
std::optional<LocalMemoryEnvelope> LocalMemorySafetyManager::protectedFallbackEnvelope() const {
    const std::lock_guard lock(mutex_);
    return protectedFallback_;
}

// Refusals are tested in a fixed order: unknown size, pressure, inconsistent ledger, lack of room.
// The first that applies is the one recorded. Holding the lock throughout keeps two loads from
// both taking the same free bytes.
LocalMemoryAdmissionRecord LocalMemorySafetyManager::reserveLoad(const std::string& modelID,
                                                                 const std::string& revision,
                                                                 const std::optional<LocalMemoryEnvelope>& envelope) {
    const std::lock_guard lock(mutex_);
    LocalMemoryAdmissionRecord record;
    record.policyVersion_ = policyVersion;
    record.modelID_ = modelID;
    record.revision_ = revision;
    // The inputs are copied before any decision, so a refusal carries them as well.
    record.machineMemoryBytes_ = machineMemoryBytes_;
    record.configuredMaxBytes_ = configuredMaxBytes_;
    record.protectedSystemReserveBytes_ = protectedSystemReserveBytes_;
    record.pressure_ = pressure_;
    record.timestamp_ = Date::now();
    const auto fillTotals = [&record](const std::optional<LocalMemorySafetyTotals>& current) {
        // Absent totals leave the five figures at their initial 0.
        if (!current) return;
        record.effectiveBudgetBytes_ = current->effectiveBudgetBytes;
        record.committedBytes_ = current->committedBytes;
        record.fallbackReservationBytes_ = current->fallbackReservationBytes;
        record.pendingReservationBytes_ = current->pendingReservationBytes;
        record.availableBytes_ = current->availableBytes;
    };
    // Returns a copy of the record as filled so far; no reservation ID has been set on any path
    // that leads here.
    const auto refuse = [&record](LocalMemoryAdmissionDecision decision, LocalMemoryReasonCode reason) {
        record.decision_ = decision;
        record.reasonCode_ = reason;
        return record;
    };

    const auto before = totals(protectedFallback_);
    fillTotals(before);
    if (!envelope || envelope->requiredBytes == 0) {
        return refuse(LocalMemoryAdmissionDecision::blockUnknown, LocalMemoryReasonCode::unknownRequiredCapacity);
    }
    // Set only once the size is known, which keeps the field absent for an unknown requirement.
    record.requiredBytes_ = envelope->requiredBytes;
    record.evidenceID_ = envelope->evidenceID;
    if (blocksNewWork(pressure_)) {
        return refuse(LocalMemoryAdmissionDecision::rejectUnsafe, LocalMemoryReasonCode::pressureBlocksNewWork);
    }
    // Must come before the totals are dereferenced below.
    if (!before) return refuse(LocalMemoryAdmissionDecision::rejectUnsafe, LocalMemoryReasonCode::arithmeticOverflow);
    std::optional<std::uint64_t> room = before->availableBytes;
    // The fallback's own envelope may use the memory held back for it.
    if (protectedFallbackMatches(*envelope)) room = checkedAdd(*room, before->fallbackReservationBytes);
    // With 2 GiB free and 4 GiB held back, the fallback itself sees 6 GiB and another model 2 GiB.
    // Once the fallback is loaded or loading nothing is held back for it, so a second reservation
    // has to fit the free 2 GiB.
    if (!room || *room < envelope->requiredBytes) {
        return refuse(LocalMemoryAdmissionDecision::rejectUnsafe, LocalMemoryReasonCode::insufficientEffectiveBudget);
    }

    const UUID reservationID = UUID::random();
    // Entered before the totals are taken again, so the record shows the state after the
    // reservation. For the fallback its bytes merely move from held back to pending and the
    // available figure stays the same.
    loadReservations_.emplace(reservationID, *envelope);
    fillTotals(totals(protectedFallback_));
    record.reservationID_ = reservationID;
    record.decision_ = LocalMemoryAdmissionDecision::admit;
    record.reasonCode_ = LocalMemoryReasonCode::admittedMeasuredEnvelope;
    return record;
}

// Moves a reservation to the commitments, where there is one entry per model. An unknown ID fails,
// for instance one already committed.
bool LocalMemorySafetyManager::commit(const UUID& reservationID) {
    const std::lock_guard lock(mutex_);
    const auto reservation = loadReservations_.find(reservationID);
    if (reservation == loadReservations_.end()) return false;
    const auto committed = commitments_.find(reservation->second.modelID);
    // A model already committed with a different envelope is not overwritten; the reservation then
    // stays pending until the caller releases it. With an equal envelope the two claims merge into
    // one and the second's bytes become free.
    if (committed != commitments_.end() && committed->second != reservation->second) return false;
    // The insertion reads from the reservation, so the erase, which invalidates the iterator, has
    // to follow it.
    commitments_.insert_or_assign(reservation->second.modelID, reservation->second);
    loadReservations_.erase(reservation);
    return true;
}

// An unknown ID is ignored, and after a commit this no longer frees anything: the commitment has
// to be released by model.
void LocalMemorySafetyManager::releaseReservation(const UUID& reservationID) {
    const std::lock_guard lock(mutex_);
    loadReservations_.erase(reservationID);
}

void LocalMemorySafetyManager::releaseCommitment(const std::string& modelID) {
    const std::lock_guard lock(mutex_);
    commitments_.erase(modelID);
    // Requests of the model go with it, active ones included. External reservations carry no model
    // and are left alone, as are pending loads.
    std::erase_if(requestReservations_, [&modelID](const auto& entry) { return entry.second.modelID == modelID; });
}

// Exceptions report requests that cannot be evaluated; a plain lack of memory comes back as a
// rejecting admission. Nothing is stored unless the request is admitted.
LocalRequestOutputBudgetAdmission LocalMemorySafetyManager::reserveRequestOutputBudget(
    const LocalRequestAdmissionRequest& request, std::uint64_t reservedHeadroomBytes) {
    const std::lock_guard lock(mutex_);
    // A cancellation that arrived before the reservation takes effect here. The mark is used up,
    // so it stops one attempt and not a later one with the same ID.
    if (forgetCancellation(request.requestID)) throw Error(Error::Code::requestCancelled);
    if (!PLOVENRequestFingerprint::isValidSHA256(request.transmittedTextSHA256)) {
        throw Error(Error::Code::invalidTransmittedTextDigest);
    }
    // An ID names one reservation; a second would not replace the first, as emplace leaves an
    // existing entry untouched.
    if (requestReservations_.contains(request.requestID)) throw Error(Error::Code::duplicateRequest);
    const auto& profile = request.profile;
    const auto tokenBytes = profile.bytesPerTokenUpperBound();
    const auto blockBytes = profile.bytesPerAllocationBlockUpperBound();
    // The block size is a divisor later on, so zero has to be stopped here.
    if (!tokenBytes || !blockBytes || *blockBytes == 0) throw Error(Error::Code::invalidProfile);
    const auto current = totals(protectedFallback_);
    if (!current) throw Error(Error::Code::arithmeticOverflow);
    const std::uint64_t available = current->availableBytes;

    // The available figure already excludes memory held back for the fallback, so requests cannot
    // eat into it.
    const std::int64_t admissibleTokens = admissibleOutputTokens(available, reservedHeadroomBytes, pressure_, profile,
                                                                 *blockBytes, request.exactPromptTokens);
    // Both passes share these inputs; only the reserved bytes reported in the calculation differ.
    const auto resolve = [&](std::uint64_t reserved) {
        return PLOVENOutputBudgetPolicy::resolve(
            request.requestedMaxOutputTokens, request.exactPromptTokens, request.validatedModelContextTokens,
            request.runtimeOutputCapTokens, admissibleTokens,
            calculation(available, reserved, profile, *tokenBytes, *blockBytes, admissibleTokens));
    };
    // The bytes to reserve depend on the output limit, and the reported calculation has to contain
    // those bytes. The first pass therefore finds the limit with 0 bytes, and the second repeats
    // it with the real figure.
    const PLOVENOutputBudgetResolution provisional = resolve(0);
    const std::uint64_t reserved = reservedBytes(request.exactPromptTokens, provisional.effectiveOutputTokens,
                                                 available, reservedHeadroomBytes, profile, *blockBytes);
    PLOVENOutputBudgetResolution budget = resolve(reserved);

    // The digest is stored in lower case, so that activation can compare it regardless of the
    // caller's letter case.
    LocalRequestOutputBudgetAdmission admission{
        .requestID = request.requestID,
        .modelID = request.modelID,
        .revision = request.revision,
        .transmittedTextSHA256 = lowerCased(request.transmittedTextSHA256),
        .budget = budget,
        .calculation = *budget.memoryCalculation,
        .decision = LocalMemoryAdmissionDecision::admit,
        .reasonCode = LocalRequestMemoryReasonCode::admittedCalculatedCacheUpperBound,
        .timestamp = Date::now(),
    };
    if (budget.effectiveOutputTokens < 1) {
        admission.decision = LocalMemoryAdmissionDecision::rejectUnsafe;
        // Blocking pressure is named as the reason ahead of a lack of budget, even if both hold.
        admission.reasonCode = blocksNewWork(pressure_) ? LocalRequestMemoryReasonCode::pressureBlocksNewWork
                                                        : LocalRequestMemoryReasonCode::insufficientEffectiveBudget;
        return admission;
    }
    // Starts inactive but counts as pending at once, so later claims see less room from here on.
    requestReservations_.emplace(request.requestID, RequestReservation{
                                                        .requestID = request.requestID,
                                                        .modelID = request.modelID,
                                                        .revision = request.revision,
                                                        .transmittedTextSHA256 = admission.transmittedTextSHA256,
                                                        .exactPromptTokens = request.exactPromptTokens,
                                                        .requiredBytes = reserved,
                                                        .maximumOutputTokens = budget.effectiveOutputTokens,
                                                        .isActive = false,
                                                    });
    return admission;
}

// Answers what the request could get if other work were gone: only its own loaded model and the
// fallback are charged, and pressure is taken as normal. Nothing is reserved. Absent means not
// calculable, while 0 means there is no room for output.
std::optional<std::int64_t> LocalMemorySafetyManager::admissibleOutputTokensWhenIdle(
    const std::string& modelID, std::int64_t exactPromptTokens, std::uint64_t reservedHeadroomBytes,
    const LocalRequestMemoryProfile& profile) const {
    const std::lock_guard lock(mutex_);
    const auto blockBytes = profile.bytesPerAllocationBlockUpperBound();
    if (!blockBytes || *blockBytes == 0) return std::nullopt;
    std::optional<std::uint64_t> held = 0;
    // A model that is not committed adds nothing here. With a 16 GiB budget, 6 GiB for its own
    // model and 4 GiB for a different fallback, 6 GiB remain; if both are the same envelope, 10
    // GiB do.
    const auto own = commitments_.find(modelID);
    if (own != commitments_.end()) held = own->second.requiredBytes;
    // The fallback is never unloaded; when it is the request's own loaded model it counts once.
    if (protectedFallback_ && (own == commitments_.end() || own->second != *protectedFallback_)) {
        held = checkedAdd(*held, protectedFallback_->requiredBytes);
    }
    if (!held) return std::nullopt;
    try {
        // Saturates because a lowered maximum can fall below what is held; that gives 0 tokens and
        // not a wrapped budget.
        return admissibleOutputTokens(saturatingSubtract(effectiveBudgetBytes(), *held), reservedHeadroomBytes,
                                      LocalMemoryPressure::normal, profile, *blockBytes, exactPromptTokens);
    } catch (const LocalRequestMemoryError&) {
        // A block-count overflow becomes an absent answer, so the exception does not reach the
        // caller.
        return std::nullopt;
    }
}

// Turns a prepared reservation active once, and only if model, revision and text digest are those
// it was made for. A failed call changes nothing.
bool LocalMemorySafetyManager::activateRequest(const UUID& requestID, const std::string& modelID,
                                               const std::string& revision, const std::string& transmittedTextSHA256,
                                               std::int64_t maximumOutputTokens) {
    const std::lock_guard lock(mutex_);
    const auto found = requestReservations_.find(requestID);
    if (found == requestReservations_.end()) return false;
    RequestReservation& reservation = found->second;
    // The caller may ask for fewer output tokens than were reserved but not more. The stored limit
    // and the reserved bytes stay as they were.
    if (reservation.isActive || reservation.modelID != modelID || reservation.revision != revision ||
        reservation.transmittedTextSHA256 != lowerCased(transmittedTextSHA256) || maximumOutputTokens < 1 ||
        maximumOutputTokens > reservation.maximumOutputTokens) {
        return false;
    }
    // From here on the request can no longer be cancelled as prepared; it ends through a release.
    reservation.isActive = true;
    return true;
}

// Only checks: the prompt count must equal the reserved one exactly, and the output may be
// anything from 0 up to the limit. The reservation remains until it is released.
bool LocalMemorySafetyManager::validateActiveRequestCompletion(const UUID& requestID, std::int64_t exactPromptTokens,
                                                               std::int64_t exactGeneratedTokens) const {
    const std::lock_guard lock(mutex_);
    const auto found = requestReservations_.find(requestID);
    return found != requestReservations_.end() && found->second.isActive &&
           found->second.exactPromptTokens == exactPromptTokens && exactGeneratedTokens >= 0 &&
           exactGeneratedTokens <= found->second.maximumOutputTokens;
}

bool LocalMemorySafetyManager::cancelPreparedRequest(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    const auto found = requestReservations_.find(requestID);
    if (found == requestReservations_.end()) {
        // The cancellation may have overtaken the reservation, so it is remembered and the
        // reservation refused when it comes.
        rememberCancellation(requestID);
        return true;
    }
    // A running request keeps its memory, and false tells the caller that nothing was cancelled.
    if (found->second.isActive) return false;
    requestReservations_.erase(found);
    return true;
}

// True at most once per remembered cancellation, since asking also removes it.
bool LocalMemorySafetyManager::consumeCancellation(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    return forgetCancellation(requestID);
}

// Works in any state and for unknown IDs. Dropping a remembered cancellation too keeps it from
// refusing a later use of the ID.
void LocalMemorySafetyManager::releaseRequest(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    requestReservations_.erase(requestID);
    forgetCancellation(requestID);
}

// Looks at budgeted requests only; an external reservation's ID gives an absent result.
std::optional<std::uint64_t> LocalMemorySafetyManager::requestReservationBytes(const UUID& requestID) const {
    const std::lock_guard lock(mutex_);
    const auto found = requestReservations_.find(requestID);
    if (found == requestReservations_.end()) return std::nullopt;
    return found->second.requiredBytes;
}

bool LocalMemorySafetyManager::reserveExternalRequestBytes(const UUID& requestID, std::uint64_t requiredBytes) {
    const std::lock_guard lock(mutex_);
    // Zero bytes and an ID present in either request map are refused, so this call cannot count
    // one request twice.
    if (requiredBytes == 0 || externalRequestReservations_.contains(requestID) ||
        requestReservations_.contains(requestID)) {
        return false;
    }
    const auto current = totals(protectedFallback_);
    // The fallback's held-back bytes are already out of the available figure; an exact fit is
    // accepted.
    if (!current || current->availableBytes < requiredBytes) return false;
    externalRequestReservations_.emplace(requestID, requiredBytes);
    return true;
}

void LocalMemorySafetyManager::releaseExternalRequest(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    externalRequestReservations_.erase(requestID);
}

// Absent when the claims overflow or no longer fit the budget, for example after the maximum was
// lowered.
std::optional<LocalMemorySafetyTotals> LocalMemorySafetyManager::snapshot() const {
    const std::lock_guard lock(mutex_);
    return totals(protectedFallback_);
}

// Splits the single pending figure of the totals into loads and requests, external ones included.
// All sums are taken under one lock, so the parts agree with the totals.
std::optional<LocalMemorySafetySnapshot> LocalMemorySafetyManager::detailedSnapshot() const {
    const std::lock_guard lock(mutex_);
    const auto current = totals(protectedFallback_);
    if (!current) return std::nullopt;
    const auto loadBytes = sumOf(loadReservations_, [](const LocalMemoryEnvelope& e) { return e.requiredBytes; });
    const auto requestBytes =
        sumOf(requestReservations_, [](const RequestReservation& r) { return r.requiredBytes; });
    const auto externalBytes = sumOf(externalRequestReservations_, [](std::uint64_t bytes) { return bytes; });
    if (!loadBytes || !requestBytes || !externalBytes) return std::nullopt;
    const auto requestTotal = checkedAdd(*requestBytes, *externalBytes);
    if (!requestTotal) return std::nullopt;
    return LocalMemorySafetySnapshot{
        .machineMemoryBytes = machineMemoryBytes_,
        .configuredMaxBytes = configuredMaxBytes_,
        .protectedSystemReserveBytes = protectedSystemReserveBytes_,
        .effectiveBudgetBytes = current->effectiveBudgetBytes,
        .committedModelBytes = current->committedBytes,
        .fallbackReservationBytes = current->fallbackReservationBytes,
        .pendingLoadBytes = *loadBytes,
        .requestReservationBytes = *requestTotal,
        .unreservedBytes = current->availableBytes,
        .pressure = pressure_,
    };
}

// A 16 GiB machine with a 4 GiB reserve and a 14 GiB maximum has 12 GiB. A reserve larger than the
// machine gives 0.
std::uint64_t LocalMemorySafetyManager::effectiveBudgetBytes() const {
    return std::min(configuredMaxBytes_, saturatingSubtract(machineMemoryBytes_, protectedSystemReserveBytes_));
}

// The fallback is a parameter, so that a change of fallback can be weighed without the current
// one.
std::optional<LocalMemorySafetyTotals> LocalMemorySafetyManager::totals(
    const std::optional<LocalMemoryEnvelope>& fallback) const {
    const std::uint64_t effective = effectiveBudgetBytes();
    const std::uint64_t fallbackBytes = effectiveFallbackReservationBytes(fallback);
    const auto committed = sumOf(commitments_, [](const LocalMemoryEnvelope& e) { return e.requiredBytes; });
    const auto loadBytes = sumOf(loadReservations_, [](const LocalMemoryEnvelope& e) { return e.requiredBytes; });
    const auto requestBytes =
        sumOf(requestReservations_, [](const RequestReservation& r) { return r.requiredBytes; });
    const auto externalBytes = sumOf(externalRequestReservations_, [](std::uint64_t bytes) { return bytes; });
    if (!committed || !loadBytes || !requestBytes || !externalBytes) return std::nullopt;
    auto pending = checkedAdd(*loadBytes, *requestBytes);
    if (pending) pending = checkedAdd(*pending, *externalBytes);
    if (!pending) return std::nullopt;
    // Each comparison makes the next subtraction valid, so the order matters. A 12 GiB budget with
    // 5 GiB committed, 3 GiB held back and 2 GiB pending leaves 2 GiB; with 5 GiB pending the
    // ledger is over its budget and there are no totals.
    if (*committed > effective || fallbackBytes > effective - *committed ||
        *pending > effective - *committed - fallbackBytes) {
        return std::nullopt;
    }
    return LocalMemorySafetyTotals{
        .effectiveBudgetBytes = effective,
        .committedBytes = *committed,
        .fallbackReservationBytes = fallbackBytes,
        .pendingReservationBytes = *pending,
        .availableBytes = effective - *committed - fallbackBytes - *pending,
        .pressure = pressure_,
    };
}

// Compares whole envelopes and not just model IDs, so a fallback with another size or revision
// still needs its own memory.
bool LocalMemorySafetyManager::isHeld(const LocalMemoryEnvelope& envelope) const {
    const auto committed = commitments_.find(envelope.modelID);
    if (committed != commitments_.end() && committed->second == envelope) return true;
    return std::ranges::any_of(loadReservations_, [&envelope](const auto& entry) { return entry.second == envelope; });
}

std::uint64_t LocalMemorySafetyManager::effectiveFallbackReservationBytes(
    const std::optional<LocalMemoryEnvelope>& fallback) const {
    // Counted exactly once: held back, being loaded or loaded.
    if (!fallback || isHeld(*fallback)) return 0;
    return fallback->requiredBytes;
}

// False when no fallback is set, so that memory held back for one envelope is not lent to another.
bool LocalMemorySafetyManager::protectedFallbackMatches(const LocalMemoryEnvelope& envelope) const {
    return protectedFallback_ && *protectedFallback_ == envelope;
}

void LocalMemorySafetyManager::rememberCancellation(const UUID& requestID) {
    // A repeated cancellation keeps its old place in the order and does not outlive newer ones.
    if (!cancelledRequestIDs_.insert(requestID).second) return;
    cancellationOrder_.push_back(requestID);
    // One ID is added per call, so dropping the oldest one is enough to restore the bound. Set and
    // order must lose the same ID.
    if (cancellationOrder_.size() > maximumCancelledRequestIDs) {
        cancelledRequestIDs_.erase(cancellationOrder_.front());
        cancellationOrder_.pop_front();
    }
}

bool LocalMemorySafetyManager::forgetCancellation(const UUID& requestID) {
    if (cancelledRequestIDs_.erase(requestID) == 0) return false;
    // An ID left in the order could later evict a fresh cancellation of the same request too
    // early.
    std::erase(cancellationOrder_, requestID);
    return true;
}

}  // namespace ploven
