#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// The receiving side's check of one request's run of events. Not thread-safe: whoever shares one
// validator serialises its calls.
class RuntimeEventSequenceValidator {
public:
    explicit RuntimeEventSequenceValidator(UUID requestID) : requestID_(requestID) {}

    // Records `event` when it is a valid next event of the run; otherwise throws one
    // `RuntimeContractError` and changes nothing.
    void accept(const RuntimeEvent& event);
    // Throws `missingTerminalState` until a terminal event has been accepted.
    void requireTerminalState() const;

    const UUID& requestID() const { return requestID_; }
    bool hasEnded() const { return terminalSeen_; }

private:
    UUID requestID_;
    std::int64_t nextSequence_ = 0;
    bool terminalSeen_ = false;
    std::optional<RuntimeRequestProgress> lastProgress_;
    bool cancellationSeen_ = false;
};

}  // namespace ploven
