#include "PLOVENCore/Foundation/Logging.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace ploven {

std::shared_ptr<spdlog::logger> logger(std::string_view subsystem, std::string_view category) {
    static std::mutex mutex;
    const std::string name = std::string(subsystem) + ":" + std::string(category);
    const std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name)) return existing;
    auto created = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    created->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ [%n] %v");
    spdlog::register_logger(created);
    return created;
}

}  // namespace ploven
