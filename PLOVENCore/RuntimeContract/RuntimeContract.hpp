#pragma once

#include <cstdint>

namespace ploven {

// The version of the runtime protocol carried by every command, event and session-worker line.
struct RuntimeContract {
    RuntimeContract() = delete;
    static constexpr std::int64_t protocolVersion = 14;
};

}  // namespace ploven
