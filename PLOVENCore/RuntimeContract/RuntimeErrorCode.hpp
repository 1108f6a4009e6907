#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Why a command or request failed, as it crosses the process boundary; also kept on failed turns.
enum class RuntimeErrorCode {
    incompatibleProtocol,
    invalidCommand,
    invalidModelIdentity,
    insufficientMemory,
    modelLoadFailed,
    generationFailed,
    outputBudgetFailed,
    cancellationDeadlineExceeded,
    hardStopped,
    repetitiveOutputDetected,
    serviceUnavailable,
    unsupportedModality,
    invalidMediaReference,
    mediaIntegrityMismatch,
};

template <>
struct EnumNames<RuntimeErrorCode> {
    static constexpr std::array<std::string_view, 14> names{
        "incompatibleProtocol", "invalidCommand",      "invalidModelIdentity",         "insufficientMemory",
        "modelLoadFailed",      "generationFailed",    "outputBudgetFailed",           "cancellationDeadlineExceeded",
        "hardStopped",          "repetitiveOutputDetected", "serviceUnavailable",      "unsupportedModality",
        "invalidMediaReference", "mediaIntegrityMismatch"};
};

}  // namespace ploven
