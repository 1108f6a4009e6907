#pragma once

// The application's loggers: PLOVENCore's loggers under the application's subsystem, one per category.

#include "PLOVENCore/Foundation/Logging.hpp"

#include <memory>
#include <string_view>

namespace ploven {

// The categories under which the application logs.
inline constexpr std::string_view runtimeLogCategory = "Runtime";
inline constexpr std::string_view sessionWorkerLogCategory = "SessionWorker";
inline constexpr std::string_view taskLogCategory = "Task";
inline constexpr std::string_view speechLogCategory = "Speech";
inline constexpr std::string_view workspaceLogCategory = "Workspace";
inline constexpr std::string_view modelLibraryLogCategory = "ModelLibrary";
inline constexpr std::string_view attachmentsLogCategory = "Attachments";
inline constexpr std::string_view companionLogCategory = "Companion";
inline constexpr std::string_view setupAssistantLogCategory = "SetupAssistant";
inline constexpr std::string_view announcementsLogCategory = "Announcements";
inline constexpr std::string_view exportLogCategory = "Export";

inline std::shared_ptr<spdlog::logger> applicationLogger(std::string_view category) {
    return logger(applicationLogSubsystem, category);
}

}  // namespace ploven
