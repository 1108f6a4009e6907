#pragma once

// The six steps of the setup assistant, in the order of its sidebar. The raw values (enumText /
// enumFromText) are the texts stored with the setup progress.

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace ploven {

enum class PLOVENSetupStep { welcome, memory, models, modelRoles, appearance, readiness };

template <>
struct EnumNames<PLOVENSetupStep> {
    static constexpr std::array<std::string_view, 6> names{"welcome",    "memory",     "models",
                                                           "modelRoles", "appearance", "readiness"};
};

inline constexpr std::array<PLOVENSetupStep, 6> allSetupSteps{
    PLOVENSetupStep::welcome,    PLOVENSetupStep::memory,     PLOVENSetupStep::models,
    PLOVENSetupStep::modelRoles, PLOVENSetupStep::appearance, PLOVENSetupStep::readiness};

// The stored form: the raw value, and "licence" (a step of the earlier step list) as `memory`.
// Any other text throws JSONDecodingError with "Unknown PLOVEN setup step.".
PLOVENSetupStep decodeSetupStep(const Json& value, const JSONDecodingContext& context);

}  // namespace ploven
