/*
 * Turns each kind of load memory failure into a readable message and answers what a caller can do
 * about it. The message is composed once, at construction, from the stored case. A failure can be
 * wrapped with the stage it happened in; the wrapper builds its text from the inner error and
 * forwards questions about host admission and recovery to it.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"

#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionPresentation.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryByteCount.hpp"

#include <cstdio>

namespace ploven {

namespace {

// Put into the host messages as the name of the step that needed the memory.
constexpr std::string_view loadStep = "Next allocation";

// For display only: 12.34 becomes "12.3". snprintf cuts off text that would overrun the buffer.
std::string oneDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Joins several lambdas into one callable so that std::visit picks the one matching the active
// case. A new case without a lambda here does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

std::string describe(const PLOVENFlashLoadMemoryError::Case& errorCase) {
    using E = PLOVENFlashLoadMemoryError;
    // std::visit needs the same return type from every lambda, which is why the plain literals
    // below are wrapped in std::string.
    return std::visit(
        Overloaded{
            [](const E::Host& c) { return LocalMemoryAdmissionPresentation::hostMessage(c.admission, loadStep); },
            [](const E::WorkerLimit& c) {
                return "The next allocation needs " + LocalMemoryByteCount::formatted(c.required) +
                       ". Available within the worker limit: " + LocalMemoryByteCount::formatted(c.available) +
                       ". Shortfall: " + LocalMemoryByteCount::formatted(c.shortfall) + ".";
            },
            [](const E::SwapGrowth& c) {
                return "System swap usage grew by " + LocalMemoryByteCount::formatted(c.bytes) +
                       " during loading, above the 512 MiB allowance.";
            },
            [](const E::WarningTimedOut& c) {
                return "Memory pressure did not settle within the recovery time (" + oneDecimal(c.seconds) +
                       " seconds at this step, " + oneDecimal(c.total) + " seconds paused across the load). " +
                       LocalMemoryAdmissionPresentation::hostMessage(c.lastWarning, loadStep);
            },
            [](const E::AtStage& c) { return "Qwen stopped during " + c.stage + ". " + c.inner->errorDescription(); },
            [](const E::WorkerReadingUnavailable&) {
                return std::string("The worker’s current memory usage could not be read.");
            },
            [](const E::SwapReadingUnavailable&) { return std::string("System swap usage could not be measured."); },
            [](const E::ThermalPressure&) {
                return std::string(
                    "The system reported elevated thermal pressure. Try again after this computer cools down.");
            },
        },
        errorCase);
}

}  // namespace

// The base class is initialised first, so describe() reads errorCase before it is moved into
// case_.
PLOVENFlashLoadMemoryError::PLOVENFlashLoadMemoryError(Case errorCase)
    : std::runtime_error(describe(errorCase)), case_(std::move(errorCase)) {}

// The inner error is copied to shared storage, because a case cannot hold its own enclosing error
// type by value. Copies of the wrapper share that inner error.
PLOVENFlashLoadMemoryError PLOVENFlashLoadMemoryError::atStage(std::string stage, Date time,
                                                               const PLOVENFlashLoadMemoryError& inner) {
    return PLOVENFlashLoadMemoryError(
        AtStage{std::move(stage), time, std::make_shared<const PLOVENFlashLoadMemoryError>(inner)});
}

// Looks through stage wrappers, nested ones too, down to the original failure. Cases that carry no
// host admission give an absent result.
std::optional<LocalHostMemoryAdmission> PLOVENFlashLoadMemoryError::hostAdmission() const {
    if (const auto* host = std::get_if<Host>(&case_)) return host->admission;
    if (const auto* warning = std::get_if<WarningTimedOut>(&case_)) return warning->lastWarning;
    if (const auto* stage = std::get_if<AtStage>(&case_)) return stage->inner->hostAdmission();
    return std::nullopt;
}

std::optional<RuntimeLoadRecovery> PLOVENFlashLoadMemoryError::recovery() const {
    // Only a warning that timed out offers a retry, and wrapping it in a stage does not hide that.
    if (std::holds_alternative<WarningTimedOut>(case_)) return RuntimeLoadRecovery::retryAfterWarning;
    if (const auto* stage = std::get_if<AtStage>(&case_)) return stage->inner->recovery();
    return std::nullopt;
}

}  // namespace ploven
