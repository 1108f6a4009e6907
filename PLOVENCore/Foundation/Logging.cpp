/*
 * Hands out named spdlog loggers that all write through one shared sink, which starts with
 * standard error and gains the log file once configureLogging has opened it. The level travels
 * separately: an atomic holds it, new loggers copy it when made, and configureLogging also sets it
 * on those already registered. Its own warnings go through an ordinary logger before the file
 * joins, so they reach standard error.
 */
#include "PLOVENCore/Foundation/Logging.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/RotatingLogFile.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>

namespace ploven {

namespace {

// Every logger writes through this one sink, so that the log file joins loggers made before it.
const std::shared_ptr<spdlog::sinks::dist_sink_mt>& sharedSink() {
    // Made on first use; the language runs this initialisation once even when threads race to it.
    static const auto sink = [] {
        auto made = std::make_shared<spdlog::sinks::dist_sink_mt>();
        auto standardError = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        standardError->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l [%n] %v");
        made->add_sink(std::move(standardError));
        return made;
    }();
    return sink;
}

// Atomic because one thread may be making a logger while another configures the level.
std::atomic<spdlog::level::level_enum> configuredLevel{spdlog::level::info};

// What the failure being handled is; inside a `catch` block only.
std::string describeCaughtFailure() {
    try {
        // A bare throw raises the current exception again so that the handlers can sort it by
        // type; with none in flight it would end the process.
        throw;
    } catch (const nlohmann::json::exception& failure) {
        // This handler has to precede the std::exception one, its base class, or the full text
        // would be returned.
        return "JSON error " + std::to_string(failure.id);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "a failure of no known type";
    }
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view subsystem, std::string_view category) {
    static std::mutex mutex;
    const std::string name = std::string(subsystem) + ":" + std::string(category);
    // Held from lookup to registration: register_logger throws on a name already taken, which two
    // threads asking for the same new pair could otherwise cause.
    const std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name)) return existing;
    auto created = std::make_shared<spdlog::logger>(name, sharedSink());
    created->set_level(configuredLevel.load());
    spdlog::register_logger(created);
    return created;
}

std::optional<spdlog::level::level_enum> logLevelNamed(std::string_view name) {
    using spdlog::level::level_enum;
    static constexpr std::pair<std::string_view, level_enum> names[] = {
        {"trace", level_enum::trace}, {"debug", level_enum::debug},       {"info", level_enum::info},
        {"warning", level_enum::warn}, {"error", level_enum::err},        {"critical", level_enum::critical},
        {"off", level_enum::off}};
    for (const auto& [known, level] : names) {
        if (known == name) return level;
    }
    return std::nullopt;
}

std::filesystem::path logFilePath(std::string_view program) {
    return Locations::stateRoot() / program / (std::string(program) + ".log");
}

void configureLogging(std::string_view program) {
    const char* levelName = std::getenv(logLevelVariable);
    // An unset variable means info without a word, while an unknown name leaves none here and is
    // warned about below. "warn" is such a name, since the table knows only "warning".
    const std::optional<spdlog::level::level_enum> level =
        levelName ? logLevelNamed(levelName) : std::optional(spdlog::level::info);
    // Stored before the existing loggers are updated, so that a logger made in between already
    // starts at the new level.
    configuredLevel = level.value_or(spdlog::level::info);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& each) { each->set_level(configuredLevel.load()); });
    const auto log = logger(program, "Logging");
    if (!level) log->warn("{} names no level; logging at info", logLevelVariable);

    std::filesystem::path file;
    try {
        file = logFilePath(program);
    } catch (const std::exception& failure) {
        log->warn("No log file: {}", failure.what());
        return;
    }
    auto sink = std::make_shared<RotatingLogFile>(file, logFileMaximumBytes, keptLogFiles);
    // The sink's constructor reports a folder or file it could not open through this state, not by
    // throwing.
    if (!sink->isOpen()) {
        log->warn("The log file {} cannot be opened; logging to standard error only", file.string());
        return;
    }
    sink->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l [%n] [%P] %v");
    // Joining the shared sink reaches every logger made through it. Each call adds another sink,
    // so configure once per process.
    sharedSink()->add_sink(std::move(sink));
}

void logStartFailure(std::string_view program, std::string_view message) {
    const auto log = logger(program, "Startup");
    if (log->should_log(spdlog::level::critical)) {
        log->critical("{}", message);
        log->flush();
    } else {
        // Reached when the level is off, where even critical lines are dropped. The explicit
        // length is needed because a string_view need not end in a NUL.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    }
}

void logIgnoredFailure(spdlog::logger& log, std::string_view context, spdlog::level::level_enum level) {
    log.log(level, "{} (ignored): {}", context, describeCaughtFailure());
}

}  // namespace ploven
