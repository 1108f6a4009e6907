#pragma once

// How both runtime clients read the answering event of a command, with the same checks whichever
// process answered.

#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"
#include "PLOVENFaldimere/Runtime/RuntimePreflightOutcome.hpp"

#include <cstdint>

namespace ploven {

// A `preflighted` event with its output budget, or a `queued` event whose record names the event's
// own request at a position above 0. A `failed` event with a message throws std::runtime_error with
// that message; anything else throws `RuntimeClientError` `invalidEvent`.
RuntimePreflightOutcome readPreflightOutcome(const RuntimeEvent& event);

// The count of a `queueInvalidated` event: its text, an optional sign and decimal digits only,
// within range and not negative. Anything else throws `RuntimeClientError` `invalidEvent`.
std::int64_t readInvalidatedQueueCount(const RuntimeEvent& event);

}  // namespace ploven
