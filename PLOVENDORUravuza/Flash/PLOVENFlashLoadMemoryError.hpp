#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmission.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace ploven {

// A model load stopped for memory, swap or thermal reasons. `what()` is the user-facing
// description; the service turns the error into a failed load event.
class PLOVENFlashLoadMemoryError : public std::runtime_error {
public:
    struct Host {
        LocalHostMemoryAdmission admission;
    };
    struct WorkerLimit {
        std::uint64_t required = 0;
        std::uint64_t available = 0;
        std::uint64_t shortfall = 0;
    };
    struct SwapGrowth {
        std::uint64_t bytes = 0;
    };
    struct WarningTimedOut {
        LocalHostMemoryAdmission lastWarning;
        double seconds = 0;
        double total = 0;
    };
    struct AtStage {
        std::string stage;
        Date time;
        std::shared_ptr<const PLOVENFlashLoadMemoryError> inner;
    };
    struct WorkerReadingUnavailable {};
    struct SwapReadingUnavailable {};
    struct ThermalPressure {};
    using Case = std::variant<Host, WorkerLimit, SwapGrowth, WarningTimedOut, AtStage, WorkerReadingUnavailable,
                              SwapReadingUnavailable, ThermalPressure>;

    explicit PLOVENFlashLoadMemoryError(Case errorCase);
    static PLOVENFlashLoadMemoryError atStage(std::string stage, Date time, const PLOVENFlashLoadMemoryError& inner);

    const Case& errorCase() const { return case_; }
    std::string errorDescription() const { return what(); }
    // The admission behind a host refusal or a timed-out warning, looked up through `atStage`.
    std::optional<LocalHostMemoryAdmission> hostAdmission() const;
    // `retryAfterWarning` for a timed-out warning (also inside `atStage`).
    std::optional<RuntimeLoadRecovery> recovery() const;

private:
    Case case_;
};

}  // namespace ploven
