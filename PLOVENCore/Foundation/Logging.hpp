#pragma once

// One logger per (subsystem, category), writing to standard error (a session worker's standard
// output carries protocol lines only). Lines carry identifiers, sizes, counts and reasons; prompt
// and output text are never logged.

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace ploven {

// The identifiers under which the programs log.
inline constexpr std::string_view applicationLogSubsystem = "app.ploven.faldimere";
inline constexpr std::string_view serviceLogSubsystem = "app.ploven.faldimere.PLOVENDORUravuza";

// The same logger for the same pair, created on first use; thread-safe.
std::shared_ptr<spdlog::logger> logger(std::string_view subsystem, std::string_view category);

}  // namespace ploven
