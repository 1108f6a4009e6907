#pragma once

// One logger per (subsystem, category), writing to standard error (a session worker's standard
// output carries protocol lines only) and, once the program's main has configured it, to the
// program's log file. Lines carry identifiers, sizes, counts and reasons; prompt, output and file
// text are never logged.

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace ploven {

// The identifiers under which the programs log.
inline constexpr std::string_view applicationLogSubsystem = "app.ploven.faldimere";
inline constexpr std::string_view serviceLogSubsystem = "app.ploven.faldimere.PLOVENDORUravuza";

// The variable that sets the level of every logger: trace, debug, info (when unset), warning,
// error, critical or off.
inline constexpr const char* logLevelVariable = "PLOVEN_LOG_LEVEL";
// A program's log file stays within this size; the three before it are kept beside it.
inline constexpr std::uint64_t logFileMaximumBytes = 4 * 1024 * 1024;
inline constexpr int keptLogFiles = 3;

// The same logger for the same pair, created on first use; thread-safe.
std::shared_ptr<spdlog::logger> logger(std::string_view subsystem, std::string_view category);

// The level a value of the level variable names; none for anything else.
std::optional<spdlog::level::level_enum> logLevelNamed(std::string_view name);

// "<state root>/<program>/<program>.log".
std::filesystem::path logFilePath(std::string_view program);

// At the start of a program's main: every logger, made before or after, also writes to
// `logFilePath(program)`, and at the level the level variable sets. A file that cannot be opened
// leaves standard error alone, and says so there.
void configureLogging(std::string_view program);

// A failure that ends `program` as it starts: logged as critical under its "Startup" category, so that it
// reaches the log file too, and on standard error even at a level that logs nothing.
void logStartFailure(std::string_view program, std::string_view message);

// Inside a `catch` block whose failure is deliberately ignored: logs `context` and what was caught
// (for a JSON error, its kind only, since its text quotes what it read) at `level`.
void logIgnoredFailure(spdlog::logger& log, std::string_view context,
                       spdlog::level::level_enum level = spdlog::level::debug);

}  // namespace ploven
