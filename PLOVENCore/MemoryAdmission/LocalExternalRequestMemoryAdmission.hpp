#pragma once

#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmission.hpp"

#include <optional>

namespace ploven {

// The verdict on an external request's memory, with the host check that took part, if any.
struct LocalExternalRequestMemoryAdmission {
    bool isAdmitted = false;
    std::optional<LocalHostMemoryAdmission> hostAdmission{};
};

}  // namespace ploven
